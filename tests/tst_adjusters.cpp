// Setting the talk and the bells, correcting a paused clock, enabling editing, reset.
#include "clockfixture.h"

#include <limits>

using namespace Qt::StringLiterals;

namespace {

// The three times that can be set. Each has a minute and a second adjuster and a pair of labels,
// which the helpers below look up by this value.
enum Field { Talk, Bell1, Bell2 };

struct Adjuster {
    Field field;
    TSpinButton* TForm1::*spin;
    TLabel* TForm1::*minutes;
};

// Returns a reference, so a test can read the stored time and also plant a starting value without
// clicking. A value planted this way does not redraw any label; the captions follow only once an
// adjuster is clicked. Bell2 leaves the switch and takes the final return, so every path returns a
// field.
std::int32_t& fieldOf(TForm1& form, Field field)
{
    switch (field) {
    case Talk:
        return form.talkTime;
    case Bell1:
        return form.bell1Time;
    case Bell2:
        break;
    }
    return form.bell2Time;
}

TLabel* secondsLabelOf(TForm1& form, Field field)
{
    return field == Talk ? form.Label2 : field == Bell1 ? form.Label6 : form.Label12;
}

TLabel* minutesLabelOf(TForm1& form, Field field)
{
    return field == Talk ? form.Label1 : field == Bell1 ? form.Label5 : form.Label11;
}

// Takes the number in the control's name, 1 to 7, and does not check it. Numbers 1 and 2 set the
// talk, 3 and 4 bell 1, 5 and 6 bell 2, the odd one by minutes and the even one by seconds; 7
// corrects the paused clock.
TSpinButton* spinOf(TForm1& form, int number)
{
    TSpinButton* spins[] = {form.SpinButton1, form.SpinButton2, form.SpinButton3,
                            form.SpinButton4, form.SpinButton5, form.SpinButton6,
                            form.SpinButton7};
    return spins[number - 1];
}

} // namespace

// Each test starts from a new ClockFixture, and many expected values rest on its first settings: a
// talk of 10:00 with bells at 5:00 and 7:00. Changing those defaults shifts the tick counts and
// beep counts throughout.
class AdjustersTest : public QObject {
    Q_OBJECT
private slots:
    void settingSteps_data();
    void settingSteps();
    void bellAdjusterSwitchesTheBellOn_data();
    void bellAdjusterSwitchesTheBellOn();
    void holdingAnArrowRepeats();
    void raisingAPausedClockUpToTheTalkLength();
    void steppingDownIntoPausedOvertime();
    void steppingUpOutOfOvertime();
    void pausedAdjusterMovesPastBells_data();
    void pausedAdjusterMovesPastBells();
    void pausedAdjusterCannotLiftAZeroTalk();
    void enableEditing();
    void resetDuringARun();
    void resetRestoresTheLastStartsLength();
    void movedBellStaysOffAfterReset();
    void oneTalkEndToEnd();
};

void AdjustersTest::settingSteps_data()
{
    QTest::addColumn<int>("spin");
    QTest::addColumn<bool>("up");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("clicks");
    QTest::addColumn<int>("to");
    QTest::addColumn<QString>("shown");

    // A step that would pass below zero is refused whole, not cut to fit: 30 - 60 leaves 30, not
    // 0.
    QTest::newRow("talk 0:30 minute down stays") << 1 << false << 30 << 1 << 30 << u"0 30"_s;
    QTest::newRow("talk 0:30, 30 second downs reach 0:00") << 2 << false << 30 << 30 << 0 << u"0 00"_s;
    // The first 30 clicks reach 0 and the 31st is refused.
    QTest::newRow("talk 0:00 second down stays") << 2 << false << 30 << 31 << 0 << u"0 00"_s;
    // Minutes are not carried into hours, so 3600 seconds read as 60 00.
    QTest::newRow("talk 59:59 + 1 s") << 2 << true << 3599 << 1 << 3600 << u"60 00"_s;
    QTest::newRow("talk 99:00 + 1 min") << 1 << true << 5940 << 1 << 6000 << u"100 00"_s;
    QTest::newRow("bell 1 0:45 minute down stays") << 3 << false << 45 << 1 << 45 << u"0 45"_s;
    QTest::newRow("bell 1 second up") << 4 << true << 300 << 2 << 302 << u"5 02"_s;
    QTest::newRow("bell 2 minute down") << 5 << false << 420 << 7 << 0 << u"0 00"_s;
    QTest::newRow("bell 2 0:00 second down stays") << 6 << false << 0 << 1 << 0 << u"0 00"_s;
    // The largest stored time is 2147483647. Starting at max - 59, one more minute would land at
    // max + 1, so the step must be refused before the sum overflows. The caption checks out as
    // 35791393 x 60 + 8 = 2147483588.
    const int max = std::numeric_limits<std::int32_t>::max();
    QTest::newRow("talk minute up past 32 bits refused")
        << 1 << true << max - 59 << 1 << max - 59 << u"35791393 08"_s;
    QTest::newRow("talk second up to the 32-bit maximum") << 2 << true << max - 1 << 2 << max
                                                          << u"35791394 07"_s;
    QTest::newRow("bell 2 second up past 32 bits refused") << 6 << true << max << 1 << max
                                                           << u"35791394 07"_s;
}

void AdjustersTest::settingSteps()
{
    QFETCH(int, spin);
    QFETCH(bool, up);
    QFETCH(int, from);
    QFETCH(int, clicks);
    QFETCH(int, to);
    QFETCH(QString, shown);
    ClockFixture f;
    // Maps the adjuster's number to its time: 1 and 2 to the talk, 3 and 4 to bell 1, 5 and 6 to
    // bell 2.
    const Field field = spin <= 2 ? Talk : spin <= 4 ? Bell1 : Bell2;
    // Planted directly, because values near the 32-bit limit cannot be reached by clicking.
    fieldOf(*f, field) = from;
    TSpinButton* button = spinOf(*f, spin);
    if (up)
        f.clickUp(button, clicks);
    else
        f.clickDown(button, clicks);
    QCOMPARE(fieldOf(*f, field), to);
    QCOMPARE(minutesLabelOf(*f, field)->Caption() + u' ' + secondsLabelOf(*f, field)->Caption(),
             shown);
    // Before a start, a change to the talk also resets the remaining time and the large digits. A
    // change to a bell must leave the large digits at the default 10:00.
    if (field == Talk) {
        QCOMPARE(f->remainTime, to);
        QCOMPARE(f->Label17->Caption() + u' ' + f->Label18->Caption(), shown);
    } else {
        QCOMPARE(f.big(), u"10:00"_s);
    }
}

// A bell switched off, by hand or by a start that found it beyond the talk,
// is switched on again by any touch of its adjusters, even a refused step.
void AdjustersTest::bellAdjusterSwitchesTheBellOn_data()
{
    QTest::addColumn<int>("spin");
    QTest::addColumn<bool>("up");
    QTest::addColumn<bool>("offByStart");
    QTest::newRow("bell 1 unchecked by hand, minute up") << 3 << true << false;
    QTest::newRow("bell 2 unchecked by hand, second down") << 6 << false << false;
    QTest::newRow("bell 1 off by start, refused minute down") << 3 << false << true;
    QTest::newRow("bell 2 off by start, refused second down") << 6 << false << true;
}

void AdjustersTest::bellAdjusterSwitchesTheBellOn()
{
    QFETCH(int, spin);
    QFETCH(bool, up);
    QFETCH(bool, offByStart);
    ClockFixture f;
    // Adjusters 3 and 4 belong to bell 1; of the others only 6 appears in the rows, and it belongs
    // to bell 2.
    const bool bell1 = spin <= 4;
    TCheckBox* box = bell1 ? f->CheckBox1 : f->CheckBox2;
    TLabel* minutes = bell1 ? f->Label5 : f->Label11;
    TLabel* seconds = bell1 ? f->Label6 : f->Label12;
    if (offByStart) {
        f.setTalk(0); // every bell lies beyond a talk of 0:00
        // The first press starts the clock and so switches the bells off; the second pauses it, so
        // that Button3 can unlock the bell adjusters.
        f.pressStart();
        f.pressStart();
        f.click(f->Button3);
        (bell1 ? f->bell1Time : f->bell2Time) = 0; // so the step down is refused
        // Confirms that the start really disabled the box and hid the label; otherwise the checks
        // at the end could pass without the adjuster doing anything.
        QVERIFY(!box->isEnabled() && !minutes->isVisible());
    } else {
        f.click(box);
        QVERIFY(!box->Checked());
    }
    if (up)
        f.clickUp(spinOf(*f, spin));
    else
        f.clickDown(spinOf(*f, spin));
    QVERIFY(box->Checked());
    QVERIFY(box->isEnabled());
    QVERIFY(minutes->isVisible());
    QVERIFY(seconds->isVisible());
}

void AdjustersTest::holdingAnArrowRepeats()
{
    ClockFixture f;
    QAbstractButton* up = f->SpinButton2->upHalf();
    // Pressed without a release. One press accounts for one step, so getting from 600 to 603 needs
    // the button's own repeat.
    QTest::mousePress(up, Qt::LeftButton, {}, up->rect().center());
    QTRY_VERIFY_WITH_TIMEOUT(f->talkTime >= 603, 10000);
    // Released before the comparisons, so that no further repeat changes the time between reading
    // one value and the next.
    QTest::mouseRelease(up, Qt::LeftButton, {}, up->rect().center());
    QCOMPARE(f->Label2->Caption(), f->Label18->Caption());
    QCOMPARE(f->remainTime, f->talkTime);
}

void AdjustersTest::raisingAPausedClockUpToTheTalkLength()
{
    ClockFixture f;
    f.pressStart();
    // 595 ticks leave 0:05, past both bells, hence yellow.
    f.ticks(595);
    QCOMPARE(f->Label17->fontColor(), clYellow);
    f.pressStart();
    f.click(f->Button3);
    QVERIFY(f->SpinButton7->isVisible());
    f.clickUp(f->SpinButton7);
    QCOMPARE(f.big(), u"0:06"_s);
    QCOMPARE(f->Label17->fontColor(), clWindowText);
    QCOMPARE(f->Label18->fontColor(), clWindowText);
    // Paints the digits lime on purpose, so that the next colour check proves the step itself
    // restored the window text colour rather than finding it already there.
    f->timerColor(clLime);
    // 0:06 plus 594 seconds is exactly the talk length of 600, the highest value the adjuster
    // allows.
    f.clickUp(f->SpinButton7, 594);
    QCOMPARE(f.big(), u"10:00"_s);
    QCOMPARE(f->Label17->fontColor(), clWindowText);
    f->timerColor(clLime);
    // One step above the talk length is refused, yet the refused step still repaints the digits
    // and leaves the state at validStop.
    f.clickUp(f->SpinButton7);
    QCOMPARE(f.big(), u"10:00"_s);
    QCOMPARE(f->remainTime, 600);
    QCOMPARE(f->Label17->fontColor(), clWindowText);
    QCOMPARE(f->ProgressBar1->Position(), 0);
    QCOMPARE(f->timerState, u"validStop"_s);
}

void AdjustersTest::steppingDownIntoPausedOvertime()
{
    ClockFixture f;
    f.pressStart();
    // Leaves 0:01, so that a single step down lands on zero.
    f.ticks(599);
    f.pressStart();
    f.click(f->Button3);
    const int beeps = f.beeps;
    // Reaching 0:00 by hand already counts as overtime: the state, the heading and the colours all
    // change while the clock stays paused.
    f.clickDown(f->SpinButton7);
    QCOMPARE(f.big(), u"0:00"_s);
    QCOMPARE(f->timerState, u"overStop"_s);
    QCOMPARE(f->Label15->Caption(), u"超過時間 - 中断中"_s);
    QCOMPARE(f->Label15->fontColor(), clRed);
    QCOMPARE(f->Label17->fontColor(), clRed);
    // Beyond zero the same arrow lengthens the overtime, so "down" now makes the displayed number
    // grow.
    f.clickDown(f->SpinButton7);
    QCOMPARE(f.big(), u"0:01"_s);
    QCOMPARE(f->overTime, 1);
    QCOMPARE(f->ProgressBar1->Position(), 0); // 1 x 100 div 600
    f.pressStart();
    QCOMPARE(f->timerState, u"over"_s);
    QCOMPARE(f->Label15->Caption(), u"超過時間"_s);
    f.ticks(1);
    QCOMPARE(f.big(), u"0:02"_s);
    // Neither stepping across zero nor resuming afterwards rings the end bell; only a tick that
    // reaches zero does.
    QCOMPARE(f.beeps, beeps);
}

void AdjustersTest::steppingUpOutOfOvertime()
{
    ClockFixture f;
    f.pressStart();
    f.ticks(602);
    QCOMPARE(f.big(), u"0:02"_s);
    f.pressStart();
    f.click(f->Button3);
    // Two steps up cancel the 0:02 of overtime, but 0:00 still belongs to overtime. It takes a
    // third step, to 0:01 remaining, to return to validStop.
    f.clickUp(f->SpinButton7, 2);
    QCOMPARE(f.big(), u"0:00"_s);
    QCOMPARE(f->timerState, u"overStop"_s);
    QCOMPARE(f->Label15->Caption(), u"超過時間 - 中断中"_s);
    f.clickUp(f->SpinButton7);
    QCOMPARE(f.big(), u"0:01"_s);
    QCOMPARE(f->timerState, u"validStop"_s);
    QCOMPARE(f->Label15->Caption(), u"講演時間"_s);
    QCOMPARE(f->Label15->fontColor(), clWindowText);
    QCOMPARE(f->Label17->fontColor(), clWindowText);
    const int beeps = f.beeps;
    f.pressStart();
    // The heading tells a paused talk from a running one: it names the remaining time only while
    // the clock runs.
    QCOMPARE(f->Label15->Caption(), u"講演残り時間"_s);
    f.ticks(1);
    QCOMPARE(f.big(), u"0:00"_s);
    // The end had already rung once before the pause; because the clock was lifted above zero,
    // reaching zero rings it again.
    QCOMPARE(f.beeps, beeps + 1);
    QCOMPARE(f->timerState, u"over"_s);
    QCOMPARE(f->Label17->fontColor(), clRed);
}

// A bell rings when the count reaches its time: a step down past it skips it,
// a raise above a rung bell makes it ring again.
void AdjustersTest::pausedAdjusterMovesPastBells_data()
{
    QTest::addColumn<int>("ticksBefore");
    QTest::addColumn<int>("stepsUp"); // negative: down
    QTest::addColumn<int>("beepsAfter");
    // Bell 1 rings at 5:00 left, bell 2 at 3:00 left, the end at 0:00; left
    // alone after the pause, the rest of the talk would beep once per bell
    // not yet rung, plus the end.
    QTest::newRow("down past bell 1 skips it") << 298 << -3 << 2;
    // 301 ticks leave 299 seconds, one past bell 1. Three steps up give 302, so bell 1, bell 2 and
    // the end all lie ahead: 3 beeps.
    QTest::newRow("raised above rung bell 1 rings again") << 301 << 3 << 3;
    // 421 ticks leave 179 seconds, and 125 steps up give 304, above both bells: 3 beeps again.
    QTest::newRow("raised above both rung bells rings both again") << 421 << 125 << 3;
}

// Runs to a point near a bell, pauses, steps the clock across it, then lets the talk run out and
// counts the beeps. In the first row 298 ticks leave 302 seconds and three steps down give 299,
// below bell 1 at 300, so only bell 2 and the end are heard.
void AdjustersTest::pausedAdjusterMovesPastBells()
{
    QFETCH(int, ticksBefore);
    QFETCH(int, stepsUp);
    QFETCH(int, beepsAfter);
    ClockFixture f;
    f.pressStart();
    f.ticks(ticksBefore);
    // Taken before the correction, so bells that rang on the way here are not counted.
    const int beepsBefore = f.beeps;
    f.pressStart();
    f.click(f->Button3);
    if (stepsUp > 0)
        f.clickUp(f->SpinButton7, stepsUp);
    else
        f.clickDown(f->SpinButton7, -stepsUp);
    f.pressStart();
    // Exactly as many ticks as seconds remain, so the count ends on zero and includes the end bell
    // but no overtime.
    f.ticks(f->remainTime);
    QCOMPARE(f.beeps - beepsBefore, beepsAfter);
}

// The paused clock may not exceed the talk length. With a talk of 0:00 that limit is zero, so no
// step up can leave overtime; of the last two steps up, the first removes the 0:01 and the second
// is refused.
void AdjustersTest::pausedAdjusterCannotLiftAZeroTalk()
{
    ClockFixture f;
    f.setTalk(0);
    f.pressStart();
    f.pressStart();
    f.click(f->Button3);
    f.clickUp(f->SpinButton7);
    QCOMPARE(f->timerState, u"overStop"_s);
    QCOMPARE(f.big(), u"0:00"_s);
    f.clickDown(f->SpinButton7);
    QCOMPARE(f.big(), u"0:01"_s);
    f.clickUp(f->SpinButton7, 2);
    QCOMPARE(f->timerState, u"overStop"_s);
    QCOMPARE(f.big(), u"0:00"_s);
}

void AdjustersTest::enableEditing()
{
    ClockFixture f;
    f.setBell2(360);
    f.click(f->CheckBox1); // only bell 2: it moves to bell 1
    f.pressStart();
    f.ticks(5);
    f.pressStart();
    f.click(f->Button3);
    // Button3 unlocks the four bell adjusters. The talk's own adjusters stay hidden and
    // SpinButton7 appears, so during a pause the remaining time can be corrected but the talk
    // length cannot.
    for (int n = 3; n <= 6; ++n)
        QVERIFY(spinOf(*f, n)->isEnabled());
    QVERIFY(!f->Button3->isVisible());
    QVERIFY(f->SpinButton7->isVisible());
    QVERIFY(!f->SpinButton1->isVisible());
    QCOMPARE(f->Label11->fontColor(), clWindowText);
    QVERIFY(f->Label13->isEnabled() && f->Label14->isEnabled());
    QVERIFY2(!f->CheckBox2->isEnabled(), "only the bell 2 adjusters re-enable its box");
    QCOMPARE(f->talkTime, 600);
    // Resuming locks everything again, so each pause needs its own press of Button3.
    f.pressStart();
    QVERIFY(!f->SpinButton3->isEnabled());
    QVERIFY(!f->SpinButton7->isVisible());
}

void AdjustersTest::resetDuringARun()
{
    ClockFixture f;
    f.setTalk(480);
    f.pressStart();
    // Tick 300 is the 5:00 of bell 1, which turns its box red, and leaves 3:00 of the 8:00 talk.
    f.ticks(300); // both bells rang
    QCOMPARE(f->CheckBox1->fontColor(), clRed);
    const int progress = f->ProgressBar1->Position();
    f.click(f->Button2);
    QCOMPARE(f->timerState, u"start"_s);
    QCOMPARE(f->Label15->Caption(), u"講演時間"_s);
    QCOMPARE(f->Button1->text(), u"スタート"_s);
    QCOMPARE(f.big(), u"8:00"_s);
    QCOMPARE(f->Label17->fontColor(), clWindowText);
    QCOMPARE(f->CheckBox1->fontColor(), clWindowText);
    QCOMPARE(f->CheckBox2->fontColor(), clWindowText);
    QVERIFY(f->SpinButton1->isVisible() && f->SpinButton2->isVisible());
    QVERIFY(!f->SpinButton7->isVisible() && !f->Button3->isVisible());
    QVERIFY(f->Button2->isEnabled());
    // The reset does not touch the progress bar, which keeps the position of the abandoned run.
    QCOMPARE(f->ProgressBar1->Position(), progress);
    QVERIFY2(f->Timer1->Enabled(), "a reset leaves the timer running");
    const int beeps = f.beeps;
    f.ticks(10); // ticks do nothing in "start"
    QCOMPARE(f.big(), u"8:00"_s);
    f.pressStart();
    // The length of a run is taken from the settings at the start, here the 8:00 that survived the
    // reset.
    QCOMPARE(f->limitTime, 480);
    f.ticks(1);
    QCOMPARE(f.big(), u"7:59"_s);
    // Neither the reset, the idle ticks nor the new start may ring a bell.
    QCOMPARE(f.beeps, beeps);
}

// A reset goes back to the length recorded by the last start, not to the current setting. After a
// start at 10:00 and a change to 15:00, the second reset shows 10:00 in the large digits while the
// small labels still read 15 00, and the next run lasts 600 ticks.
void AdjustersTest::resetRestoresTheLastStartsLength()
{
    ClockFixture f;
    f.pressStart();
    f.click(f->Button2);
    f.setTalk(900);
    QCOMPARE(f.big(), u"15:00"_s);
    f.click(f->Button2);
    QCOMPARE(f.big(), u"10:00"_s);
    QCOMPARE(f->Label1->Caption() + u' ' + f->Label2->Caption(), u"15 00"_s);
    f.pressStart();
    QCOMPARE(f->limitTime, 600);
    f.ticks(600);
    QCOMPARE(f->timerState, u"over"_s);
}

// With bell 1 off, the start moves bell 2 into its place and switches bell 2 off. A reset does not
// undo that, and neither does a second start and reset; only touching a bell 2 adjuster brings it
// back.
void AdjustersTest::movedBellStaysOffAfterReset()
{
    ClockFixture f;
    f.click(f->CheckBox1);
    f.pressStart();
    f.click(f->Button2);
    QVERIFY(!f->CheckBox2->Checked());
    QVERIFY(!f->CheckBox2->isEnabled());
    QCOMPARE(f->Label11->fontColor(), clWindowText);
    f.pressStart();
    f.click(f->Button2);
    QVERIFY(!f->CheckBox2->isEnabled());
    f.clickUp(f->SpinButton6);
    QVERIFY(f->CheckBox2->Checked() && f->CheckBox2->isEnabled());
    QVERIFY(f->Label11->isVisible() && f->Label12->isVisible());
    QCOMPARE(f->Label12->Caption(), u"01"_s);
}

// A 15:00 talk with bells at 10:00 and 13:00, set with the adjusters.
void AdjustersTest::oneTalkEndToEnd()
{
    ClockFixture f;
    // From the defaults, 10:00 + 5, 5:00 + 5 and 7:00 + 6 minutes give the three times.
    f.clickUp(f->SpinButton1, 5);
    f.clickUp(f->SpinButton3, 5);
    f.clickUp(f->SpinButton5, 6);
    QCOMPARE(f.big(), u"15:00"_s);
    QCOMPARE(f->Label5->Caption() + f->Label6->Caption(), u"1000"_s);
    QCOMPARE(f->Label11->Caption() + f->Label12->Caption(), u"1300"_s);
    f.pressStart();
    QCOMPARE(f->limitTime, 900);
    QCOMPARE(f->Button1->text(), u"停止"_s);
    // Bells are set as time elapsed while the large digits show time left, so the bell at 10:00
    // rings with 5:00 to go.
    f.ticks(600);
    QCOMPARE(f.big(), u"5:00"_s);
    QCOMPARE(f.beeps, 1);
    QCOMPARE(f->Label17->fontColor(), clLime);
    // 600 + 180 = 780 ticks, the 13:00 of bell 2.
    f.ticks(180);
    QCOMPARE(f.big(), u"2:00"_s);
    QCOMPARE(f.beeps, 2);
    QCOMPARE(f->Label17->fontColor(), clYellow);
    f.ticks(120);
    QCOMPARE(f.big(), u"0:00"_s);
    QCOMPARE(f.beeps, 3);
    QCOMPARE(f->Label17->fontColor(), clRed);
    QCOMPARE(f->Label15->Caption(), u"超過時間"_s);
    // After zero the digits count upwards, so 42 more ticks read as 0:42.
    f.ticks(42);
    QCOMPARE(f.big(), u"0:42"_s);
    f.pressStart();
    QCOMPARE(f->timerState, u"overStop"_s);
    // A reset from paused overtime also returns to the length of the last start and clears the
    // red.
    f.click(f->Button2);
    QCOMPARE(f->timerState, u"start"_s);
    QCOMPARE(f.big(), u"15:00"_s);
    QCOMPARE(f->Label17->fontColor(), clWindowText);
}

// Supplies main() with the application object that the widgets need. The moc output is included
// after it because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(AdjustersTest)
#include "tst_adjusters.moc"
