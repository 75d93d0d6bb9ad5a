#pragma once
// The talk clock's main window.
//
// How it hangs together: the window is built from the design table in
// Unit1.cpp, which gives every control its place, caption, font and the
// handler of its events. The message loop hands each click, key press and
// Timer1 tick to one handler of TForm1; handlers run to completion, one after
// another, on the one window thread. A handler changes the clock's fields and
// sets the controls' properties (captions, colours, visibility, enabled
// state) through the control layer in toolkit/, which alone talks to Qt and
// repaints what changed. The clock's state is the text timerState and the
// second counts below; the display routines turn a count of seconds into the
// minute and second labels.
#include "toolkit/toolkit.h"

#include <cstdint>

class TForm1 : public TForm {
    Q_OBJECT
public:
    TForm1();

    // Controls, as the design names them.
    TButton* Button1 = nullptr;
    TButton* Button4 = nullptr;
    TLabel* Label15 = nullptr;
    TLabel* Label17 = nullptr;
    TLabel* Label19 = nullptr;
    TLabel* Label18 = nullptr;
    TLabel* Label20 = nullptr;
    TSpinButton* SpinButton7 = nullptr;
    TProgressBar* ProgressBar1 = nullptr;
    TPanel* panel = nullptr;
    TLabel* Label16 = nullptr;
    TLabel* Label1 = nullptr;
    TLabel* Label3 = nullptr;
    TLabel* Label2 = nullptr;
    TLabel* Label4 = nullptr;
    TSpinButton* SpinButton1 = nullptr;
    TSpinButton* SpinButton2 = nullptr;
    TCheckBox* CheckBox1 = nullptr;
    TLabel* Label5 = nullptr;
    TLabel* Label7 = nullptr;
    TLabel* Label6 = nullptr;
    TLabel* Label8 = nullptr;
    TSpinButton* SpinButton3 = nullptr;
    TSpinButton* SpinButton4 = nullptr;
    TCheckBox* CheckBox2 = nullptr;
    TLabel* Label11 = nullptr;
    TLabel* Label13 = nullptr;
    TLabel* Label12 = nullptr;
    TLabel* Label14 = nullptr;
    TSpinButton* SpinButton5 = nullptr;
    TSpinButton* SpinButton6 = nullptr;
    TButton* Button2 = nullptr;
    TButton* Button3 = nullptr;
    TTimer* Timer1 = nullptr;
    TScreenAwake* screenAwake = nullptr; // held while the clock runs

    // The clock. Every time is a count of whole seconds.
    std::int32_t talkTime = 0;
    std::int32_t remainTime = 0;
    std::int32_t overTime = 0;
    std::int32_t bell1Time = 0;
    std::int32_t bell2Time = 0;
    std::int32_t swapTemp = 0;
    String timerState;
    std::int32_t limitTime = 0;

    // Handlers.
    void FormCreate();
    void FormDbClick();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Timer1Timer();
    void SpinButton1UpClick();
    void SpinButton1DownClick();
    void SpinButton2UpClick();
    void SpinButton2DownClick();
    void SpinButton3UpClick();
    void SpinButton3DownClick();
    void SpinButton4UpClick();
    void SpinButton4DownClick();
    void SpinButton5UpClick();
    void SpinButton5DownClick();
    void SpinButton6UpClick();
    void SpinButton6DownClick();
    void SpinButton7UpClick();
    void SpinButton7DownClick();

    // Display routines: n seconds as minutes and two-digit seconds.
    void displayTimer(std::int32_t n);
    void displayTimer1(std::int32_t n);
    void displayTimer1b(std::int32_t n);
    void displayTimer2b(std::int32_t n);

    // Helpers.
    void timerColor(TColor color);
    void bell1Check(const String& flag);
    void bell2Check(const String& flag);

signals:
    // After every handler that a click, a key or a tick ran, and after the
    // user toggled a bell's box: what lives beside the window reads the
    // fields and captions again.
    void changed();

private:
    void dispatch(void (TForm1::*handler)());
    void buildFromDesign();
    // What follows every step of the talk length and of each bell.
    void talkAdjusted();
    void bell1Adjusted();
    void bell2Adjusted();
    void keepScreenAwake(); // after every start, pause and reset
};

extern TForm1* Form1;
