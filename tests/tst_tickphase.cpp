// The tick timer's schedule, driven by a fake monotonic clock: tick n is due
// at enable + n x Interval however late the earlier ones were handled, the
// ticks missed while the event loop stalled all arrive, in order, and the
// wake-up armed after each handling waits for the next tick's due time only.
#include "toolkit/timer.h"

#include <QTest>
#include <vector>

namespace {

constexpr std::int64_t ms = 1'000'000;
constexpr std::int64_t second = 1000 * ms;
constexpr std::int64_t enabledAt = 5'000 * second; // far from zero on purpose

std::int64_t fakeNow = 0;
std::int64_t fakeClock()
{
    return fakeNow;
}

// A timer on the fake clock that records the tick number and the clock time
// of every tick it delivers.
struct RecordingTimer {
    RecordingTimer()
    {
        fakeNow = enabledAt;
        timer.setMonotonicClock(&fakeClock);
        timer.OnTimer = [this] {
            seenTicks.push_back(timer.ticksDelivered());
            seenAt.push_back(fakeNow);
            if (onTick)
                onTick();
        };
    }
    TTimer timer{nullptr};
    std::vector<std::int64_t> seenTicks;
    std::vector<std::int64_t> seenAt;
    std::function<void()> onTick;
};

std::vector<std::int64_t> oneTo(std::int64_t n)
{
    std::vector<std::int64_t> numbers;
    for (std::int64_t i = 1; i <= n; ++i)
        numbers.push_back(i);
    return numbers;
}

} // namespace

class TstTickPhase : public QObject {
    Q_OBJECT
private slots:
    void wakeUpsKeepThePhase_data();
    void wakeUpsKeepThePhase();
    void wakeUpArmedForTheNextTick_data();
    void wakeUpArmedForTheNextTick();
    void handlerStopsABurst_data();
    void handlerStopsABurst();
    void enabling_data();
    void enabling();
    void fireTickTakesTheNextTicksPlace();
};

// Each row wakes the timer at the given offsets from the enable (as its
// QTimer would, early, late or after a stall) and lists what must follow.
void TstTickPhase::wakeUpsKeepThePhase_data()
{
    QTest::addColumn<std::vector<std::int64_t>>("wakeUpsNs");
    QTest::addColumn<std::int64_t>("ticks");

    QTest::newRow("on time, three ticks") << std::vector<std::int64_t>{1 * second, 2 * second, 3 * second}
                                          << std::int64_t(3);
    QTest::newRow("woken a hair early: no tick yet") << std::vector<std::int64_t>{second - 1}
                                                     << std::int64_t(0);
    QTest::newRow("late wake-ups do not push the later ticks back")
        << std::vector<std::int64_t>{1 * second + 400 * ms, 2 * second + 1, 3 * second + 999 * ms}
        << std::int64_t(3);
    QTest::newRow("stall of four and a half seconds: four ticks at once")
        << std::vector<std::int64_t>{4 * second + 500 * ms} << std::int64_t(4);
    QTest::newRow("stall, then back on time")
        << std::vector<std::int64_t>{3 * second + 10 * ms, 4 * second, 5 * second} << std::int64_t(5);
    QTest::newRow("a whole talk late: every tick of an hour")
        << std::vector<std::int64_t>{3600 * second} << std::int64_t(3600);
}

void TstTickPhase::wakeUpsKeepThePhase()
{
    QFETCH(std::vector<std::int64_t>, wakeUpsNs);
    QFETCH(std::int64_t, ticks);

    RecordingTimer recording;
    recording.timer.setEnabled(true);
    QCOMPARE(recording.timer.enabledAtNs(), enabledAt);
    QCOMPARE(recording.timer.nextTickDueNs(), enabledAt + second);
    for (const std::int64_t offset : wakeUpsNs) {
        fakeNow = enabledAt + offset;
        recording.timer.deliverDueTicks();
    }

    QCOMPARE(recording.timer.ticksDelivered(), ticks);
    // Missed ticks come one by one, numbered in order, none twice.
    QCOMPARE(recording.seenTicks, oneTo(ticks));
    // The next tick stays on the grid of the enable, whatever came before.
    QCOMPARE(recording.timer.nextTickDueNs(), enabledAt + (ticks + 1) * second);
    // No tick is ever delivered before it is due.
    for (std::size_t i = 0; i < recording.seenAt.size(); ++i)
        QVERIFY2(recording.seenAt[i] >= enabledAt + std::int64_t(i + 1) * second,
                 qPrintable(QStringLiteral("tick %1 came early").arg(i + 1)));
}

// What the timer arms once it has handled a wake-up (or a tick fired by hand):
// a wait to the next tick's due time, counted from the end of the handling,
// so that a late wake-up does not push every later tick back by its lateness.
void TstTickPhase::wakeUpArmedForTheNextTick_data()
{
    QTest::addColumn<std::vector<std::int64_t>>("wakeUpsNs"); // from enabledAt
    QTest::addColumn<std::int64_t>("handlerNs");  // each tick's handler takes this long
    QTest::addColumn<std::int64_t>("firedAtNs");  // then a tick fired by hand; -1: none
    QTest::addColumn<int>("wakeUpMs");

    const std::vector<std::int64_t> none;
    QTest::newRow("just enabled: a whole interval") << none << std::int64_t(0) << std::int64_t(-1) << 1000;
    QTest::newRow("on time: a whole interval")
        << std::vector<std::int64_t>{1 * second} << std::int64_t(0) << std::int64_t(-1) << 1000;
    QTest::newRow("400 ms late: the 600 ms left")
        << std::vector<std::int64_t>{1 * second + 400 * ms} << std::int64_t(0) << std::int64_t(-1) << 600;
    QTest::newRow("late twice running: each to the grid, not to the last wake-up")
        << std::vector<std::int64_t>{1 * second + 400 * ms, 2 * second + 900 * ms} << std::int64_t(0)
        << std::int64_t(-1) << 100;
    QTest::newRow("3 ms early: no tick, and the 3 ms to it")
        << std::vector<std::int64_t>{second - 3 * ms} << std::int64_t(0) << std::int64_t(-1) << 3;
    // Rounded down, the wake-up would come before the tick and find it not due.
    QTest::newRow("1 ns early: rounded up to 1 ms, not 0")
        << std::vector<std::int64_t>{second - 1} << std::int64_t(0) << std::int64_t(-1) << 1;
    QTest::newRow("400.5 ms late: 599.5 ms rounded up to 600")
        << std::vector<std::int64_t>{1 * second + 400 * ms + 500'000} << std::int64_t(0)
        << std::int64_t(-1) << 600;
    QTest::newRow("stall of 4.5 s: four ticks, then 500 ms to the fifth")
        << std::vector<std::int64_t>{4 * second + 500 * ms} << std::int64_t(0) << std::int64_t(-1) << 500;
    QTest::newRow("stall ending on a due time: a whole interval")
        << std::vector<std::int64_t>{4 * second} << std::int64_t(0) << std::int64_t(-1) << 1000;
    QTest::newRow("handler takes 250 ms: counted from its end, 750")
        << std::vector<std::int64_t>{1 * second} << 250 * ms << std::int64_t(-1) << 750;
    QTest::newRow("fired by hand 300 ms in: 1700 ms to the tick after it")
        << none << std::int64_t(0) << 300 * ms << 1700;
    QTest::newRow("fired by hand after a late wake-up: to the tick after both")
        << std::vector<std::int64_t>{1 * second + 400 * ms} << std::int64_t(0) << 1 * second + 500 * ms
        << 1500;
}

void TstTickPhase::wakeUpArmedForTheNextTick()
{
    QFETCH(std::vector<std::int64_t>, wakeUpsNs);
    QFETCH(std::int64_t, handlerNs);
    QFETCH(std::int64_t, firedAtNs);
    QFETCH(int, wakeUpMs);

    RecordingTimer recording;
    recording.onTick = [&] { fakeNow += handlerNs; };
    recording.timer.setEnabled(true);
    for (const std::int64_t offset : wakeUpsNs) {
        fakeNow = enabledAt + offset;
        recording.timer.deliverDueTicks();
    }
    if (firedAtNs >= 0) {
        fakeNow = enabledAt + firedAtNs;
        QVERIFY(recording.timer.fireTick());
    }

    QCOMPARE(recording.timer.nextWakeUpMs(), wakeUpMs);
    // Woken as armed, the timer finds the next tick due, and no more than it.
    const std::int64_t due = recording.timer.ticksDelivered() + 1;
    fakeNow += std::int64_t(wakeUpMs) * ms;
    recording.timer.deliverDueTicks();
    QCOMPARE(recording.timer.ticksDelivered(), due);
}

// A tick handler may pause the clock in the middle of a burst of missed
// ticks (or pause and resume it); the rest of the burst must not follow.
void TstTickPhase::handlerStopsABurst_data()
{
    QTest::addColumn<bool>("reenable");
    QTest::addColumn<std::int64_t>("ticksDelivered");

    QTest::newRow("disabled at tick 2 of 5") << false << std::int64_t(2);
    QTest::newRow("disabled and enabled again at tick 2 of 5: fresh interval")
        << true << std::int64_t(0);
}

void TstTickPhase::handlerStopsABurst()
{
    QFETCH(bool, reenable);
    QFETCH(std::int64_t, ticksDelivered);

    RecordingTimer recording;
    recording.onTick = [&] {
        if (recording.timer.ticksDelivered() == 2) {
            recording.timer.setEnabled(false);
            if (reenable)
                recording.timer.setEnabled(true);
        }
    };
    recording.timer.setEnabled(true);
    fakeNow = enabledAt + 5 * second + 200 * ms;
    recording.timer.deliverDueTicks();

    QCOMPARE(recording.seenTicks, oneTo(2));
    QCOMPARE(recording.timer.Enabled(), reenable);
    QCOMPARE(recording.timer.ticksDelivered(), ticksDelivered);
    // Paused: no wake-up left armed; resumed: a whole interval from the resume.
    QCOMPARE(recording.timer.nextWakeUpMs(), reenable ? 1000 : -1);
    if (reenable) // counted afresh from the moment of the resume
        QCOMPARE(recording.timer.nextTickDueNs(), fakeNow + second);
}

// Enabling a disabled timer starts a fresh interval, disabling drops the part
// already run, and setting the value the timer has does nothing.
void TstTickPhase::enabling_data()
{
    QTest::addColumn<std::vector<int>>("steps"); // +1 enable, -1 disable, 0 wait 600 ms
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<std::int64_t>("nextDueOffsetNs"); // from enabledAt
    QTest::addColumn<std::int64_t>("ticks");           // after the clock reaches it

    QTest::newRow("enable: first tick one interval on")
        << std::vector<int>{+1} << true << 1 * second << std::int64_t(1);
    QTest::newRow("disable after 600 ms, enable again: a whole fresh interval")
        << std::vector<int>{+1, 0, -1, 0, +1} << true << 1200 * ms + second << std::int64_t(1);
    QTest::newRow("enable an enabled timer: phase kept")
        << std::vector<int>{+1, 0, +1} << true << 1 * second << std::int64_t(1);
    QTest::newRow("disabled part is dropped: no tick however long")
        << std::vector<int>{+1, 0, -1, 0, 0, 0} << false << std::int64_t(0) << std::int64_t(0);
    QTest::newRow("disable a disabled timer: still nothing")
        << std::vector<int>{-1, 0, -1} << false << std::int64_t(0) << std::int64_t(0);
}

void TstTickPhase::enabling()
{
    QFETCH(std::vector<int>, steps);
    QFETCH(bool, enabled);
    QFETCH(std::int64_t, nextDueOffsetNs);
    QFETCH(std::int64_t, ticks);

    RecordingTimer recording;
    for (const int step : steps) {
        if (step == 0)
            fakeNow += 600 * ms;
        else
            recording.timer.setEnabled(step > 0);
    }
    QCOMPARE(recording.timer.Enabled(), enabled);
    // A disabled timer keeps no wake-up; an enabled one waits from its enable.
    QCOMPARE(recording.timer.nextWakeUpMs(), enabled ? TTimer::Interval : -1);
    if (enabled)
        QCOMPARE(recording.timer.nextTickDueNs(), enabledAt + nextDueOffsetNs);

    // Let the clock run to that tick (or far beyond, for a disabled timer).
    fakeNow = enabled ? enabledAt + nextDueOffsetNs : fakeNow + 60 * second;
    recording.timer.deliverDueTicks();
    QCOMPARE(std::int64_t(recording.seenTicks.size()), ticks);
    QCOMPARE(recording.timer.fireTick(), enabled);
}

// Tests drive the clock with fireTick; a fired tick must count as the next
// scheduled one, so a real wake-up after it does not deliver it again.
void TstTickPhase::fireTickTakesTheNextTicksPlace()
{
    RecordingTimer recording;
    recording.timer.setEnabled(true);
    QVERIFY(recording.timer.fireTick());
    fakeNow = enabledAt + second;
    recording.timer.deliverDueTicks();
    QCOMPARE(recording.seenTicks, oneTo(1));
    QCOMPARE(recording.timer.nextTickDueNs(), enabledAt + 2 * second);
}

QTEST_GUILESS_MAIN(TstTickPhase)
#include "tst_tickphase.moc"
