// A session's programme on the window: the first talk set up as it opens,
// the next at each リセット after a talk, next and previous while it shows
// スタート, and the titles on the speaker's display and in the status.
#include "clockfixture.h"
#include "launcher/programmefile.h"
#include "remote/remote.h"
#include "stage/stage.h"
#include "programme/behind.h"
#include "programme/programme.h"
#include "programme/session.h"

#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;
using desktop::Action;
using desktop::ClockRemote;

namespace {

// Three talks: bells in order, bells the other way round, and a discussion
// without bells.
const QByteArray session = "title,talk,bell1,bell2\n"
                           "Ada Lovelace,15,12,14\n"
                           "\"Invited: \"\"Engines\"\"\",30,28,25\n"
                           "Discussion,10,off,\n";

// Walks a clock through a programme of three talks and checks what the window, the status line and
// the speaker's display show after each move. The talks come from one CSV text read by the real
// parser; if it refuses the text, the run ends with the parser's reason. A test builds a fresh
// clock, installs the programme before the first step and then works the clock through drive(),
// which turns words into clicks, ticks or remote actions. stepping_data() pairs lists of such
// steps with the results that stepping() compares.
programme::Talks sessionTalks()
{
    QString why;
    const std::optional<programme::Talks> talks = programme::parseProgramme(session, u"session.csv"_s, &why);
    if (!talks)
        qFatal("%s", qPrintable(why));
    return *talks;
}

// A step of the chair's, as clicks, ticks or the actions; the refusal, if any.
QString drive(ClockFixture& clock, const QString& step)
{
    if (step == u"start" || step == u"pause" || step == u"resume") {
        clock.pressStart();
    } else if (step == u"reset") {
        ClockFixture::click(clock->Button2);
    } else if (step.startsWith(u"ticks ")) {
        // mid(6) drops the six characters of "ticks ". One tick is one second of the talk: two of
        // them bring 15:00 to 14:58.
        clock.ticks(step.mid(6).toInt());
    } else if (step == u"edit") {
        ClockFixture::click(clock->Button3);
    } else if (step == u"next" || step == u"previous") {
        // activate() gives a text when the action is refused and nothing when it is carried out;
        // nothing becomes the empty QString that the unrefused rows expect.
        return ClockRemote(*clock).activate(step == u"next" ? Action::Next : Action::Previous).value_or(QString());
    } else if (step == u"talk up") {
        ClockFixture::clickUp(clock->SpinButton1);
    } else {
        qFatal("no step %s", qPrintable(step));
    }
    return QString();
}

// The talk row as it reads: minutes and seconds.
QString talkRow(TForm1& form)
{
    // The row keeps the length that was set while the display counts down: two seconds into the
    // first talk it still reads 15:00.
    return form.Label1->Caption() + u':' + form.Label2->Caption();
}

// A session with planned starts, the first of them at its second talk, a
// talk carried on from it and a break before the last.
const QByteArray plannedSession = "title,talk,start\n"
                                  "Opening,5,\n"
                                  "Ada,15,9:05\n"
                                  "Babbage,15,\n"
                                  "Discussion,10,10:00\n";

programme::Talks talksOf(const QByteArray& file)
{
    QString why;
    const std::optional<programme::Talks> talks = programme::parseProgramme(file, u"session.csv"_s, &why);
    if (!talks)
        qFatal("%s", qPrintable(why));
    return *talks;
}

// The wall clock the programme reads, which the test moves on.
const QDate sessionDay(2025, 6, 1);
QDateTime wallClock;

QDateTime at(const char* time, int days = 0)
{
    return QDateTime(sessionDay.addDays(days), QTime::fromString(QString::fromLatin1(time), u"H:mm:ss.zzz"_s));
}

// The follow-up of how far the room runs behind, while it has one.
QTimer* behindFollowUp(TForm1& form)
{
    return form.findChild<QTimer*>(u"behindFollowUp"_s);
}

// As drive(), with the wall clock as well: "wait N" lets N seconds pass
// with the clock standing, "run N" ticks as N seconds pass.
QString driveOnTheWall(ClockFixture& clock, const QString& step)
{
    if (step.startsWith(u"wait ")) {
        wallClock = wallClock.addSecs(step.mid(5).toInt());
        return QString();
    }
    if (step.startsWith(u"run ")) {
        for (int i = 0; i < step.mid(4).toInt(); ++i) {
            wallClock = wallClock.addSecs(1);
            clock.ticks(1);
        }
        return QString();
    }
    return drive(clock, step);
}

const QString first = u"talk=15:00 bell1=12:00 bell2=14:00 title=\"Ada Lovelace\" next=\"Invited: \\\"Engines\\\"\""_s;
// The bells stand as the file gives them, 28:00 before 25:00, because they are put in order at the
// start and not at the setting up.
const QString second = u"talk=30:00 bell1=28:00 bell2=25:00 title=\"Invited: \\\"Engines\\\"\" next=\"Discussion\""_s;
const QString third = u"talk=10:00 bell1=off bell2=off title=\"Discussion\""_s;

} // namespace

class tst_Programme : public QObject {
    Q_OBJECT
private slots:
    void stepping_data();
    void stepping();
    void secondTalkRingsItsBells();
    void speakersDisplay();
    void eachTalkInItsLanguage();
    void behindComputed_data();
    void behindComputed();
    void behindThroughTheSession_data();
    void behindThroughTheSession();
    void behindFollowedOnTheSecond();
    void nothingRunsWithoutStarts();
};

void tst_Programme::stepping_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("line");    // the status at the end
    QTest::addColumn<QString>("talkRow"); // the talk length row of the window
    QTest::addColumn<QString>("refusal"); // of the last step

    // Each list plays one talk and ends in the reset that moves the programme on, so lists can be
    // joined: talkOne + talkTwo leaves the third talk set up.
    const QStringList talkOne{u"start"_s, u"ticks 5"_s, u"pause"_s, u"reset"_s};
    const QStringList talkTwo{u"start"_s, u"ticks 3"_s, u"reset"_s};
    // 700 ticks take the ten-minute talk, 600 seconds, 100 seconds into overtime before the pause.
    const QStringList talkThree{u"start"_s, u"ticks 700"_s, u"pause"_s, u"reset"_s};
    const QString underWay = u"a talk is under way; the programme stays where it is"_s;

    QTest::newRow("the window opens with the first talk")
        << QStringList() << u"state=start display=15:00 "_s + first << u"15:00"_s << QString();
    QTest::newRow("a reset after a paused talk sets up the next")
        << talkOne << u"state=start display=30:00 "_s + second << u"30:00"_s << QString();
    QTest::newRow("a reset while it runs does too")
        << QStringList{u"start"_s, u"ticks 3"_s, u"reset"_s} << u"state=start display=30:00 "_s + second
        << u"30:00"_s << QString();
    // The second reset finds a clock that has not been started since the first, so it sets up the
    // same talk again instead of skipping to the discussion.
    QTest::newRow("a second reset keeps the next talk")
        << talkOne + QStringList{u"reset"_s} << u"state=start display=30:00 "_s + second << u"30:00"_s << QString();
    QTest::newRow("a reset after stepping the talk by hand sets it up again")
        << talkOne + QStringList{u"talk up"_s, u"talk up"_s, u"reset"_s} << u"state=start display=30:00 "_s + second
        << u"30:00"_s << QString();
    QTest::newRow("the last talk, without bells")
        << talkOne + talkTwo << u"state=start display=10:00 "_s + third << u"10:00"_s << QString();
    // As without a programme: the length of the last start, no titles.
    QTest::newRow("after the last talk a reset is as without a programme")
        << talkOne + talkTwo + talkThree << u"state=start display=10:00 talk=10:00 bell1=off bell2=off"_s
        << u"10:00"_s << QString();
    QTest::newRow("and stays so")
        << talkOne + talkTwo + talkThree + QStringList{u"start"_s, u"ticks 2"_s, u"reset"_s}
        << u"state=start display=10:00 talk=10:00 bell1=off bell2=off"_s << u"10:00"_s << QString();

    QTest::newRow("next") << QStringList{u"next"_s} << u"state=start display=30:00 "_s + second << u"30:00"_s
                          << QString();
    QTest::newRow("next, then previous") << QStringList{u"next"_s, u"previous"_s}
                                         << u"state=start display=15:00 "_s + first << u"15:00"_s << QString();
    // The reset has already set up the second talk, so next goes on to the third: both ways of
    // moving share one position.
    QTest::newRow("next after a reset") << talkOne + QStringList{u"next"_s} << u"state=start display=10:00 "_s + third
                                        << u"10:00"_s << QString();
    // The steps lead to the second talk, the third and then the end. The third talk's 10:00 stays
    // on the clock although it was not started; its titles go.
    QTest::newRow("next past the last talk ends the programme")
        << QStringList{u"next"_s, u"next"_s, u"next"_s} << u"state=start display=10:00 talk=10:00 bell1=off bell2=off"_s
        << u"10:00"_s << QString();
    QTest::newRow("previous after the end goes back to the last talk")
        << talkOne + talkTwo + talkThree + QStringList{u"previous"_s} << u"state=start display=10:00 "_s + third
        << u"10:00"_s << QString();
    QTest::newRow("previous at the first talk is refused")
        << QStringList{u"previous"_s} << u"state=start display=15:00 "_s + first << u"15:00"_s
        << u"this is the programme's first talk; there is none before it"_s;
    QTest::newRow("next at the end is refused")
        << QStringList{u"next"_s, u"next"_s, u"next"_s, u"next"_s}
        << u"state=start display=10:00 talk=10:00 bell1=off bell2=off"_s << u"10:00"_s
        << u"the programme is over; there is no next talk"_s;
    QTest::newRow("next during a talk is refused")
        << QStringList{u"start"_s, u"ticks 2"_s, u"next"_s} << u"state=valid display=14:58 "_s + first << u"15:00"_s
        << underWay;
    // No tick passes before the pause, so the display still reads 30:00, yet a started talk counts
    // as under way. replace() changes a copy, as other rows use second too.
    QTest::newRow("previous while paused is refused")
        << talkOne + QStringList{u"start"_s, u"pause"_s, u"previous"_s}
        << u"state=validStop display=30:00 "_s + QString(second).replace(u"bell1=28:00 bell2=25:00"_s, u"bell1=25:00 bell2=28:00"_s) // put in order at the start
        << u"30:00"_s << underWay;
    // 900 ticks use up the fifteen minutes and the 901st makes 0:01 of overtime, in which the
    // programme is still held.
    QTest::newRow("next while paused in overtime is refused")
        << QStringList{u"start"_s, u"ticks 901"_s, u"pause"_s, u"next"_s}
        << u"state=overStop display=0:01 "_s + first << u"15:00"_s << underWay;
}

void tst_Programme::stepping()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, line);
    QFETCH(QString, talkRow);
    QFETCH(QString, refusal);

    ClockFixture clock;
    programme::install(*clock, sessionTalks(), std::nullopt);
    QString refused;
    // Each step overwrites refused, so the last step's refusal is the one compared; an earlier one
    // would show just through the status.
    for (const QString& step : steps)
        refused = drive(clock, step);
    QCOMPARE(refused, refusal);
    QCOMPARE(ClockRemote(*clock).status().line(), line);
    // The :: reaches the helper function, which the local variable of the same name, declared by
    // QFETCH, hides here.
    QCOMPARE(::talkRow(*clock), talkRow);
}

// The next talk is the clock's as if set by hand: the bells given the other
// way round are put in order at its start and ring at their times.
void tst_Programme::secondTalkRingsItsBells()
{
    ClockFixture clock;
    programme::install(*clock, sessionTalks(), std::nullopt);
    // 900 ticks bring the first talk to zero, the reset sets up the second, and the last step
    // starts it and so orders its bells.
    for (const QString& step : {u"start"_s, u"ticks 900"_s, u"pause"_s, u"reset"_s, u"start"_s})
        drive(clock, step);
    QCOMPARE(clock->bell1Time, 25 * 60);
    QCOMPARE(clock->bell2Time, 28 * 60);
    // The first talk has rung its own bells by now, so the count goes on from here.
    const int before = clock.beeps;
    clock.ticks(25 * 60);
    QCOMPARE(clock.beeps, before + 1);
    QCOMPARE(clock->Label17->fontColor(), clLime);
    // 1500 + 180 ticks reach the second bell at 1680 seconds; 120 more make the full 1800, where
    // the state turns to over.
    clock.ticks(3 * 60);
    QCOMPARE(clock.beeps, before + 2);
    QCOMPARE(clock->Label17->fontColor(), clYellow);
    clock.ticks(2 * 60);
    QCOMPARE(clock->timerState, u"over"_s);
}

// Small, above the heading, and clear of the digits, which keep their size.
void tst_Programme::speakersDisplay()
{
    // A clock without a programme gives the measure: its stage has no titles label, and its digits
    // at 1280 x 720 are the size to match.
    ClockFixture plain;
    Stage* plainStage = installStage(plain.form.get());
    plainStage->open();
    QVERIFY(QTest::qWaitForWindowExposed(plainStage->window()));
    plainStage->window()->resize(1280, 720);
    QVERIFY(!plainStage->window()->titles());

    ClockFixture clock;
    programme::install(*clock, sessionTalks(), std::nullopt);
    Stage* stage = installStage(clock.form.get());
    stage->open();
    StageWindow* window = stage->window();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    window->resize(1280, 720);
    // The window system may apply the resize later; positions read before the new width arrives
    // could be those of the old layout.
    QTRY_COMPARE(window->width(), 1280);
    QVERIFY(window->titles());
    QCOMPARE(window->titles()->Caption(), u"Ada Lovelace　　次：Invited: \"Engines\""_s);
    QVERIFY(window->titles()->isVisible());
    QVERIFY(window->titles()->geometry().bottom() < window->heading()->geometry().top());
    QVERIFY(!window->titles()->geometry().intersects(window->digitLine()));
    QVERIFY(window->titles()->font().pixelSize() < window->heading()->font().pixelSize());
    QCOMPARE(window->digitPixelSize(), plainStage->window()->digitPixelSize());

    // No tick is needed between start and reset: a talk that was started at all is left behind by
    // the reset.
    for (const QString& step : {u"start"_s, u"pause"_s, u"reset"_s})
        drive(clock, step);
    QCOMPARE(window->titles()->Caption(), u"Invited: \"Engines\"　　次：Discussion"_s);
    // The last talk has no next, so its title stands alone; one step further the programme is over
    // and the label, which still exists, is hidden.
    drive(clock, u"next"_s);
    QCOMPARE(window->titles()->Caption(), u"Discussion"_s);
    drive(clock, u"next"_s);
    QVERIFY(!window->titles()->isVisible());

    // A title longer than the line ends in an ellipsis and is read whole.
    ClockFixture longTitle;
    programme::Talks talks{{QString(300, u'長'), 600, {false, 0}, {false, 0}}};
    programme::install(*longTitle, talks, std::nullopt);
    Stage* longStage = installStage(longTitle.form.get());
    longStage->open();
    QVERIFY(QTest::qWaitForWindowExposed(longStage->window()));
    const TLabel* titles = longStage->window()->titles();
    QVERIFY(titles->Caption().endsWith(u"…"_s));
    // The shortened caption must fit with its ellipsis, measured in the label's own font; the
    // accessible name keeps all 300 characters.
    QVERIFY(QFontMetricsF(titles->font()).horizontalAdvance(titles->Caption()) <= titles->width());
    QCOMPARE(titles->accessibleName(), QString(300, u'長'));
}

// Each talk in the language the file gives it, else --language's, and the
// clock after the programme in --language's; the display's titles in
// each. The status, line and JSON, is what the same session without
// languages gives.
void tst_Programme::eachTalkInItsLanguage()
{
    const QByteArray withLanguages = "title,talk,language\nAda,15,en\nBabbage,20,\nCobb,10,ja\n";
    ClockFixture clock;
    programme::install(*clock, talksOf(withLanguages), std::nullopt, u"en"_s);
    Stage* stage = installStage(clock.form.get());
    stage->open();
    QVERIFY(QTest::qWaitForWindowExposed(stage->window()));
    ClockFixture inJapanese;
    programme::install(*inJapanese, talksOf("title,talk\nAda,15\nBabbage,20\nCobb,10\n"), std::nullopt);

    const auto language = [&] { return desktop::sessionNotes(*clock).language; };
    const auto sameStatus = [&] {
        const desktop::ClockStatus status = ClockRemote(*clock).status();
        const desktop::ClockStatus japanese = ClockRemote(*inJapanese).status();
        return status.line() == japanese.line() && status.json() == japanese.json();
    };
    struct Step {
        QString step, language, titles;
    };
    const Step steps[] = {
        {QString(), u"en"_s, u"Ada    Next: Babbage"_s},
        {u"start"_s, u"en"_s, u"Ada    Next: Babbage"_s},
        {u"reset"_s, u"en"_s, u"Babbage    Next: Cobb"_s},
        {u"next"_s, u"ja"_s, u"Cobb"_s},
        {u"previous"_s, u"en"_s, u"Babbage    Next: Cobb"_s},
        {u"next"_s, u"ja"_s, u"Cobb"_s},
        {u"start"_s, u"ja"_s, u"Cobb"_s},
        {u"reset"_s, u"en"_s, QString()}, // the programme over
    };
    for (const Step& step : steps) {
        if (!step.step.isEmpty()) {
            QCOMPARE(drive(clock, step.step), QString());
            QCOMPARE(drive(inJapanese, step.step), QString());
        }
        QCOMPARE(language(), step.language);
        QCOMPARE(stage->window()->titles()->isVisible() ? stage->window()->titles()->Caption() : QString(), step.titles);
        QVERIFY2(sameStatus(), qPrintable(ClockRemote(*clock).status().line()));
    }
}

void tst_Programme::behindComputed_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QDateTime>("started"); // invalid: set up, not started
    QTest::addColumn<int>("length");        // the clock's, once started
    QTest::addColumn<qint64>("pausedMs");   // so far, the one under way included
    QTest::addColumn<int>("behind");

    // Planned from 10:00 for 20 minutes, to end at 10:20.
    const QDateTime notStarted;
    QTest::newRow("set up, early") << at("9:58:30.000") << notStarted << 0 << qint64(0) << -90;
    QTest::newRow("set up, on time") << at("10:00:00.000") << notStarted << 0 << qint64(0) << 0;
    QTest::newRow("set up, on time for the whole first second") << at("10:00:00.999") << notStarted << 0 << qint64(0) << 0;
    QTest::newRow("set up, a moment early is a second early") << at("9:59:59.900") << notStarted << 0 << qint64(0) << -1;
    QTest::newRow("set up, late") << at("10:03:20.000") << notStarted << 0 << qint64(0) << 200;
    QTest::newRow("under way, started late: as late as it started")
        << at("10:10:00.000") << at("10:03:20.000") << 1200 << qint64(0) << 200;
    QTest::newRow("under way, started early") << at("10:05:00.000") << at("9:59:00.000") << 1200 << qint64(0) << -60;
    QTest::newRow("under way, late but shortened by hand to end on time")
        << at("10:06:00.000") << at("10:05:00.000") << 900 << qint64(0) << 0;
    QTest::newRow("paused: the pause counts") << at("10:10:00.000") << at("10:00:00.000") << 1200 << qint64(90'000) << 90;
    QTest::newRow("started early and paused: the pause eats the lead")
        << at("10:10:00.000") << at("9:58:00.000") << 1200 << qint64(150'500) << 30;
    QTest::newRow("overtime, started on time: how far now is past the planned end")
        << at("10:25:00.000") << at("10:00:00.000") << 1200 << qint64(0) << 300;
    QTest::newRow("overtime, started late: as far as now is past the planned end")
        << at("10:30:00.000") << at("10:03:00.000") << 1200 << qint64(0) << 600;
    QTest::newRow("overtime, started early: early no more once now is past the planned end")
        << at("10:21:00.000") << at("9:55:00.000") << 1200 << qint64(0) << 60;
    QTest::newRow("overtime, started early, before the planned end: still early")
        << at("10:17:00.000") << at("9:55:00.000") << 1200 << qint64(0) << -180;
    QTest::newRow("overtime, paused: now still counts")
        << at("10:30:00.000") << at("10:00:00.000") << 1200 << qint64(60'000) << 600;
    QTest::newRow("set up, still waited for the next day") << at("0:10:00.000", 1) << notStarted << 0 << qint64(0) << 51000;
}

// How far the room runs behind, from the planned start and length and the
// wall clock's times of the talk as it goes.
void tst_Programme::behindComputed()
{
    QFETCH(QDateTime, now);
    QFETCH(QDateTime, started);
    QFETCH(int, length);
    QFETCH(qint64, pausedMs);
    QFETCH(int, behind);
    std::optional<programme::TalkGoing> going;
    if (started.isValid())
        going = programme::TalkGoing{started, length, pausedMs};
    QCOMPARE(programme::behindSeconds(at("10:00:00.000"), 1200, going, now), behind);
}

void tst_Programme::behindThroughTheSession_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("plannedStart"); // of the talk set up or under way, "" for none
    QTest::addColumn<std::optional<std::int32_t>>("behind");
    QTest::addColumn<bool>("followedUp");      // the follow-up timer runs

    const auto none = std::optional<std::int32_t>();
    const auto seconds = [](std::int32_t s) { return std::optional(s); };
    const QStringList adaLate{u"next"_s, u"wait 500"_s, u"start"_s, u"run 60"_s};
    const QStringList adaOvertime{u"next"_s, u"wait 300"_s, u"start"_s, u"run 960"_s};
    // The session's day begins at 9:00, five minutes before Ada's planned start.
    QTest::newRow("a talk before the first start has none") << QStringList() << QString() << none << false;
    QTest::newRow("the first start, set up early") << QStringList{u"next"_s} << u"09:05"_s << seconds(-300) << true;
    QTest::newRow("set up and late") << QStringList{u"next"_s, u"wait 500"_s} << u"09:05"_s << seconds(200) << true;
    QTest::newRow("the talk before it run through: on time")
        << QStringList{u"start"_s, u"run 300"_s, u"reset"_s} << u"09:05"_s << seconds(0) << true;
    QTest::newRow("running: as late as it started, with the clock counting") << adaLate << u"09:05"_s << seconds(200)
                                                                              << false;
    QTest::newRow("paused: the pause counts") << adaLate + QStringList{u"pause"_s, u"wait 30"_s} << u"09:05"_s
                                              << seconds(230) << true;
    QTest::newRow("resumed: the pause stays counted")
        << adaLate + QStringList{u"pause"_s, u"wait 30"_s, u"resume"_s, u"run 10"_s} << u"09:05"_s << seconds(230)
        << false;
    QTest::newRow("a second pause adds to the first")
        << adaLate + QStringList{u"pause"_s, u"wait 30"_s, u"resume"_s, u"run 10"_s, u"pause"_s, u"wait 15"_s}
        << u"09:05"_s << seconds(245) << true;
    QTest::newRow("overtime: how far now is past the planned end") << adaOvertime << u"09:05"_s << seconds(60) << false;
    QTest::newRow("overtime, paused: more each second")
        << adaOvertime + QStringList{u"pause"_s, u"wait 40"_s} << u"09:05"_s << seconds(100) << true;
    QTest::newRow("the next talk, planned as the one before was to end, set up")
        << QStringList{u"next"_s, u"wait 300"_s, u"start"_s, u"run 900"_s, u"reset"_s} << u"09:20"_s << seconds(0)
        << true;
    QTest::newRow("the next talk after an overrun") << adaOvertime + QStringList{u"reset"_s} << u"09:20"_s
                                                    << seconds(60) << true;
    QTest::newRow("a start of its own after a break") << QStringList{u"next"_s, u"next"_s, u"next"_s} << u"10:00"_s
                                                      << seconds(-3600) << true;
    QTest::newRow("after the last talk: none") << QStringList{u"next"_s, u"next"_s, u"next"_s, u"next"_s}
                                               << QString() << none << false;
    QTest::newRow("back to the talk before the first start: none") << QStringList{u"next"_s, u"previous"_s}
                                                                     << QString() << none << false;
}

// The programme follows how far the room runs behind by the wall clock, for
// the talk set up or under way; the status carries it, and the follow-up
// timer runs only while it changes with the clock standing.
void tst_Programme::behindThroughTheSession()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, plannedStart);
    QFETCH(std::optional<std::int32_t>, behind);
    QFETCH(bool, followedUp);

    ClockFixture clock;
    wallClock = at("9:00:00.000");
    new programme::Programme(*clock, talksOf(plannedSession), [] { return wallClock; });
    for (const QString& step : steps)
        QCOMPARE(driveOnTheWall(clock, step), QString());
    const desktop::ClockHooks* hooks = desktop::ClockHooks::find(*clock);
    QVERIFY(hooks && hooks->plannedStart);
    const std::optional<QDateTime> start = hooks->plannedStart();
    QCOMPARE(start ? start->toString(u"hh:mm"_s) : QString(), plannedStart);
    if (start)
        QCOMPARE(start->date(), sessionDay);
    QCOMPARE(ClockRemote(*clock).status().behind, behind);
    QVERIFY(behindFollowUp(*clock));
    QCOMPARE(behindFollowUp(*clock)->isActive(), followedUp);
}

// While the clock stands it is woken just after each whole second of how far
// the room runs behind, and has the status told again; once the clock
// counts, nothing wakes.
void tst_Programme::behindFollowedOnTheSecond()
{
    ClockFixture clock;
    wallClock = at("9:00:00.250");
    new programme::Programme(*clock, talksOf(plannedSession), [] { return wallClock; });
    desktop::ClockHooks& hooks = desktop::ClockHooks::of(*clock);
    int told = 0;
    connect(&hooks, &desktop::ClockHooks::statusChanged, this, [&] { ++told; });
    QTimer* followUp = behindFollowUp(*clock);
    drive(clock, u"next"_s);
    QCOMPARE(ClockRemote(*clock).status().behind, std::optional<std::int32_t>(-300));
    QVERIFY(followUp->isActive());
    QCOMPARE(followUp->interval(), 751); // the next second of 4:59.750 early, and a millisecond
    QCOMPARE(told, 0);

    wallClock = at("9:00:01.001");
    QVERIFY(QMetaObject::invokeMethod(followUp, "timeout"));
    QCOMPARE(told, 1);
    QCOMPARE(ClockRemote(*clock).status().behind, std::optional<std::int32_t>(-299));
    QVERIFY(followUp->isActive());
    QCOMPARE(followUp->interval(), 1000);

    // Started at 9:00:01.500 and paused ten seconds on: the pause's seconds
    // turn on its own phase.
    wallClock = at("9:00:01.500");
    drive(clock, u"start"_s);
    QVERIFY(!followUp->isActive());
    driveOnTheWall(clock, u"run 10"_s);
    drive(clock, u"pause"_s);
    QVERIFY(followUp->isActive());
    wallClock = at("9:00:11.800");
    // Its expected end 9:15:01.800 with the 0.3 s paused, 4:58.2 before the planned end.
    QCOMPARE(ClockRemote(*clock).status().behind, std::optional<std::int32_t>(-299));
    QVERIFY(QMetaObject::invokeMethod(followUp, "timeout"));
    QCOMPARE(told, 2);
    QCOMPARE(followUp->interval(), 201);
    drive(clock, u"resume"_s);
    QVERIFY(!followUp->isActive());
    QCOMPARE(told, 2);
}

// A programme without starts, and no programme: no behind in the status,
// and nothing wakes, whatever the clock does.
void tst_Programme::nothingRunsWithoutStarts()
{
    const QStringList steps{u"start"_s, u"ticks 5"_s, u"pause"_s, u"resume"_s, u"ticks 900"_s,
                            u"pause"_s, u"reset"_s, u"next"_s, u"previous"_s, u"next"_s,
                            u"next"_s, u"start"_s, u"pause"_s};
    ClockFixture clock;
    programme::install(*clock, sessionTalks(), std::nullopt);
    QTimer* followUp = behindFollowUp(*clock);
    QVERIFY(followUp);
    ClockFixture plain;
    QVERIFY(!followUp->isActive());
    for (const QString& step : steps) {
        drive(clock, step);
        drive(plain, step); // next and previous refused: no programme
        QVERIFY2(!followUp->isActive(), qPrintable(step));
        QCOMPARE(ClockRemote(*clock).status().behind, std::nullopt);
        QCOMPARE(ClockRemote(*plain).status().behind, std::nullopt);
        QVERIFY(!behindFollowUp(*plain));
        QVERIFY(!desktop::ClockHooks::find(*plain) || !desktop::ClockHooks::find(*plain)->behind);
    }
}

// The windows need the GUI application that QTEST_MAIN creates. The moc output follows because it
// needs the class defined above it.
QTEST_MAIN(tst_Programme)
#include "tst_programme.moc"
