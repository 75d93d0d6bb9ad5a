#pragma once
// The real program in a test's own session: running while the test talks
// to it (RunningKelna), or run to its end (runKelna). Every start is waited
// for the same way, each stage on its own event within waiting::readyMs:
// the address it prints, its answer on the bus, its end, or whatever else a
// test waits for; a stage it did not reach says which it was, and how the
// program ended if it ended first.
#include "desktopsession.h"
#include "kelnabus.h"
#include "waiting.h"

#include <QByteArray>
#include <QFile>
#include <QProcessEnvironment>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

#include <csignal>
#include <functional>
#include <initializer_list>

struct KelnaResult {
    int exitCode = -1;
    QString out;
    QString err;
};

// What the offscreen platform says about itself is no word of the program's.
inline QString programsOwnLines(const QByteArray& output)
{
    QStringList lines;
    for (const QString& line : QString::fromUtf8(output).split(u'\n', Qt::SkipEmptyParts))
        if (!line.startsWith(QStringLiteral("This plugin does not support")))
            lines << line;
    return lines.join(u'\n');
}

// The session's environment on the offscreen platform, on the bus given
// (the session's own when empty).
inline QProcessEnvironment offscreenEnvironment(const TestSession& session, const QString& busAddress = {})
{
    QProcessEnvironment environment = session.environment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (!busAddress.isEmpty())
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    return environment;
}

// Fails the test with the stage's own words unless it was reached ("").
#define KELNA_REACHED(stage)                                                                                \
    do {                                                                                                    \
        const QString kelnaWhy = (stage);                                                                   \
        QVERIFY2(kelnaWhy.isEmpty(), qPrintable(kelnaWhy));                                                 \
    } while (false)

// The program (or a launcher or shell that runs it) started in a session,
// ended with the test case: asked first, then killed, and also when the test
// is killed. The waits below turn the event loop, so that whatever the test
// serves itself (a clock, a screen saver) answers the program meanwhile.
class RunningKelna {
public:
    // With arguments, in folder (the test's own when empty), in environment
    // (when empty: the session's on the offscreen platform).
    RunningKelna(const TestSession& session, const QString& program, const QStringList& arguments,
                 const QProcessEnvironment& environment = {}, const QString& folder = {})
    {
        session.prepare(m_process);
        m_process.setProcessEnvironment(environment.isEmpty() ? offscreenEnvironment(session) : environment);
        if (!folder.isEmpty())
            m_process.setWorkingDirectory(folder);
        m_process.start(program, arguments);
    }
    ~RunningKelna()
    {
        if (running())
            ::kill(pid(), SIGCONT); // a stopped one cannot end
        TestSession::stop(m_process);
    }
    RunningKelna(const RunningKelna&) = delete;
    RunningKelna& operator=(const RunningKelna&) = delete;

    // The stages: "" once reached, else why not.

    // Its first line, the browser view's address; address() from then on.
    QString printedAddress()
    {
        const QString stage = QStringLiteral("the program did not print its address");
        m_address = line();
        if (m_address.startsWith(u"http://"))
            return {};
        return m_address.isEmpty() ? failed(stage) : stage + QStringLiteral(" but: ") + m_address;
    }
    // Its clock tells its state on its bus.
    QString answersOnBus()
    {
        const QString name = QStringLiteral("kelnarun-%1").arg(pid());
        const QDBusConnection bus = kelnabus::connection(busAddress(), name);
        const QString why = waitFor([&] { return kelnabus::answers(bus); },
                                    QStringLiteral("the clock did not answer on the bus"));
        kelnabus::disconnect(name);
        return why;
    }
    // It has ended by itself.
    QString ended()
    {
        if (QTest::qWaitFor([this] { return !running(); }, waiting::readyMs))
            return {};
        return failed(QStringLiteral("the program did not end"));
    }
    // Asked to end, as a logout asks.
    QString quit()
    {
        m_process.terminate();
        return ended();
    }
    // Anything else: ready holds, before the program ends.
    QString waitFor(const std::function<bool()>& ready, const QString& stage)
    {
        if (QTest::qWaitFor([&] { return !running() || ready(); }, waiting::readyMs) && running())
            return {};
        return failed(stage);
    }

    // Signals that arrive together: held back while the program is stopped
    // (it is seen stopped first), then let through at once.
    QString signalsAtOnce(std::initializer_list<int> numbers)
    {
        if (::kill(pid(), SIGSTOP) != 0)
            return QStringLiteral("the program could not be stopped");
        const auto isStopped = [this] {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid()));
            return stat.open(QIODevice::ReadOnly) && stat.readAll().contains(") T ");
        };
        if (const QString why = waitFor(isStopped, QStringLiteral("the program was not seen stopped"));
            !why.isEmpty())
            return why;
        for (const int number : numbers)
            ::kill(pid(), number);
        ::kill(pid(), SIGCONT);
        return {};
    }

    // The next line it prints, once printed; empty when it ends or has
    // printed none within the bound.
    QString line()
    {
        const auto taken = [this] {
            m_out += m_process.readAllStandardOutput();
            return m_out.indexOf('\n', m_taken) >= 0;
        };
        if (!QTest::qWaitFor([&] { return taken() || !running(); }, waiting::readyMs) && !taken())
            return {};
        taken(); // what came with the end
        const qsizetype end = m_out.indexOf('\n', m_taken);
        if (end < 0)
            return {};
        const QByteArray line = m_out.mid(m_taken, end - m_taken);
        m_taken = end + 1;
        return QString::fromUtf8(line.trimmed());
    }
    // All it has printed so far, as it printed it, and as lines.
    QByteArray output()
    {
        m_out += m_process.readAllStandardOutput();
        return m_out;
    }
    QStringList lines() { return QString::fromUtf8(output()).split(u'\n', Qt::SkipEmptyParts); }
    // All it has said on its standard error so far, as it said it.
    QByteArray errorOutput()
    {
        m_errors += m_process.readAllStandardError();
        return m_errors;
    }
    // The same, less what the offscreen platform says about itself.
    QString errors() { return programsOwnLines(errorOutput()); }

    QString address() const { return m_address; }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    pid_t pid() const { return pid_t(m_process.processId()); }
    void signal(int number) { ::kill(pid(), number); }
    // Its exit status, -1 when a signal ended it.
    int exitCode() const
    {
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    // The signal that ended it, 0 when it ended by itself.
    int endingSignal() const
    {
        return m_process.exitStatus() == QProcess::CrashExit ? m_process.exitCode() : 0;
    }
    QString busAddress() const
    {
        return m_process.processEnvironment().value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    }

private:
    // How a stage failed: overrun, or the program ended first (and what it said last).
    QString failed(const QString& stage)
    {
        QString why = waiting::notReached(m_process, stage);
        const QString said = errors();
        if (!running() && !said.isEmpty())
            why += QStringLiteral(", saying: ") + said.right(500);
        return why;
    }

    QProcess m_process;
    QByteArray m_out;
    qsizetype m_taken = 0; // of m_out, by line()
    QByteArray m_errors;
    QString m_address;
};

// The id of the program's visible window on the session's X display (found
// with xdotool, at the path given), or "" while there is none.
inline QString kelnaWindowOnX(const TestSession& session, const QString& xdotool)
{
    QProcess search;
    session.prepare(search);
    search.start(xdotool, {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                           QStringLiteral("--class"), QStringLiteral("kelna")});
    if (!search.waitForFinished(waiting::readyMs) || search.exitCode() != 0)
        return {};
    return QString::fromLatin1(search.readAllStandardOutput()).split(u'\n').value(0).trimmed();
}

// The program with arguments on the offscreen platform, run to its end, on
// the bus given (the session's own when empty) and in folder (the test's own
// when empty); one that has not ended within waiting::readyMs is killed,
// with "the program did not end within 60 s" as its error.
inline KelnaResult runKelna(const TestSession& session, const QString& program, const QStringList& arguments,
                            const QString& busAddress = {}, const QString& folder = {})
{
    RunningKelna kelna(session, program, arguments, offscreenEnvironment(session, busAddress), folder);
    KelnaResult result;
    if (const QString why = kelna.ended(); !why.isEmpty()) {
        result.err = why;
        return result;
    }
    result.exitCode = kelna.exitCode();
    result.out = programsOwnLines(kelna.output());
    result.err = kelna.errors();
    return result;
}
