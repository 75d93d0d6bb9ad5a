#pragma once
// Waiting for what a test started to be ready: a program, a server, a
// browser, a page, a window. A first run in a fresh clone starts everything
// at once on a machine whose caches are cold, so each stage waits on its own
// event, with a bound such a run meets many times over; the bound costs time
// only when something is really wrong, and a stage that overruns it fails
// saying which stage it was. Bounds that are the behaviour under test (a
// clock found lost within seconds, say) stay tight, and count from the event
// they are about, not from a start.
#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcess>
#include <QString>
#include <QTest>

namespace waiting {

// The bound for any one stage of getting ready.
constexpr int readyMs = 60'000;

// What a failure says of a stage that overran its bound: "<stage> within 60 s".
inline QString overran(const QString& stage, int ms = readyMs)
{
    return ms % 1000 ? QStringLiteral("%1 within %2 ms").arg(stage).arg(ms)
                     : QStringLiteral("%1 within %2 s").arg(stage).arg(ms / 1000);
}

// The next line a process prints, once printed; empty when it ends or has
// printed none within ms.
inline QByteArray lineFrom(QProcess& process, int ms = readyMs)
{
    const QDeadlineTimer deadline(ms);
    if (process.state() == QProcess::Starting)
        process.waitForStarted(int(deadline.remainingTime()));
    while (!process.canReadLine() && process.state() == QProcess::Running && !deadline.hasExpired())
        process.waitForReadyRead(int(deadline.remainingTime()));
    return process.readLine().trimmed();
}

// What a failure says of a stage that a process did not reach (a line
// printed, say): that it ended first, and how, or that it overran the bound.
inline QString notReached(const QProcess& process, const QString& stage, int ms = readyMs)
{
    if (process.state() != QProcess::NotRunning)
        return overran(stage, ms);
    if (process.error() == QProcess::FailedToStart)
        return stage + QStringLiteral(": it could not be started");
    if (process.exitStatus() == QProcess::CrashExit)
        return stage + QStringLiteral(" and ended by signal %1").arg(process.exitCode());
    return stage + QStringLiteral(" and ended with status %1").arg(process.exitCode());
}

} // namespace waiting

// Runs the event loop until condition holds; fails the test with "<stage>
// within 60 s" once ms (waiting::readyMs for KELNA_WAIT_FOR) have passed
// without it. The bound is wall-clock time, however long each look at the
// condition takes, and the failure comes as soon as it is overrun (QTRY_*
// waits twice as long again to say by how much).
#define KELNA_WAIT_FOR_WITHIN(condition, stage, ms)                                                         \
    QVERIFY2(QTest::qWaitFor([&]() -> bool { return bool(condition); }, ms),                                \
             qPrintable(waiting::overran(stage, ms)))
#define KELNA_WAIT_FOR(condition, stage) KELNA_WAIT_FOR_WITHIN(condition, stage, waiting::readyMs)

// The same for a value: waits until actual equals expected, and fails as
// QCOMPARE does, the stage named before.
#define KELNA_WAIT_COMPARE(actual, expected, stage)                                                         \
    do {                                                                                                    \
        if (!QTest::qWaitFor([&]() -> bool { return (actual) == (expected); }, waiting::readyMs))           \
            qWarning("%s", qPrintable(waiting::overran(stage)));                                            \
        QCOMPARE(actual, expected);                                                                         \
    } while (false)
