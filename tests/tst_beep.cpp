// The event sound: played through a real PulseAudio server with a null sink,
// and with no sound server, a hung one, one that stalls and one that is
// restarted, where Beep must still return at once and every beep is heard or
// replaced by the display bell within its bound, never later.
//
// The sound context is opened once per process, and its sound theme is read
// once, so each case runs in a process of its own (CTest names the function
// and the row to run).
#include "clockfixture.h"
#include "desktopsession.h"
#include "toolkit/beep.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// A server that takes the connection and never answers: connections queue in
// the kernel and are never accepted. Hanging up ends them, as libpulse's own
// timeout would after 30 s.
class SilentServer {
public:
    bool listen(const QString& path)
    {
        const QByteArray bytes = QFile::encodeName(path);
        m_socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (m_socket < 0 || std::size_t(bytes.size()) >= sizeof address.sun_path)
            return false;
        std::copy(bytes.begin(), bytes.end(), address.sun_path);
        return ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
               && ::listen(m_socket, 8) == 0;
    }
    void hangUp()
    {
        if (m_socket >= 0)
            ::close(m_socket);
        m_socket = -1;
    }
    ~SilentServer() { hangUp(); }

private:
    int m_socket = -1;
};

// Sends the sound context to one server only, never to the machine's own,
// with a sound lookup cache of the test's own.
void useOnlyPulseServer(const QString& address, const QString& scratchFolder)
{
    qputenv("XDG_CACHE_HOME", QFile::encodeName(scratchFolder + u"/cache"_s));
    const QString config = scratchFolder + u"/client.conf"_s;
    QFile file(config);
    if (file.open(QIODevice::WriteOnly))
        file.write("autospawn = no\n");
    qputenv("PULSE_CLIENTCONFIG", QFile::encodeName(config));
    qputenv("PULSE_SERVER", QFile::encodeName(address));
    qputenv("CANBERRA_DRIVER", "pulse");
}

int outcomesTotal(const BeepOutcomes& o)
{
    return o.bell + o.message + o.displayBell;
}

} // namespace

class BeepTest : public QObject {
    Q_OBJECT
private slots:
    void withServer_data();
    void withServer();
    void withoutServer();
    void onTimeOrNotAtAll_data();
    void onTimeOrNotAtAll();

private:
    std::unique_ptr<TestSession> session; // with its sound server, for withServer's rows
    QTemporaryDir scratch;
};

void BeepTest::withServer_data()
{
    QTest::addColumn<bool>("themeHasBell");
    QTest::addColumn<QByteArray>("eventPlayed");
    QTest::newRow("bell from the sound theme") << true << QByteArray("bell");
    QTest::newRow("message where the theme has no bell") << false << QByteArray("message");
}

void BeepTest::withServer()
{
    QFETCH(bool, themeHasBell);
    QFETCH(QByteArray, eventPlayed);
    if (QStandardPaths::findExecutable(u"pulseaudio"_s).isEmpty()
        || QStandardPaths::findExecutable(u"pactl"_s).isEmpty())
        QSKIP("pulseaudio and pactl are not installed (packages pulseaudio, pulseaudio-utils)");
    if (!session) {
        session = std::make_unique<TestSession>();
        const QString missing = session->startPulse();
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        useOnlyPulseServer(session->pulseAddress(), scratch.path());
    }

    // A sound theme folder with the freedesktop theme's message but no bell.
    const QByteArray systemDataDirs = qgetenv("XDG_DATA_DIRS");
    QTemporaryDir themeWithoutBell;
    if (!themeHasBell) {
        const QString stereo = themeWithoutBell.filePath(u"sounds/freedesktop/stereo"_s);
        QVERIFY(QDir().mkpath(stereo));
        const QString theme = QStandardPaths::locate(QStandardPaths::GenericDataLocation,
                                                     u"sounds/freedesktop/index.theme"_s);
        const QString message = QStandardPaths::locate(
            QStandardPaths::GenericDataLocation, u"sounds/freedesktop/stereo/message.oga"_s);
        if (message.isEmpty())
            QSKIP("the freedesktop sound theme is not installed (package sound-theme-freedesktop)");
        QVERIFY(QFile::copy(theme, themeWithoutBell.filePath(u"sounds/freedesktop/index.theme"_s)));
        QVERIFY(QFile::copy(message, stereo + u"/message.oga"_s));
        qputenv("XDG_DATA_DIRS", QFile::encodeName(themeWithoutBell.path()));
    }
    const auto restoreDataDirs = qScopeGuard([&] { qputenv("XDG_DATA_DIRS", systemDataDirs); });

    // Every stream that reaches the server shows up as a new sink input.
    QProcess events;
    session->prepare(events);
    events.setProcessEnvironment(session->pulseEnvironment());
    events.start(u"pactl"_s, {u"subscribe"_s});
    QVERIFY(events.waitForStarted());
    QByteArray seen;
    auto newStreams = [&] {
        seen += events.readAllStandardOutput();
        return int(seen.count("'new' on sink-input"));
    };
    // A module loaded and unloaded shows the subscription is in place; the
    // first may come before it, so load one until one is seen.
    auto probeSeen = [&] {
        const QByteArray module = session->pactl({u"load-module"_s, u"module-null-sink"_s,
                                                 u"sink_name=probe"_s}).trimmed();
        session->pactl({u"unload-module"_s, QString::fromLatin1(module)});
        QTest::qWait(100);
        newStreams();
        return seen.contains("'new' on sink #");
    };
    QTRY_VERIFY_WITH_TIMEOUT(probeSeen(), 20000);

    const BeepOutcomes before = beepOutcomes();
    for (int i = 0; i < 3; ++i)
        Beep();
    QTRY_COMPARE_WITH_TIMEOUT(outcomesTotal(beepOutcomes()), outcomesTotal(before) + 3, 20000);
    const BeepOutcomes after = beepOutcomes();
    QCOMPARE(after.displayBell, before.displayBell);
    QCOMPARE(themeHasBell ? after.bell - before.bell : after.message - before.message, 3);
    QTRY_COMPARE_WITH_TIMEOUT(newStreams(), 3, 10000);

    // The streams carry the program's name and the event that was played.
    events.kill();
    events.waitForFinished();
    Beep();
    QTRY_VERIFY_WITH_TIMEOUT(session->pactl({u"list"_s, u"sink-inputs"_s})
                                 .contains("event.id = \"" + eventPlayed + '"'),
                             10000);
    QVERIFY(session->pactl({u"list"_s, u"sink-inputs"_s}).contains("application.name = \"ケルナ\""));
}

void BeepTest::withoutServer()
{
    useOnlyPulseServer(scratch.filePath(u"no-server-here"_s), scratch.path());
    ClockFixture clock;
    setBeepHandler(nullptr); // the real event sound, not the fixture's counter
    clock.setTalk(2);
    clock.pressStart();
    clock.ticks(2); // the end of the talk beeps
    clock.ticks(3);
    QCOMPARE(clock.big(), u"0:03"_s);
    QTRY_COMPARE_WITH_TIMEOUT(beepOutcomes().displayBell, 1, 10000);
    Beep();
    QTRY_COMPARE_WITH_TIMEOUT(beepOutcomes().displayBell, 2, 10000);
    QCOMPARE(beepOutcomes().bell + beepOutcomes().message, 0);
}

// Each beep is heard within its bound or replaced by the display bell within
// it, and nothing rings for it later, whatever the sound server does; the
// beeps come from the clock (bell 1, bell 2 and the end of a 0:03 talk),
// whose ticks go on undisturbed. Steps: "bell" and "display bell" tick to the
// next beep and say what it must become; "late N" waits until the sound
// system has answered N beeps after their bound, and checks that nothing more
// rang; the rest act on the server.
void BeepTest::onTimeOrNotAtAll_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QStringList>("steps");
    QTest::newRow("server that never answers")
        << u"silent"_s
        << QStringList{u"display bell"_s, u"display bell"_s, u"display bell"_s, u"hang up"_s, u"late 3"_s};
    QTest::newRow("server stalled past the bound")
        << u"pulse"_s
        << QStringList{u"bell"_s, u"stall"_s, u"display bell"_s, u"resume"_s, u"late 1"_s, u"bell"_s};
    QTest::newRow("server killed and started again")
        << u"pulse"_s
        << QStringList{u"bell"_s, u"kill server"_s, u"display bell"_s, u"start server"_s, u"bell"_s};
    QTest::newRow("server that comes up after the first beep")
        << u"none"_s << QStringList{u"display bell"_s, u"start server"_s, u"bell"_s, u"bell"_s};
}

void BeepTest::onTimeOrNotAtAll()
{
    QFETCH(QString, server);
    QFETCH(QStringList, steps);
    if (server != u"silent"
        && (QStandardPaths::findExecutable(u"pulseaudio"_s).isEmpty()
            || QStandardPaths::findExecutable(u"pactl"_s).isEmpty()))
        QSKIP("pulseaudio and pactl are not installed (packages pulseaudio, pulseaudio-utils)");
    TestSession pulse;
    SilentServer silent;
    if (server == u"silent") {
        const QString path = scratch.filePath(u"silent"_s);
        QVERIFY(silent.listen(path));
        useOnlyPulseServer(u"unix:"_s + path, scratch.path());
    } else {
        if (server == u"pulse") {
            const QString missing = pulse.startPulse();
            QVERIFY2(missing.isEmpty(), qPrintable(missing));
        }
        useOnlyPulseServer(pulse.pulseAddress(), scratch.path());
    }

    ClockFixture clock;
    setBeepHandler(nullptr); // the real event sound, not the fixture's counter
    clock.setTalk(3);
    clock.setBell1(1);
    clock.setBell2(2);
    clock.pressStart();
    int ticks = 0;
    int heard = 0;
    int replaced = 0;
    // A first connection under the sanitizer on a loaded machine can take a
    // while: a beep that must be heard gets a bound it cannot miss.
    constexpr qint64 heardBoundMs = 10000;
    constexpr qint64 replacedBoundMs = 300;
    constexpr qint64 slackMs = 700; // the test's own polling and a busy machine
    for (const QString& step : steps) {
        if (step == u"bell" || step == u"display bell") {
            const bool mustBeHeard = step == u"bell";
            const qint64 boundMs = mustBeHeard ? heardBoundMs : replacedBoundMs;
            setBeepBound(std::chrono::milliseconds(boundMs));
            ++(mustBeHeard ? heard : replaced);
            QElapsedTimer sinceTick;
            sinceTick.start();
            clock.ticks(1);
            ++ticks;
            QVERIFY2(sinceTick.elapsed() < 200, "the beep held up the clock's tick");
            QCOMPARE(clock.big(), u"0:0%1"_s.arg(3 - ticks));
            QTRY_COMPARE_WITH_TIMEOUT(outcomesTotal(beepOutcomes()), heard + replaced, 20000);
            const qint64 waited = sinceTick.elapsed();
            QCOMPARE(beepOutcomes().bell, heard);
            QCOMPARE(beepOutcomes().displayBell, replaced);
            QVERIFY2(waited <= boundMs + slackMs,
                     qPrintable(u"beep %1 came after %2 ms, its bound is %3 ms"_s.arg(ticks).arg(waited).arg(boundMs)));
        } else if (step.startsWith(u"late ")) {
            QTRY_COMPARE_WITH_TIMEOUT(beepOutcomes().late, step.mid(5).toInt(), 20000);
            QCOMPARE(outcomesTotal(beepOutcomes()), heard + replaced);
            QCOMPARE(beepOutcomes().bell, heard);
        } else if (step == u"stall") {
            pulse.stallPulse(true);
        } else if (step == u"resume") {
            pulse.stallPulse(false);
        } else if (step == u"kill server") {
            pulse.stopPulse();
        } else if (step == u"start server") {
            const QString missing = pulse.startPulse();
            QVERIFY2(missing.isEmpty(), qPrintable(missing));
        } else if (step == u"hang up") {
            silent.hangUp();
        } else {
            QFAIL(qPrintable(u"unknown step "_s + step));
        }
    }
    QCOMPARE(beepOutcomes().message, 0);
    clock.ticks(5 - ticks);
    QCOMPARE(clock.big(), u"0:02"_s);
    QCOMPARE(clock->timerState, u"over"_s);
}

QTEST_MAIN(BeepTest)
#include "tst_beep.moc"
