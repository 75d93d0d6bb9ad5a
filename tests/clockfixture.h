#pragma once
// A main window driven the way a user drives it: clicks on the real buttons
// and spin halves, toggles of the check boxes, and ticks fired directly (and
// no others).
#include "Unit1.h"
#include "about.h"

#include <QAbstractButton>
#include <QTest>
#include <memory>
#include <vector>

// Readable colours in failure messages.
inline char* toString(const TColor& color)
{
    if (color == clWindowText)
        return qstrdup("clWindowText");
    if (color == clBtnFace)
        return qstrdup("clBtnFace");
    if (color == clRed)
        return qstrdup("clRed");
    if (color == clLime)
        return qstrdup("clLime");
    if (color == clYellow)
        return qstrdup("clYellow");
    return qstrdup(QByteArray("rgb#" + QByteArray::number(color.rgb(), 16)).constData());
}
Q_DECLARE_METATYPE(TColor)

class ClockFixture {
public:
    ClockFixture()
    {
        previousBeep = setBeepHandler([this] { ++beeps; });
        if (!AboutBox)
            AboutBox = ownedAbout.emplace_back(new TAboutBox()).get();
        form = std::make_unique<TForm1>();
        // Ticks come only when the test fires them: on a clock that stands
        // still no real second falls due, however long a step of the test takes.
        form->Timer1->setMonotonicClock([] { return std::int64_t(0); });
        form->show();
        if (!QTest::qWaitForWindowExposed(form.get()))
            qWarning("main window not exposed");
    }
    ~ClockFixture()
    {
        form.reset();
        setBeepHandler(std::move(previousBeep));
        if (!ownedAbout.empty()) {
            AboutBox = nullptr;
            ownedAbout.clear();
        }
    }
    ClockFixture(const ClockFixture&) = delete;
    ClockFixture& operator=(const ClockFixture&) = delete;

    TForm1& operator*() const { return *form; }
    TForm1* operator->() const { return form.get(); }

    static void click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
    static void clickUp(TSpinButton* spin, int times = 1)
    {
        for (int i = 0; i < times; ++i)
            QTest::mouseClick(spin->upHalf(), Qt::LeftButton);
    }
    static void clickDown(TSpinButton* spin, int times = 1)
    {
        for (int i = 0; i < times; ++i)
            QTest::mouseClick(spin->downHalf(), Qt::LeftButton);
    }
    void ticks(int count)
    {
        for (int i = 0; i < count; ++i)
            form->Timer1->fireTick();
    }
    // Presses Button1: start, pause or resume.
    void pressStart() { click(form->Button1); }

    // Sets a m:ss time with a minute and a second spin button, from the
    // value the field holds now.
    static void setBy(TSpinButton* minutes, TSpinButton* seconds, int from, int to)
    {
        const int delta = to - from;
        const int minuteSteps = (delta >= 0 ? delta : -delta) / 60;
        const int secondSteps = (delta >= 0 ? delta : -delta) % 60;
        for (int i = 0; i < minuteSteps; ++i)
            (delta >= 0 ? clickUp : clickDown)(minutes, 1);
        for (int i = 0; i < secondSteps; ++i)
            (delta >= 0 ? clickUp : clickDown)(seconds, 1);
    }
    void setTalk(int seconds) { setBy(form->SpinButton1, form->SpinButton2, form->talkTime, seconds); }
    void setBell1(int seconds) { setBy(form->SpinButton3, form->SpinButton4, form->bell1Time, seconds); }
    void setBell2(int seconds) { setBy(form->SpinButton5, form->SpinButton6, form->bell2Time, seconds); }

    String big() const { return form->Label17->Caption() + u':' + form->Label18->Caption(); }

    std::unique_ptr<TForm1> form;
    int beeps = 0;

private:
    BeepHandler previousBeep;
    std::vector<std::unique_ptr<TAboutBox>> ownedAbout;
};
