// Start, pause and tick: the talk counted down, the bells, the end, overtime.
#include "clockfixture.h"

using namespace Qt::StringLiterals;

// Presses the clock form's buttons through ClockFixture, feeds it ticks by hand and compares
// captions, colours, beep counts and the state string. Each test function builds its own fixture,
// so no row inherits a running clock from another. Unless a test changes them, the talk is 10:00
// with bells at 5:00 and 7:00, and the expected numbers follow from that. Bell times count from
// the start of the talk while the digits count what is left, so a bell at 7:00 rings with 3:00
// showing. Functions ending in _data supply the rows for the test of the same name.
class ClockTest : public QObject {
    Q_OBJECT
private slots:
    void displayRoutines_data();
    void displayRoutines();
    void eachRoutineWritesItsPair();
    void bellCheckFlag_data();
    void bellCheckFlag();
    void firstValuesTalkLeftAlone_data();
    void firstValuesTalkLeftAlone();
    void progressShare_data();
    void progressShare();
    void bells_data();
    void bells();
    void bellAtTalkLengthKeepsItsColourUntilResume();
    void singleBell2MovesToBell1();
    void bellBeyondTalkIsSwitchedOff();
    void zeroLengthTalkStartsInOvertime();
    void bellBoxesToggledWhileRunning_data();
    void bellBoxesToggledWhileRunning();
    void movedBellAfterResetStaysGreyed();
    void pauseAndResume_data();
    void pauseAndResume();
    void hugeTalkShowsItsShare();
    void realTimerTicks();
};

// Minutes are written without padding and may grow past two digits; seconds are padded to two.
// 7505 is 125 x 60 + 5, hence "125" and "05".
void ClockTest::displayRoutines_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("minutes");
    QTest::addColumn<QString>("secondsText");
    QTest::newRow("zero") << 0 << u"0"_s << u"00"_s;
    QTest::newRow("59 s") << 59 << u"0"_s << u"59"_s;
    QTest::newRow("one minute") << 60 << u"1"_s << u"00"_s;
    QTest::newRow("59:59") << 3599 << u"59"_s << u"59"_s;
    QTest::newRow("100 minutes, no upper limit") << 6000 << u"100"_s << u"00"_s;
    QTest::newRow("125 minutes") << 7505 << u"125"_s << u"05"_s;
    // 35791394 x 60 is 2147483640, which leaves 7. This is the largest signed 32-bit value, so
    // adding anything to it before dividing would overflow.
    QTest::newRow("32-bit maximum") << 2147483647 << u"35791394"_s << u"07"_s;
}

void ClockTest::displayRoutines()
{
    // QFETCH looks a column up by name and type, so both must match the addColumn call exactly or
    // the test aborts.
    QFETCH(int, seconds);
    QFETCH(QString, minutes);
    QFETCH(QString, secondsText);
    ClockFixture f;
    f->displayTimer1(seconds);
    QCOMPARE(f->Label17->Caption(), minutes);
    QCOMPARE(f->Label18->Caption(), secondsText);
}

void ClockTest::eachRoutineWritesItsPair()
{
    ClockFixture f;
    // Four different values are written before any label is read, so a routine that writes into
    // another's pair shows up as a wrong last digit.
    f->displayTimer(61);
    f->displayTimer1(62);
    f->displayTimer1b(63);
    f->displayTimer2b(64);
    const std::pair<TLabel*, TLabel*> pairs[] = {
        {f->Label1, f->Label2}, {f->Label17, f->Label18}, {f->Label5, f->Label6},
        {f->Label11, f->Label12}};
    // Runs from 1 to 4 in step with the calls above: 61 s is 1:01, 62 s is 1:02 and so on. The
    // order of the pairs must therefore match the order of the calls.
    int expected = 1;
    for (auto [minutes, seconds] : pairs) {
        QCOMPARE(minutes->Caption(), u"1"_s);
        QCOMPARE(seconds->Caption(), u"0"_s + QString::number(expected++));
    }
}

// The flag is text, and only the exact spelling "True" switches a bell on; other case, "False" and
// a null string all mean off.
void ClockTest::bellCheckFlag_data()
{
    QTest::addColumn<QString>("flag");
    QTest::addColumn<bool>("on");
    QTest::newRow("True") << u"True"_s << true;
    QTest::newRow("lower-case true is off") << u"true"_s << false;
    QTest::newRow("empty is off") << QString() << false;
    QTest::newRow("False") << u"False"_s << false;
}

void ClockTest::bellCheckFlag()
{
    QFETCH(QString, flag);
    QFETCH(bool, on);
    ClockFixture f;
    // Both bells are switched off first, so the "True" row has to bring the box and digits back
    // instead of finding them already on.
    f->bell1Check(u"False"_s);
    f->bell2Check(u"False"_s);
    f->bell1Check(flag);
    f->bell2Check(flag);
    for (auto [box, minutes, seconds, unit] :
         {std::tuple{f->CheckBox1, f->Label5, f->Label6, f->Label7},
          std::tuple{f->CheckBox2, f->Label11, f->Label12, f->Label13}}) {
        QCOMPARE(box->Checked(), on);
        QCOMPARE(box->isEnabled(), on);
        QCOMPARE(minutes->isVisible(), on);
        QCOMPARE(seconds->isVisible(), on);
        QVERIFY2(unit->isVisible() && unit->isEnabled(), "unit labels are left alone");
    }
}

// Talk 10:00, bells 5:00 and 7:00, started and left alone.
void ClockTest::firstValuesTalkLeftAlone_data()
{
    // Ticks are counted from the start of the talk. Up to 600 the digits show 600 minus the ticks,
    // after that the ticks minus 600.
    QTest::addColumn<int>("ticks");
    QTest::addColumn<QString>("digits");
    QTest::addColumn<int>("beeps");
    QTest::addColumn<TColor>("colour");
    QTest::addColumn<QString>("heading");
    QTest::addColumn<QString>("state");
    const QString running = u"講演残り時間"_s;
    QTest::newRow("first tick") << 1 << u"9:59"_s << 0 << clWindowText << running << u"valid"_s;
    QTest::newRow("just before bell 1") << 299 << u"5:01"_s << 0 << clWindowText << running << u"valid"_s;
    QTest::newRow("bell 1 at 5:00 left") << 300 << u"5:00"_s << 1 << clLime << running << u"valid"_s;
    // The bell is set to 7:00 from the start: 600 - 420 leaves 180 s, shown as 3:00.
    QTest::newRow("bell 2 at 3:00 left") << 420 << u"3:00"_s << 2 << clYellow << running << u"valid"_s;
    // The tick that reaches 0:00 already belongs to overtime: it brings the third beep, the red
    // digits, the new heading and the state "over". The later rows keep the count at 3, so
    // overtime adds no beeps.
    QTest::newRow("end at 0:00") << 600 << u"0:00"_s << 3 << clRed << u"超過時間"_s << u"over"_s;
    QTest::newRow("overtime 0:01") << 601 << u"0:01"_s << 3 << clRed << u"超過時間"_s << u"over"_s;
    // 662 - 600 is 62 s, so the digits now count upwards and carry into minutes.
    QTest::newRow("overtime 1:02") << 662 << u"1:02"_s << 3 << clRed << u"超過時間"_s << u"over"_s;
}

void ClockTest::firstValuesTalkLeftAlone()
{
    QFETCH(int, ticks);
    QFETCH(QString, digits);
    QFETCH(int, beeps);
    QFETCH(TColor, colour);
    QFETCH(QString, heading);
    QFETCH(QString, state);
    ClockFixture f;
    f.pressStart();
    QCOMPARE(f->Button1->text(), u"停止"_s);
    f.ticks(ticks);
    QCOMPARE(f.big(), digits);
    QCOMPARE(f.beeps, beeps);
    QCOMPARE(f->Label17->fontColor(), colour);
    QCOMPARE(f->Label18->fontColor(), colour);
    // Label19 keeps the normal text colour even while the digits on either pair label change
    // theirs.
    QCOMPARE(f->Label19->fontColor(), clWindowText);
    QCOMPARE(f->Label15->Caption(), heading);
    // The bells colour the digits but not the heading, which turns red with the end of the talk.
    QCOMPARE(f->Label15->fontColor(), state == u"over" ? clRed : clWindowText);
    QCOMPARE(f->timerState, state);
}

void ClockTest::progressShare_data()
{
    // The bar shows the remaining share in whole per cent. It is still 99 at the sixth tick, where
    // 59400 / 600 is exactly 99.
    QTest::addColumn<int>("ticks");
    QTest::addColumn<int>("position");
    QTest::newRow("before the first tick") << 0 << 100;
    // 59900 / 600 is 99.83, and integer division drops the fraction; rounding would leave the bar
    // at 100.
    QTest::newRow("first tick: 599 x 100 div 600") << 1 << 99;
    QTest::newRow("truncates: 594 x 100 div 600") << 6 << 99;
    QTest::newRow("5:00 left") << 300 << 50;
    QTest::newRow("end") << 600 << 0;
    // The share stops at 0 when the talk ends; time counted up in overtime does not move the bar.
    QTest::newRow("kept in overtime") << 700 << 0;
}

void ClockTest::progressShare()
{
    QFETCH(int, ticks);
    QFETCH(int, position);
    ClockFixture f;
    f.pressStart();
    f.ticks(ticks);
    QCOMPARE(f->ProgressBar1->Position(), position);
}

// Which tick rings which bell, in which colour, given both bells' times and boxes.
void ClockTest::bells_data()
{
    QTest::addColumn<int>("talk");
    QTest::addColumn<int>("bell1");
    QTest::addColumn<bool>("on1");
    QTest::addColumn<int>("bell2");
    QTest::addColumn<bool>("on2");
    // ticks after which the beep count and digit colour are checked
    QTest::addColumn<QList<int>>("at");
    QTest::addColumn<QList<int>>("beeps");
    QTest::addColumn<QList<TColor>>("colours");

    // Ticks count from 1, so the moment 0 has passed before the first one is handled. Bell 2 is
    // the first to sound, yet keeps its own yellow, and the last check at 599 stops one tick short
    // of the end's beep.
    QTest::newRow("bell at 0:00 never rings")
        << 600 << 0 << true << 420 << true << QList<int>{1, 419, 420, 599}
        << QList<int>{0, 0, 1, 1} << QList<TColor>{clWindowText, clWindowText, clYellow, clYellow};
    // Bell 1 is set later than bell 2 here. Colours follow the order of ringing and not the box:
    // the one at 240 is lime, the one at 480 yellow.
    QTest::newRow("exchanged bells: 4:00 rings green, 8:00 yellow")
        << 600 << 480 << true << 240 << true << QList<int>{239, 240, 479, 480}
        << QList<int>{0, 1, 1, 2} << QList<TColor>{clWindowText, clLime, clLime, clYellow};
    // Both beeps fall on tick 300, taking the count from 0 to 2 at once, and the second bell's
    // yellow is what stays visible.
    QTest::newRow("equal bells ring together, yellow")
        << 600 << 300 << true << 300 << true << QList<int>{299, 300, 599}
        << QList<int>{0, 2, 2} << QList<TColor>{clWindowText, clYellow, clYellow};
    // Tick 420 passes with the count still at 1; the second beep is the end of the talk at 600.
    QTest::newRow("only bell 1 on")
        << 600 << 300 << true << 420 << false << QList<int>{300, 420, 600}
        << QList<int>{1, 1, 2} << QList<TColor>{clLime, clLime, clRed};
}

void ClockTest::bells()
{
    QFETCH(int, talk);
    QFETCH(int, bell1);
    QFETCH(bool, on1);
    QFETCH(int, bell2);
    QFETCH(bool, on2);
    QFETCH(QList<int>, at);
    QFETCH(QList<int>, beeps);
    QFETCH(QList<TColor>, colours);
    ClockFixture f;
    f.setTalk(talk);
    f.setBell1(bell1);
    f.setBell2(bell2);
    // The boxes start out checked, so one click switches a bell off. The comparisons below confirm
    // that before the clock starts.
    if (!on1)
        f.click(f->CheckBox1);
    if (!on2)
        f.click(f->CheckBox2);
    QCOMPARE(f->CheckBox1->Checked(), on1);
    QCOMPARE(f->CheckBox2->Checked(), on2);
    f.pressStart();
    int done = 0;
    for (int i = 0; i < at.size(); ++i) {
        // The row gives totals, while ticks() advances by a number of steps, so only the
        // difference is run. The entries of "at" must therefore ascend, and "beeps" and "colours"
        // need an entry for each.
        f.ticks(at[i] - done);
        done = at[i];
        // QTest's toString convention returns an array from new[] that the caller owns;
        // unique_ptr<char[]> releases it with delete[] even when the check below returns early.
        const std::unique_ptr<char[]> colour(toString(f->Label17->fontColor()));
        QVERIFY2(f.beeps == beeps[i] && f->Label17->fontColor() == colours[i],
                 qPrintable(u"after %1 ticks: %2 beeps, colour %3"_s.arg(done).arg(f.beeps).arg(
                     QString::fromLatin1(colour.get()))));
    }
    // Two bells at the same time both count as rung: both boxes turn red, and starting has not
    // altered the first bell's time.
    if (bell1 == bell2 && on1 && on2) {
        QCOMPARE(f->bell1Time, bell1);
        QCOMPARE(f->CheckBox1->fontColor(), clRed);
        QCOMPARE(f->CheckBox2->fontColor(), clRed);
    }
}

void ClockTest::bellAtTalkLengthKeepsItsColourUntilResume()
{
    ClockFixture f;
    // 600 s is the talk length itself, so bell 2 and the end of the talk fall on the same tick.
    f.setBell2(600);
    f.pressStart();
    f.ticks(599);
    QCOMPARE(f.beeps, 1);
    f.ticks(1);
    // One beep from bell 1 at 300, then two on tick 600: bell 2 and the end.
    QCOMPARE(f.beeps, 3);
    QCOMPARE(f->timerState, u"over"_s);
    // The bell's yellow wins over the end's red on the shared tick, though the heading and the
    // state have already changed to overtime.
    QCOMPARE(f->Label17->fontColor(), clYellow);
    QCOMPARE(f->Label15->fontColor(), clRed);
    f.ticks(5);
    QCOMPARE(f.big(), u"0:05"_s);
    QCOMPARE(f->Label17->fontColor(), clYellow);
    f.pressStart(); // pause
    QCOMPARE(f->Label15->Caption(), u"超過時間 - 中断中"_s);
    QCOMPARE(f->Label17->fontColor(), clYellow);
    f.pressStart(); // resume
    // Resuming in overtime paints the digits red again, which replaces the yellow left by the
    // bell. It adds no beep.
    QCOMPARE(f->Label17->fontColor(), clRed);
    QCOMPARE(f->Label18->fontColor(), clRed);
    QCOMPARE(f.beeps, 3);
}

void ClockTest::singleBell2MovesToBell1()
{
    ClockFixture f;
    f.setBell2(360);
    // With bell 1 off and bell 2 on, starting moves the remaining bell into the first place, time
    // included, and greys out the second.
    f.click(f->CheckBox1);
    f.pressStart();
    QCOMPARE(f->bell1Time, 360);
    // Minutes "6" joined to seconds "00" gives "600"; this is 6:00 as text, not a number of
    // seconds.
    QCOMPARE(f->Label5->Caption() + f->Label6->Caption(), u"600"_s);
    QVERIFY(f->CheckBox1->Checked());
    QVERIFY(!f->CheckBox2->Checked());
    QVERIFY(!f->CheckBox2->isEnabled());
    // Digits in the button face colour merge with the form's background, so the emptied second row
    // looks blank while its labels still exist.
    QCOMPARE(f->Label11->fontColor(), clBtnFace);
    QCOMPARE(f->Label12->fontColor(), clBtnFace);
    QVERIFY(!f->Label13->isEnabled());
    QVERIFY(!f->Label14->isEnabled());
    f.ticks(360);
    QCOMPARE(f.beeps, 1);
    // The bell rings as the first one, in lime, and marks CheckBox1 red; CheckBox2 stays in the
    // normal colour although the time came from its row.
    QCOMPARE(f->Label17->fontColor(), clLime);
    QCOMPARE(f->CheckBox1->fontColor(), clRed);
    QCOMPARE(f->CheckBox2->fontColor(), clWindowText);
}

void ClockTest::bellBeyondTalkIsSwitchedOff()
{
    ClockFixture f;
    // 720 s lies beyond the 600 s talk, so starting unchecks and disables this bell and hides its
    // digits, but not its unit label.
    f.setBell2(720);
    f.pressStart();
    QVERIFY(!f->CheckBox2->Checked());
    QVERIFY(!f->CheckBox2->isEnabled());
    QVERIFY(!f->Label11->isVisible());
    QVERIFY(!f->Label12->isVisible());
    QVERIFY(f->Label13->isVisible());
    // Runs past 720 on purpose: the count would reach 3 if the bell still rang during overtime.
    f.ticks(900);
    QCOMPARE(f.beeps, 2); // bell 1 and the end
}

void ClockTest::zeroLengthTalkStartsInOvertime()
{
    ClockFixture f;
    // Both default bells now lie beyond the talk, so starting switches both off.
    f.setTalk(0);
    QCOMPARE(f.big(), u"0:00"_s);
    f.pressStart();
    QCOMPARE(f->timerState, u"over"_s);
    QCOMPARE(f->Label15->Caption(), u"超過時間"_s);
    QCOMPARE(f->Label15->fontColor(), clRed);
    QCOMPARE(f->Label17->fontColor(), clRed);
    QVERIFY(!f->CheckBox1->Checked() && !f->CheckBox1->isEnabled());
    QVERIFY(!f->CheckBox2->Checked() && !f->CheckBox2->isEnabled());
    f.ticks(1);
    QCOMPARE(f.big(), u"0:01"_s);
    // A talk of zero seconds has no share to divide out, so the bar keeps its initial 100. The
    // clock is in overtime from the start and does not pass through the end, so there is no beep
    // either.
    QCOMPARE(f->ProgressBar1->Position(), 100);
    QCOMPARE(f.beeps, 0);
}

void ClockTest::bellBoxesToggledWhileRunning_data()
{
    QTest::addColumn<bool>("uncheckBell2AtStart");
    // Ticks run before CheckBox2 is clicked; 10 is well ahead of bell 2 at 420, so the click
    // decides whether that bell rings.
    QTest::addColumn<int>("toggleAfter"); // ticks
    QTest::addColumn<int>("beepsAtEnd");
    QTest::addColumn<TColor>("colourAt400");
    QTest::addColumn<TColor>("colourAt450");
    // Bells 5:00 and 7:00 in a 10:00 talk.
    QTest::newRow("bell 2 unchecked while running stays silent")
        << false << 10 << 2 << clLime << clLime;
    QTest::newRow("bell 2 re-checked while running rings yellow")
        << true << 10 << 3 << clLime << clYellow;
}

void ClockTest::bellBoxesToggledWhileRunning()
{
    QFETCH(bool, uncheckBell2AtStart);
    QFETCH(int, toggleAfter);
    QFETCH(int, beepsAtEnd);
    QFETCH(TColor, colourAt400);
    QFETCH(TColor, colourAt450);
    ClockFixture f;
    if (uncheckBell2AtStart)
        f.click(f->CheckBox2);
    f.pressStart();
    // A second bell unchecked before the start stays clickable as long as bell 1 is on, which is
    // what lets it be switched on later.
    QVERIFY(f->CheckBox2->isEnabled());
    f.ticks(toggleAfter);
    f.click(f->CheckBox2);
    // Checks fall at 400, between the bells, then at 450, after bell 2. The last 150 ticks reach
    // 600, so the end's beep is counted as well.
    f.ticks(400 - toggleAfter);
    QCOMPARE(f->Label17->fontColor(), colourAt400);
    f.ticks(50);
    QCOMPARE(f->Label17->fontColor(), colourAt450);
    f.ticks(150);
    QCOMPARE(f.beeps, beepsAtEnd);
}

// Bell 1 beyond the talk and bell 2 off; reset; bell 2 on within the talk.
void ClockTest::movedBellAfterResetStaysGreyed()
{
    ClockFixture f;
    // 660 s is past the 600 s talk, so with bell 2 unchecked no bell is left when the clock
    // starts.
    f.setBell1(660);
    f.click(f->CheckBox2);
    f.pressStart();
    QVERIFY(!f->CheckBox1->Checked() && !f->CheckBox1->isEnabled());
    QVERIFY(!f->Label5->isVisible());
    // This second press pauses the clock before Button2 resets it.
    f.pressStart();
    f.click(f->Button2);
    f.click(f->CheckBox2);
    QVERIFY(f->CheckBox2->Checked());
    f.pressStart();
    // Bell 2, now alone, moves into the first place as 420 s. CheckBox1 is checked again, but it
    // stays disabled and its digits stay hidden from the earlier start; the bell still rings, in
    // lime.
    QVERIFY(f->CheckBox1->Checked());
    QVERIFY(!f->CheckBox1->isEnabled());
    QVERIFY(!f->Label5->isVisible());
    QCOMPARE(f->Label11->fontColor(), clBtnFace);
    QCOMPARE(f->bell1Time, 420);
    f.ticks(420);
    QCOMPARE(f.beeps, 1);
    QCOMPARE(f->Label17->fontColor(), clLime);
}

void ClockTest::pauseAndResume_data()
{
    QTest::addColumn<int>("ticks");
    QTest::addColumn<QString>("pausedState");
    QTest::addColumn<QString>("pausedHeading");
    QTest::addColumn<QString>("runningHeading");
    QTest::newRow("in talk time") << 10 << u"validStop"_s << u"講演残り時間 - 中断中"_s
                                  << u"講演残り時間"_s;
    QTest::newRow("in overtime") << 605 << u"overStop"_s << u"超過時間 - 中断中"_s
                                 << u"超過時間"_s;
}

void ClockTest::pauseAndResume()
{
    QFETCH(int, ticks);
    QFETCH(QString, pausedState);
    QFETCH(QString, pausedHeading);
    QFETCH(QString, runningHeading);
    ClockFixture f;
    f.pressStart();
    QVERIFY(!f->SpinButton1->isVisible() && !f->SpinButton2->isVisible());
    QVERIFY(!f->SpinButton3->isEnabled() && !f->SpinButton6->isEnabled());
    QVERIFY(f->Button2->isEnabled());
    f.ticks(ticks);
    const QString digits = f.big();
    f.pressStart();
    QCOMPARE(f->timerState, pausedState);
    QCOMPARE(f->Label15->Caption(), pausedHeading);
    QCOMPARE(f->Button1->text(), u"再開"_s);
    QVERIFY(f->Button3->isVisible());
    QVERIFY(!f->Timer1->Enabled());
    // A stopped timer refuses the tick and returns false, so the digits compared next must be
    // unchanged.
    QVERIFY(!f->Timer1->fireTick());
    QCOMPARE(f.big(), digits);
    f.pressStart();
    QCOMPARE(f->Label15->Caption(), runningHeading);
    QCOMPARE(f->Button1->text(), u"停止"_s);
    QVERIFY(!f->Button3->isVisible());
    QVERIFY(f->Timer1->Enabled());
    f.ticks(1);
    // Tests for a difference because the direction depends on the row: talk time goes down,
    // overtime goes up.
    QVERIFY(f.big() != digits);
}

// 2,147,483,647 seconds: the share of 32 bits times 100 must not overflow.
void ClockTest::hugeTalkShowsItsShare()
{
    ClockFixture f;
    f->talkTime = 2147483646; // a click short: nobody clicks 35 million minutes
    // The click adds the last second and brings the talk to the 32-bit maximum.
    f.clickUp(f->SpinButton2);
    f.pressStart();
    QCOMPARE(f.big(), u"35791394:07"_s);
    f.ticks(1);
    QCOMPARE(f.big(), u"35791394:06"_s);
    // 2147483646 x 100 needs more than 32 bits; divided by 2147483647 it is just under 100 and
    // truncates to 99.
    QCOMPARE(f->ProgressBar1->Position(), 99);
}

void ClockTest::realTimerTicks()
{
    ClockFixture f;
    f->Timer1->setMonotonicClock(&TTimer::steadyNowNs); // the one test on the real clock
    f.pressStart();
    // Polls while the event loop runs, so the timer can fire. The 10 s is a limit for failure, not
    // a fixed wait.
    QTRY_COMPARE_WITH_TIMEOUT(f.big(), u"9:59"_s, 10000);
}

// Provides main() and the application object that widgets need. The moc include below is required
// because the Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(ClockTest)
#include "tst_clock.moc"
