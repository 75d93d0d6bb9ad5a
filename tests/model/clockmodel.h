#pragma once
// An independent model of the talk clock, in plain C++ without Qt: its own
// fields and the same rules, and from them everything the window shows. The
// soak test drives the real window and this model with the same events and
// compares the two after each one.
#include <cstdint>
#include <string>

namespace model {

enum class Colour { WindowText, BtnFace, Red, Lime, Yellow };

const char* colourName(Colour colour);

// What the window shows, control by control.
struct View {
    std::string button1Caption;
    bool button2Enabled = false;
    bool button3Visible = false;
    std::string headingCaption; // Label15
    Colour headingColour = Colour::WindowText;
    std::string bigMinutes, bigSeconds; // Label17, Label18
    Colour digitsColour = Colour::WindowText;
    bool adjusterVisible = false; // SpinButton7
    int progress = 100;
    bool timerEnabled = false;
    std::string talkMinutes, talkSeconds; // Label1, Label2
    bool talkAdjustersVisible = true;     // SpinButton1, SpinButton2
    bool bellAdjustersEnabled = true;     // SpinButton3 to SpinButton6
    struct Bell {
        bool checked = true;
        bool enabled = true;
        Colour boxColour = Colour::WindowText;
        std::string minutes, seconds;
        bool digitsVisible = true;
        Colour digitsColour = Colour::WindowText;
        bool unitsEnabled = true;
    } bell1, bell2;
    int beeps = 0;
    // The clock's own fields, which the window holds under the same names.
    std::string timerState;
    std::int32_t talkTime = 0, remainTime = 0, overTime = 0, bell1Time = 0, bell2Time = 0,
                 limitTime = 0;
};

class ClockModel {
public:
    ClockModel(); // the window as it opens

    // Push buttons.
    void startStopResume(); // Button1
    void reset();           // Button2
    void enableEditing();   // Button3
    // Spin buttons 1 to 7; a disabled or hidden one answers nothing.
    void spinUp(int spin);
    void spinDown(int spin);
    bool spinAnswers(int spin) const;
    // A click on an enabled check box toggles its mark.
    void toggleBell(int bell);
    void tick();

    const View& view() const { return m_view; }

    // Extreme corners that no run of user events reaches in reasonable time
    // start from fields set directly, as a test may set the window's.
    void setFields(std::int32_t talk, std::int32_t remain, std::int32_t over, std::int32_t limit);

private:
    enum class State { Start, Valid, ValidStop, Over, OverStop };

    void showTalk();
    void showBig(std::int32_t seconds);
    void showBell1();
    void showBell2();
    void setBell(View::Bell& bell, bool on);
    void syncFields();
    static std::string minutesOf(std::int32_t seconds);
    static std::string secondsOf(std::int32_t seconds);
    static std::int32_t plus(std::int32_t value, std::int32_t step);

    State m_state = State::Start;
    std::int32_t m_talk = 600;
    std::int32_t m_remain = 600;
    std::int32_t m_over = 0;
    std::int32_t m_bell1 = 300;
    std::int32_t m_bell2 = 420;
    std::int32_t m_limit = 0;
    View m_view;
};

} // namespace model
