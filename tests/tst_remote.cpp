// What the command line and the bus do to the window: rows set as stepping
// would set them, and actions that press only what a click could press.
#include "clockfixture.h"
#include "programme/session.h"
#include "remote/remote.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;
using desktop::Action;
using desktop::BellPreset;
using desktop::ClockRemote;
using desktop::Options;

namespace {

// Joins the colour's source with its RGB value in six hex digits, so two colours that look alike
// but come from different sources still compare as different. With source 0 and an RGB value of
// 0xff the result is "0/0000ff".
QString colour(TColor color)
{
    return u"%1/%2"_s.arg(int(color.source())).arg(color.rgb(), 6, 16, QLatin1Char('0'));
}

// Everything a person sees of the window, and the clock's fields: two windows
// with the same picture show the same thing and go on the same way.
QStringList picture(TForm1& form)
{
    QStringList lines;
    // findChildren descends through the whole widget tree. Widgets without a name, and those whose
    // names start with "qt_", which Qt gives to its own inner parts, are left out.
    for (QWidget* widget : form.findChildren<QWidget*>()) {
        if (widget->objectName().isEmpty() || widget->objectName().startsWith(u"qt_"))
            continue;
        QString line = widget->objectName();
        // The casts are independent tests and not an else chain, so a widget that matches more
        // than one of them collects each matching part. The two-argument arg() fills both places
        // in one pass, so a "%2" inside a caption is not taken for a placeholder.
        if (auto* label = qobject_cast<TLabel*>(widget))
            line += u" \"%1\" %2"_s.arg(label->Caption(), colour(label->fontColor()));
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            line += u" \"%1\"%2"_s.arg(button->text(), button->isChecked() ? u" ticked"_s : u""_s);
        if (auto* box = qobject_cast<TCheckBox*>(widget))
            line += u' ' + colour(box->fontColor());
        line += widget->isEnabled() ? u" enabled"_s : u" disabled"_s;
        // isVisibleTo() asks whether the widget would show if the form did, so the answer does not
        // depend on the window being on screen.
        line += widget->isVisibleTo(&form) ? u" shown"_s : u" hidden"_s;
        lines << line;
    }
    // Sorted by name, so the order in which the children are found does not matter. The line with
    // the clock's fields is added afterwards and therefore stays last.
    std::sort(lines.begin(), lines.end());
    lines << u"state %1 talk %2 remain %3 over %4 bell1 %5 bell2 %6 limit %7 progress %8"_s.arg(
        form.timerState)
                 .arg(form.talkTime)
                 .arg(form.remainTime)
                 .arg(form.overTime)
                 .arg(form.bell1Time)
                 .arg(form.bell2Time)
                 .arg(form.limitTime)
                 .arg(form.ProgressBar1->value());
    return lines;
}

// The same rows, stepped and unticked by clicks.
void stepRows(ClockFixture& clock, const Options& options)
{
    // A row without a value is left as it is, here and for both bells below. The talk is stepped
    // before the bells.
    if (options.talk)
        clock.setTalk(*options.talk);
    // Each pair points at the caller's optional rather than copying it. In the loop *bell is
    // therefore the optional itself, and (*bell)->on looks inside it, which is allowed once the
    // test above it has passed.
    const std::pair<const std::optional<BellPreset>*, TCheckBox*> bells[] = {
        {&options.bell1, clock->CheckBox1}, {&options.bell2, clock->CheckBox2}};
    for (auto [bell, box] : bells) {
        if (!*bell)
            continue;
        // A click toggles, so the box is clicked just when it is enabled and ticked; clicking an
        // unticked box would switch the bell on. The seconds of a bell that is off are not read.
        if (!(*bell)->on) {
            if (box->isEnabled() && box->isChecked())
                ClockFixture::click(box);
            continue;
        }
        const bool first = box == clock->CheckBox1;
        if (first)
            clock.setBell1((*bell)->seconds);
        else
            clock.setBell2((*bell)->seconds);
        // At its value already, but off: a step up and back switches it on.
        if (!box->isChecked() || !box->isEnabled()) {
            TSpinButton* minutes = first ? clock->SpinButton3 : clock->SpinButton5;
            ClockFixture::clickUp(minutes);
            ClockFixture::clickDown(minutes);
        }
    }
}

// Builds options with these three rows and leaves the other fields at their defaults. std::nullopt
// means the row is not asked for, which differs from a bell asked to be off.
Options rows(std::optional<int> talk, std::optional<BellPreset> bell1,
             std::optional<BellPreset> bell2)
{
    Options options;
    options.talk = talk;
    options.bell1 = bell1;
    options.bell2 = bell2;
    return options;
}

constexpr BellPreset off{false, 0};
BellPreset at(int seconds)
{
    return BellPreset{true, seconds};
}

// Kept at namespace scope because the timer is given fakeClock as a plain function pointer, which
// cannot carry state of its own. A test moves time by writing to this value.
std::int64_t fakeNowNs = 0;
std::int64_t fakeClock()
{
    return fakeNowNs;
}

} // namespace

// Lets a data table hold Options in a column and QFETCH read it back. The macro has to stand at
// global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Options)

class tst_Remote : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs a slot with the slot of the same name plus _data and runs the test once for
    // each row it adds, so the two must be renamed together.
    void rowsAsIfStepped_data();
    void rowsAsIfStepped();
    void rowsBeyondAnyStepping();
    void actionsAsClicks_data();
    void actionsAsClicks();
    void noSetUpOnceATalkIsUnderWay();
    void nothingWhileTheAboutBoxIsOpen();
    void floodKeepsTheTickSchedule();
    void messageInTheStatus_data();
    void messageInTheStatus();
    void messageStaysUntilClearedOrReset();
    void messageStaysAsTheProgrammeSteps();
    void behindInTheStatus_data();
    void behindInTheStatus();
};

// Each row gives the steps to play on both clocks first and then the options to apply. An empty
// list of steps means a clock that has not been started.
void tst_Remote::rowsAsIfStepped_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<Options>("options");

    const QStringList fresh;
    // Played after the talk is set to 8 seconds: start, three ticks, pause with 5 seconds left,
    // then reset.
    const QStringList afterReset{u"start"_s, u"ticks"_s, u"pause"_s, u"reset"_s};
    QTest::newRow("12 minutes, bells at 8 and 10")
        << fresh << rows(12 * 60, at(8 * 60), at(10 * 60));
    QTest::newRow("seconds only") << fresh << rows(0 * 60 + 3, at(1), at(2));
    QTest::newRow("a zero talk") << fresh << rows(0, std::nullopt, std::nullopt);
    QTest::newRow("talk alone") << fresh << rows(4 * 60 + 30, std::nullopt, std::nullopt);
    QTest::newRow("first bell off") << fresh << rows(3, off, std::nullopt);
    QTest::newRow("both bells off") << fresh << rows(std::nullopt, off, off);
    // The second bell comes before the first, at 4 seconds against 12. The rows are taken as
    // given, neither sorted nor refused.
    QTest::newRow("bells the other way round") << fresh << rows(15, at(12), at(4));
    QTest::newRow("a bell at its design value") << fresh << rows(std::nullopt, at(5 * 60), std::nullopt);
    // Reset leaves the bells switched off that the last talk was too short for.
    QTest::newRow("after a reset") << afterReset << rows(5, at(2), at(3));
    QTest::newRow("after a reset, a bell off") << afterReset << rows(20, off, at(10));
    // The bell already stands at 5 minutes, so there is nothing to step and the box would stay
    // off. This is the case in which stepRows() needs its step up and back.
    QTest::newRow("after a reset, a bell at the value it was switched off at")
        << afterReset << rows(std::nullopt, at(5 * 60), std::nullopt);
}

// Plays the same history on two clocks, sets one through clicks in stepRows() and the other
// through ClockRemote::setUp(), and compares their pictures after each stage.
void tst_Remote::rowsAsIfStepped()
{
    QFETCH(QStringList, before);
    QFETCH(Options, options);
    ClockFixture stepped;
    ClockFixture preset;
    for (ClockFixture* clock : {&stepped, &preset}) {
        clock->setTalk(8); // short enough that the bells go off at its start
        // "start" and "pause" both fall to the last branch, since one button does both and its
        // effect depends on the clock's state.
        for (const QString& step : before) {
            if (step == u"ticks")
                clock->ticks(3);
            else if (step == u"reset")
                ClockFixture::click((*clock)->Button2);
            else
                clock->pressStart();
        }
    }
    // The two must match before any row is set; otherwise a difference further down could not be
    // put down to setUp().
    QCOMPARE(picture(*preset), picture(*stepped));

    stepRows(stepped, options);
    QCOMPARE(ClockRemote(*preset).setUp(options), std::nullopt);
    QCOMPARE(picture(*preset), picture(*stepped));

    // The next start uses them, to the end of the talk and into overtime.
    stepped.pressStart();
    preset.pressStart();
    QCOMPARE(picture(*preset), picture(*stepped));
    // 25 ticks outlast the short talks: the longest of them, 20 seconds, is followed for 5 seconds
    // of overtime. The talks of 12 minutes and 4:30 are compared over their first 25 seconds.
    for (int tick = 0; tick < 25; ++tick) {
        stepped.ticks(1);
        preset.ticks(1);
        QCOMPARE(picture(*preset), picture(*stepped)); // a bell shows in the digits' colour
    }
}

// Uses a talk as long as an int32 can hold, which no one would reach by stepping, so there is no
// clicked clock to compare with and the expected captions are written out.
void tst_Remote::rowsBeyondAnyStepping()
{
    ClockFixture clock;
    constexpr int most = std::numeric_limits<std::int32_t>::max();
    const Options options = rows(most, at(1), at(most - 1));
    QCOMPARE(ClockRemote(*clock).setUp(options), std::nullopt);
    // 2147483647 seconds are 35791394 whole minutes, or 2147483640 seconds, and 7 seconds more.
    // The second bell, one second less, reads 35791394 and 06.
    QCOMPARE(clock->Label1->Caption(), u"35791394"_s);
    QCOMPARE(clock->Label2->Caption(), u"07"_s);
    QCOMPARE(clock.big(), u"35791394:07"_s);
    QCOMPARE(clock->Label5->Caption(), u"0"_s);
    QCOMPARE(clock->Label6->Caption(), u"01"_s);
    QCOMPARE(clock->Label11->Caption(), u"35791394"_s);
    QCOMPARE(clock->Label12->Caption(), u"06"_s);
    QVERIFY(clock->CheckBox1->isChecked());
    QVERIFY(clock->CheckBox2->isChecked());
    // The same limit as the adjusters: one more step up is refused.
    ClockFixture::clickUp(clock->SpinButton2);
    // A further step would take the value past what an int32 can hold, so the talk has to stay
    // exactly at the limit.
    QCOMPARE(clock->talkTime, most);

    clock.pressStart();
    clock.ticks(1);
    QCOMPARE(clock.big(), u"35791394:06"_s);
    QCOMPARE(clock.beeps, 1); // the first bell, a second in
    QCOMPARE(clock->Label17->fontColor(), clLime);
}

// An empty refusal means the action is accepted. The state is the clock's timerState afterwards,
// which for a refused action is the state it was already in.
void tst_Remote::actionsAsClicks_data()
{
    QTest::addColumn<QStringList>("before");
    // The action travels through the table as an int and is cast back to Action in the test.
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QString>("state");

    QTest::newRow("toggle starts") << QStringList{} << int(Action::Toggle) << QString() << u"valid"_s;
    QTest::newRow("toggle pauses")
        << QStringList{u"start"_s} << int(Action::Toggle) << QString() << u"validStop"_s;
    QTest::newRow("toggle resumes") << QStringList{u"start"_s, u"pause"_s} << int(Action::Toggle)
                                    << QString() << u"valid"_s;
    QTest::newRow("toggle pauses overtime")
        << QStringList{u"start"_s, u"overtime"_s} << int(Action::Toggle) << QString()
        << u"overStop"_s;
    QTest::newRow("reset before any start is refused")
        << QStringList{} << int(Action::Reset) << u"リセット cannot be pressed now"_s << u"start"_s;
    // A reset leaves リセット enabled, so it can be pressed again.
    QTest::newRow("reset after a reset")
        << QStringList{u"start"_s, u"pause"_s, u"reset"_s} << int(Action::Reset) << QString()
        << u"start"_s;
    QTest::newRow("reset while paused")
        << QStringList{u"start"_s, u"pause"_s} << int(Action::Reset) << QString() << u"start"_s;
    // リセット stays pressable while the clock runs, so the action does too.
    QTest::newRow("reset while running")
        << QStringList{u"start"_s} << int(Action::Reset) << QString() << u"start"_s;
    // Show is accepted, unlike Status below, although both leave the clock as it was.
    QTest::newRow("show changes nothing")
        << QStringList{u"start"_s} << int(Action::Show) << QString() << u"valid"_s;
    QTest::newRow("status is no action")
        << QStringList{} << int(Action::Status) << u"no such action"_s << u"start"_s;
}

// Applies the action to one clock and clicks the matching button on another with the same history.
// The refusal, the resulting state, the number of change signals and the whole picture are
// checked.
void tst_Remote::actionsAsClicks()
{
    QFETCH(QStringList, before);
    QFETCH(int, action);
    QFETCH(QString, refusal);
    QFETCH(QString, state);

    ClockFixture remote;
    ClockFixture clicked;
    // A pointer to member, so the button can be chosen here and applied to the clicked clock at
    // the end. The rows for Show and Status also get Button2, but they return before it is used.
    TButton* TForm1::*button = Action(action) == Action::Toggle ? &TForm1::Button1 : &TForm1::Button2;
    for (ClockFixture* clock : {&remote, &clicked}) {
        clock->setTalk(5);
        for (const QString& step : before) {
            // The talk is 5 seconds long: five ticks bring it to zero and the sixth is the first
            // second beyond.
            if (step == u"overtime")
                clock->ticks(6);
            else if (step == u"reset")
                ClockFixture::click((*clock)->Button2);
            else
                clock->pressStart();
        }
    }
    int changes = 0;
    // Connected after the preparing steps, so the count holds only what the action itself causes.
    connect(remote.form.get(), &TForm1::changed, this, [&] { ++changes; });
    const QStringList was = picture(*remote);

    const std::optional<QString> answer = ClockRemote(*remote).activate(Action(action));
    QCOMPARE(answer.value_or(QString()), refusal);
    QCOMPARE(remote->timerState, state);
    // A refused action and Show must leave no trace: the same picture and no change signal. There
    // is no click to compare with, so the test ends here for these rows.
    if (!refusal.isEmpty() || Action(action) == Action::Show) {
        QCOMPARE(picture(*remote), was);
        QCOMPARE(changes, 0);
        return;
    }
    // One action is reported as exactly one change, so a listener is not told of a state halfway
    // through.
    QCOMPARE(changes, 1);
    ClockFixture::click((*clicked).*button);
    QCOMPARE(picture(*remote), picture(*clicked));
}

// Takes one clock through four stages and asks for the same setup at each. It must be refused
// every time, with the picture unchanged.
void tst_Remote::noSetUpOnceATalkIsUnderWay()
{
    ClockFixture clock;
    const Options options = rows(60, at(30), off);
    clock.pressStart();
    clock.ticks(2);
    // The stages build on one another, so their order matters: each block moves the clock on from
    // where the previous stage left it.
    for (const char* stage : {"running", "paused", "editing while paused", "overtime"}) {
        if (qstrcmp(stage, "paused") == 0)
            clock.pressStart();
        if (qstrcmp(stage, "editing while paused") == 0)
            ClockFixture::click(clock->Button3);
        if (qstrcmp(stage, "overtime") == 0) {
            clock.pressStart();
            // remainTime ticks use up the talk, and one more counts into overtime.
            clock.ticks(clock->remainTime + 1);
        }
        const QStringList was = picture(*clock);
        QCOMPARE(ClockRemote(*clock).setUp(options),
                 std::optional(u"a talk is under way; its settings are left as they are"_s));
        QCOMPARE(picture(*clock), was);
    }
}

// While the about box is open, both actions and the setup are refused with the same words. Once it
// is closed, the same toggle starts the clock.
void tst_Remote::nothingWhileTheAboutBoxIsOpen()
{
    ClockFixture clock;
    const QStringList was = picture(*clock);
    QStringList answers;
    // Queued before the box is opened, because FormDbClick() does not return while the box is
    // open. The timer fires inside the box's own event loop, and without it nothing would close
    // the box and the test would hang.
    QTimer::singleShot(0, AboutBox, [&] {
        ClockRemote remote(*clock);
        // Asks for a start and sets no row, so the refusal does not hang on any value in the
        // options.
        Options start;
        start.start = true;
        for (const std::optional<QString>& answer :
             {remote.activate(Action::Toggle), remote.activate(Action::Reset), remote.setUp(start)})
            answers << answer.value_or(u"done"_s);
        // Closes the box after the answers are collected, which lets FormDbClick() return; the
        // checks below it then run.
        AboutBox->done(TDialog::mrOk);
    });
    clock->FormDbClick();
    QCOMPARE(answers, QStringList(3, u"the about box is open; close it first"_s));
    QCOMPARE(picture(*clock), was);
    QCOMPARE(ClockRemote(*clock).activate(Action::Toggle), std::nullopt);
    QCOMPARE(clock->timerState, u"valid"_s);
}

// Thousands of calls between two ticks: what changes nothing leaves the
// schedule alone, and after the last resume the next tick is a whole second away.
void tst_Remote::floodKeepsTheTickSchedule()
{
    constexpr std::int64_t second = 1'000'000'000;
    ClockFixture clock;
    // The fake clock has to be in place before the first toggle, since the timer takes its start
    // time from it.
    clock->Timer1->setMonotonicClock(&fakeClock);
    fakeNowNs = 100 * second;
    ClockRemote remote(*clock);
    QCOMPARE(remote.activate(Action::Toggle), std::nullopt);
    // Two and a half seconds pass and two ticks are due, taking the default 10:00 to 9:58.
    fakeNowNs += 2 * second + second / 2;
    clock->Timer1->deliverDueTicks();
    QCOMPARE(clock.big(), u"9:58"_s);

    Options rowsWanted = rows(60, std::nullopt, std::nullopt);
    for (int i = 0; i < 5000; ++i) {
        QVERIFY(remote.setUp(rowsWanted)); // refused: a talk is under way
        QCOMPARE(remote.status().display, u"9:58"_s);
    }
    // Ticks fall on whole seconds from the start at 100, so the next is due at 103 although the
    // time is now 102.5. Neither the refused setups nor the status calls have moved it.
    QCOMPARE(clock->Timer1->enabledAtNs(), 100 * second);
    QCOMPARE(clock->Timer1->nextTickDueNs(), 103 * second);

    // An odd number of toggles on a running clock leaves it paused. They all happen at the same
    // fake instant.
    for (int i = 0; i < 5001; ++i) // ends paused
        QCOMPARE(remote.activate(Action::Toggle), std::nullopt);
    QCOMPARE(clock->timerState, u"validStop"_s);
    // Time that passes while paused yields no ticks, neither now nor after the resume.
    fakeNowNs += 10 * second;
    clock->Timer1->deliverDueTicks();
    QCOMPARE(clock.big(), u"9:58"_s);

    const std::int64_t resumedAt = fakeNowNs;
    QCOMPARE(remote.activate(Action::Toggle), std::nullopt);
    // The resume comes at 112.5, so the tick is due at 113.5: the schedule begins again from the
    // resume and does not return to the whole seconds of the first start.
    QCOMPARE(clock->Timer1->nextTickDueNs(), resumedAt + second);
    // One nanosecond short of the second there is no tick, and at the full second there is exactly
    // one.
    fakeNowNs = resumedAt + second - 1;
    clock->Timer1->deliverDueTicks();
    QCOMPARE(clock.big(), u"9:58"_s);
    fakeNowNs = resumedAt + second;
    clock->Timer1->deliverDueTicks();
    QCOMPARE(clock.big(), u"9:57"_s);
    // The count covers the ticks since the last resume; over the whole test the display has moved
    // by three.
    QCOMPARE(clock->Timer1->ticksDelivered(), 1);
}

// Each row gives the raw text, the text kept, the refusal and the addition to the status line. A
// refused message has an empty kept text, since the clock had none before.
void tst_Remote::messageInTheStatus_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("shown");   // the message kept, on one line
    QTest::addColumn<QString>("refusal"); // empty: taken
    QTest::addColumn<QString>("inLine");  // what --status adds to its line

    // Six characters repeated ten times make exactly the 60 allowed.
    const QString sixty = QString(u"あと1分です"_s).repeated(10);
    // 60 characters but 120 UTF-16 units, so a limit measured with QString::size() would wrongly
    // refuse it.
    const QString bells = QString(u"🔔"_s).repeated(60); // two UTF-16 units each
    const QString tooLong = u"a message is at most 60 characters; this one has 61"_s;
    QTest::newRow("none") << QString() << QString() << QString() << QString();
    QTest::newRow("a fixed one") << u"まとめてください"_s << u"まとめてください"_s << QString()
                                 << u" message=\"まとめてください\""_s;
    // The quotes and backslashes are escaped in the status line alone; the kept text has them as
    // given.
    QTest::newRow("quotes and backslashes")
        << uR"(say "5 min" \ now\)"_s << uR"(say "5 min" \ now\)"_s << QString()
        << uR"( message="say \"5 min\" \\ now\\")"_s;
    QTest::newRow("markup, as text") << u"<b>x</b> &amp; <script>"_s << u"<b>x</b> &amp; <script>"_s
                                     << QString() << u" message=\"<b>x</b> &amp; <script>\""_s;
    QTest::newRow("a line break") << u"あと\n1分です"_s << u"あと 1分です"_s << QString()
                                  << u" message=\"あと 1分です\""_s;
    // CR LF becomes one space and not two. The tab and the paragraph separator become one space
    // each.
    QTest::newRow("CR LF, a tab, a paragraph separator")
        << u"a\r\nb\tc\u2029d"_s << u"a b c d"_s << QString() << u" message=\"a b c d\""_s;
    QTest::newRow("other control characters dropped")
        << u"時\u0007間\u001bで\u007fす\u0000"_s << u"時間です"_s << QString() << u" message=\"時間です\""_s;
    QTest::newRow("bidirectional controls dropped, which would reverse it")
        << u"\u202e\u5834\u4f1a\u202c \u2067abc\u2069 \u202a\u202b\u202d\u2066\u2068x"_s << u"場会 abc x"_s
        << QString() << u" message=\"場会 abc x\""_s;
    // One control, 59 letters and another control make 61 as given, but the limit applies to the
    // 59 that remain once the controls are dropped.
    QTest::newRow("61 characters of which bidirectional controls: taken")
        << QString(u"\u202e"_s) + QString(59, u'x') + u"\u202c"_s << QString(59, u'x') << QString()
        << u" message=\"%1\""_s.arg(QString(59, u'x'));
    QTest::newRow("white space around") << u" \n\u3000まとめて ください\t "_s << u"まとめて ください"_s
                                        << QString() << u" message=\"まとめて ください\""_s;
    QTest::newRow("only white space: none") << u" \r\n\t"_s << QString() << QString() << QString();
    QTest::newRow("60 characters") << sixty << sixty << QString() << u" message=\"%1\""_s.arg(sixty);
    QTest::newRow("60 characters beyond 16 bits")
        << bells << bells << QString() << u" message=\"%1\""_s.arg(bells);
    QTest::newRow("61 characters") << sixty + u'!' << QString() << tooLong << QString();
    QTest::newRow("61 beyond 16 bits") << bells + u"🔔"_s << QString() << tooLong << QString();
    // 64 characters as given. White space at the ends goes before the count is taken, so the
    // message is accepted.
    QTest::newRow("60 characters and white space around")
        << u"\n "_s + sixty + u"  "_s << sixty << QString() << u" message=\"%1\""_s.arg(sixty);
}

// What the door keeps of a message, and how the status, its JSON and the
// bus's properties carry it; the main window shows none of it.
void tst_Remote::messageInTheStatus()
{
    QFETCH(QString, given);
    QFETCH(QString, shown);
    QFETCH(QString, refusal);
    QFETCH(QString, inLine);
    ClockFixture clock;
    ClockRemote remote(*clock);
    // The line and picture from before the message serve as the baseline: the line may grow by
    // inLine and nothing else, and the picture may not change.
    const QString lineBefore = remote.status().line();
    const QStringList was = picture(*clock);
    int changes = 0;
    connect(clock.form.get(), &TForm1::changed, this, [&] { ++changes; });

    QCOMPARE(remote.setMessage(given).value_or(QString()), refusal);
    const desktop::ClockStatus status = remote.status();
    QCOMPARE(status.message, shown);
    // No change is signalled when the kept text is empty, whether the message was refused or came
    // to nothing, since the clock had no message to begin with.
    QCOMPARE(changes, shown.isEmpty() ? 0 : 1);
    QCOMPARE(picture(*clock), was);
    QCOMPARE(status.line(), lineBefore + inLine);
    const QJsonObject json = QJsonDocument::fromJson(status.json()).object();
    // The JSON leaves the key out when there is no message, while the bus properties below carry
    // Message even when it is empty.
    QCOMPARE(json.contains(u"message"_s), !shown.isEmpty());
    QCOMPARE(json.value(u"message"_s).toString(), shown);
    const QVariantMap properties = desktop::propertiesOf(status);
    QCOMPARE(properties.value(u"Message"_s), QVariant(shown));
    QCOMPARE(desktop::statusFromProperties(properties), std::optional(status));
    // A listener that knew the clock without it hears of it as a change.
    desktop::ClockStatus before = status;
    // Stands for the status a listener held before the message came. The difference must name
    // Message alone, and applying it to the old status must give the new one.
    before.message.clear();
    const QVariantMap changed = desktop::changedProperties(before, status);
    const QVariantMap expected = shown.isEmpty() ? QVariantMap() : QVariantMap{{u"Message"_s, shown}};
    QCOMPARE(changed, expected);
    QCOMPARE(desktop::withChanges(before, changed), status);
}

// A message stays through the talk's starts, pauses and overtime until it
// is cleared, or until a reset ends the talk; the one change a reset makes
// carries both. The same text again is no change.
void tst_Remote::messageStaysUntilClearedOrReset()
{
    ClockFixture clock;
    ClockRemote remote(*clock);
    QStringList heard; // the state and message each change leaves
    // Reads the state and the message at the moment of the signal. If a reset changed them in two
    // steps, it would show up as an extra entry in the list.
    connect(clock.form.get(), &TForm1::changed, this, [&] {
        heard << clock->timerState + u' ' + remote.status().message;
    });
    clock.setTalk(3);
    // Drops whatever the stepping of the talk reported, so the list starts with the message.
    heard.clear();

    QCOMPARE(remote.setMessage(u"あと1分です"_s), std::nullopt);
    clock.pressStart();
    clock.ticks(2);
    clock.pressStart(); // paused
    clock.pressStart();
    clock.ticks(2); // into overtime
    QCOMPARE(remote.setMessage(u"あと1分です"_s), std::nullopt);
    QCOMPARE(remote.setMessage(u"時間です"_s), std::nullopt);
    ClockFixture::click(clock->Button2);
    // In order: the message set, the start, two ticks, the pause, the resume, the third tick,
    // which ends the 3 seconds, one tick beyond, the new message and the reset. Setting the same
    // text again adds no entry.
    QCOMPARE(heard, (QStringList{u"start あと1分です"_s, u"valid あと1分です"_s, u"valid あと1分です"_s,
                                 u"valid あと1分です"_s, u"validStop あと1分です"_s, u"valid あと1分です"_s,
                                 u"over あと1分です"_s, u"over あと1分です"_s, u"over 時間です"_s,
                                 u"start "_s}));

    // At the start, a reset ends no talk, and leaves the message; "" clears it.
    heard.clear();
    const QString next = u"次の講演の準備をお願いします"_s;
    QCOMPARE(remote.setMessage(next), std::nullopt);
    ClockFixture::click(clock->Button2);
    QCOMPARE(remote.setMessage(QString()), std::nullopt);
    QCOMPARE(remote.setMessage(QString()), std::nullopt);
    // Three entries for four calls: the message, the reset, which is still reported although it
    // changes neither part, and the clearing. The second clearing finds no message and stays
    // silent.
    QCOMPARE(heard, (QStringList{u"start "_s + next, u"start "_s + next, u"start "_s}));

    // A reset asked of the door is the click, and clears it as well.
    QCOMPARE(remote.activate(Action::Toggle), std::nullopt);
    QCOMPARE(remote.setMessage(u"まとめてください"_s), std::nullopt);
    QCOMPARE(remote.activate(Action::Reset), std::nullopt);
    QCOMPARE(remote.status().message, QString());
}

// Stepping the programme at the start is no reset: the message stays. The
// reset that ends a talk of the programme clears it, as it sets up the next.
void tst_Remote::messageStaysAsTheProgrammeSteps()
{
    ClockFixture clock;
    programme::Talks talks(3);
    // Three talks with lengths 4, 5 and 6, each with its first bell on at 2 and its second off.
    for (int i = 0; i < 3; ++i)
        talks[std::size_t(i)] = {u"Talk %1"_s.arg(i + 1), 4 + i, {true, 2}, {false, 0}};
    programme::install(*clock, talks, std::nullopt);
    ClockRemote remote(*clock);
    QCOMPARE(remote.setMessage(u"まもなく開始します"_s), std::nullopt);
    // Moves from Talk 1 to Talk 2 with no talk started.
    QCOMPARE(remote.activate(Action::Next), std::nullopt);
    QCOMPARE(remote.status().title, u"Talk 2"_s);
    QCOMPARE(remote.status().message, u"まもなく開始します"_s);
    clock.pressStart();
    clock.ticks(1);
    ClockFixture::click(clock->Button2);
    // Taken once, so the title and the message checked below belong to the same moment. The reset
    // after one tick has ended Talk 2 and moved on to Talk 3.
    const desktop::ClockStatus status = remote.status();
    QCOMPARE(status.title, u"Talk 3"_s);
    QCOMPARE(status.message, QString());
}

// Positive seconds are late and negative ones early. An optional without a value means nothing is
// known, which is kept apart from 0, on time.
void tst_Remote::behindInTheStatus_data()
{
    QTest::addColumn<std::optional<std::int32_t>>("behind");
    QTest::addColumn<QString>("words");  // as the chair's page shows them
    QTest::addColumn<QString>("inLine"); // what --status adds to its line

    QTest::newRow("none: no planned start") << std::optional<std::int32_t>() << QString() << QString();
    QTest::newRow("on time") << std::optional<std::int32_t>(0) << u"定刻"_s << u" behind=0"_s;
    QTest::newRow("a second late") << std::optional<std::int32_t>(1) << u"1秒遅れ"_s << u" behind=1"_s;
    QTest::newRow("seconds only") << std::optional<std::int32_t>(45) << u"45秒遅れ"_s << u" behind=45"_s;
    QTest::newRow("a whole minute: no 0秒") << std::optional<std::int32_t>(60) << u"1分遅れ"_s << u" behind=60"_s;
    QTest::newRow("minutes and seconds") << std::optional<std::int32_t>(200) << u"3分20秒遅れ"_s << u" behind=200"_s;
    // 3725 seconds are 62 minutes and 5 seconds; the minutes run past 60 and are not turned into
    // hours.
    QTest::newRow("over an hour, in minutes as the clock counts")
        << std::optional<std::int32_t>(3725) << u"62分5秒遅れ"_s << u" behind=3725"_s;
    QTest::newRow("a second early") << std::optional<std::int32_t>(-1) << u"1秒早い"_s << u" behind=-1"_s;
    QTest::newRow("seconds early") << std::optional<std::int32_t>(-45) << u"45秒早い"_s << u" behind=-45"_s;
    QTest::newRow("a minute early") << std::optional<std::int32_t>(-60) << u"1分早い"_s << u" behind=-60"_s;
    QTest::newRow("minutes and seconds early")
        << std::optional<std::int32_t>(-200) << u"3分20秒早い"_s << u" behind=-200"_s;
    // The magnitude, 2147483648, is one more than an int32 can hold, so negating the value in 32
    // bits would overflow. It comes to 35791394 minutes and 8 seconds.
    QTest::newRow("as early as an int32 goes")
        << std::optional<std::int32_t>(std::numeric_limits<std::int32_t>::min()) << u"35791394分8秒早い"_s
        << u" behind=-2147483648"_s;
}

// How far the room runs behind: the status's line ends with it, after every
// other field; the JSON has it as a number, the words say it; and the bus
// carries it as Behind beside BehindKnown, so that 0 (定刻) is not taken
// for none, however a listener hears of it.
void tst_Remote::behindInTheStatus()
{
    QFETCH(std::optional<std::int32_t>, behind);
    QFETCH(QString, words);
    QFETCH(QString, inLine);
    // Filled in by hand, without a clock, so the test covers the status type and its conversions
    // alone. The copy below differs from it in behind and in nothing else.
    desktop::ClockStatus without;
    without.state = u"start"_s;
    without.display = u"15:00"_s;
    without.talk = 900;
    without.title = u"Ada"_s;
    without.message = u"まもなく開始します"_s;
    desktop::ClockStatus status = without;
    status.behind = behind;

    QCOMPARE(status.line(), without.line() + inLine);
    QVERIFY(status.line().startsWith(u"state=start display=15:00 talk=15:00 bell1=off bell2=off title=\"Ada\" message="_s));
    const QJsonObject json = QJsonDocument::fromJson(status.json()).object();
    QCOMPARE(json.contains(u"behind"_s), behind.has_value());
    if (behind) {
        QCOMPARE(json.value(u"behind"_s).toInteger(), qint64(*behind));
        QCOMPARE(desktop::behindWords(*behind), words);
    }
    // With the key taken out, the JSON must equal that of the status without it, so adding behind
    // disturbs no other field.
    QJsonObject jsonWithout = json;
    jsonWithout.remove(u"behind"_s);
    QCOMPARE(jsonWithout, QJsonDocument::fromJson(without.json()).object());

    const QVariantMap properties = desktop::propertiesOf(status);
    // Without a value Behind is sent as 0, the same as on time, and BehindKnown tells the two
    // apart.
    QCOMPARE(properties.value(u"Behind"_s), QVariant(int(behind.value_or(0))));
    QCOMPARE(properties.value(u"BehindKnown"_s), QVariant(behind.has_value()));
    QCOMPARE(desktop::statusFromProperties(properties), std::optional(status));
    // Heard as changes from none, from on time and from 200 s late, and back.
    for (const std::optional<std::int32_t> was : {std::optional<std::int32_t>(), std::optional<std::int32_t>(0),
                                                   std::optional<std::int32_t>(200)}) {
        desktop::ClockStatus before = status;
        before.behind = was;
        const QVariantMap changed = desktop::changedProperties(before, status);
        // Comparing the optionals keeps none and 0 apart. Going from none to 0 leaves Behind at 0
        // and changes only BehindKnown, yet it must still count as a change.
        QCOMPARE(changed.isEmpty(), was == behind);
        QCOMPARE(desktop::withChanges(before, changed), status);
        // The way back matters too: from a known value to none, the changes have to remove the
        // value and not leave a 0 behind.
        QCOMPARE(desktop::withChanges(status, desktop::changedProperties(status, before)), before);
    }
}

// Supplies main() with the application object that the widgets need. The moc file is included
// after it because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_MAIN(tst_Remote)
#include "tst_remote.moc"
