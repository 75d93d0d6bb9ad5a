// SIGTERM, SIGINT and SIGHUP end the real program as 終了 does: the window
// closes, the screen hold is let go and the exit status is 0. The program runs
// on an Xvfb of the test's own and a session bus of its own (a dbus-daemon
// that starts no services), where a fake org.freedesktop.ScreenSaver records
// the calls; it is driven with real clicks through xdotool.
#include "desktopsession.h"
#include "fakescreensaver.h"
#include "kelnarun.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QString held = u"Inhibit ケルナ 講演中"_s;

} // namespace

class QuitSignalsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void endsAsTheQuitButtonDoes_data();
    void endsAsTheQuitButtonDoes();
    void secondSignalEndsAtOnce();
    void ignoredSignalStaysIgnored();

private:
    // Starts the program (through a launcher, if given) and waits for its
    // window, whose id it sets; "" once it is up, else why not.
    QString startClock(std::unique_ptr<RunningKelna>& clock, QString& window, const QString& launcher = {});
    bool click(const QString& window, int x, int y);

    TestSession session;
    QString xdotool;
};

void QuitSignalsTest::initTestCase()
{
    xdotool = QStandardPaths::findExecutable(u"xdotool"_s);
    if (xdotool.isEmpty())
        QSKIP("xdotool is not installed (package xdotool); it clicks the window's buttons");
    KELNA_SESSION_STARTED(session.startX(u"640x480x24"_s));
    KELNA_SESSION_STARTED(session.startBus());
}

QString QuitSignalsTest::startClock(std::unique_ptr<RunningKelna>& clock, QString& window,
                                    const QString& launcher)
{
    // Nothing of the developer's session: this display, this bus, no sound.
    QProcessEnvironment environment = session.environment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    environment.insert(u"PULSE_SERVER"_s, u"unix:"_s + session.runtimeDir() + u"/no-sound-server"_s);
    const QString program = QStringLiteral(KELNA_BINARY);
    clock = launcher.isEmpty()
                ? std::make_unique<RunningKelna>(session, program, QStringList{}, environment)
                : std::make_unique<RunningKelna>(session, launcher, QStringList{program}, environment);
    return clock->waitFor([&] { return !(window = kelnaWindowOnX(session, xdotool)).isEmpty(); },
                          u"the program's window did not come up"_s);
}

// A real pointer click (XTEST) at a point of the window, in its pixels.
bool QuitSignalsTest::click(const QString& window, int x, int y)
{
    QProcess xdo;
    session.prepare(xdo);
    xdo.start(xdotool, {u"mousemove"_s, u"--window"_s, window, QString::number(x), QString::number(y),
                        u"click"_s, u"1"_s});
    return xdo.waitForFinished(waiting::readyMs) && xdo.exitCode() == 0;
}

// Every row ends with the hold given back once and the exit status 0; the
// 終了 button's row is the measure the signals are held to.
void QuitSignalsTest::endsAsTheQuitButtonDoes_data()
{
    QTest::addColumn<int>("signalNumber"); // 0: the 終了 button
    QTest::addColumn<bool>("paused");
    const std::pair<const char*, int> endings[] = {
        {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}, {"終了", 0}};
    for (const auto& [name, number] : endings) {
        QTest::addRow("%s while running", name) << number << false;
        QTest::addRow("%s while paused", name) << number << true;
    }
}

void QuitSignalsTest::endsAsTheQuitButtonDoes()
{
    QFETCH(int, signalNumber);
    QFETCH(bool, paused);
    FakeScreenSaver service(session.busAddress());
    QVERIFY2(service.registered, "the fake screen saver could not take its name on the test's bus");

    std::unique_ptr<RunningKelna> clock;
    QString window;
    KELNA_REACHED(startClock(clock, window));

    // スタート (Button1, at 0,0 and 169 x 33): the clock runs and holds the screen.
    QVERIFY(click(window, 80, 16));
    KELNA_WAIT_COMPARE(service.calls, QStringList{held}, u"the screen was not held after スタート"_s);
    if (paused) {
        QVERIFY(click(window, 80, 16)); // 停止
        KELNA_WAIT_COMPARE(service.calls, (QStringList{held, u"UnInhibit 1"_s}),
                           u"the screen was not let go after 停止"_s);
    }

    if (signalNumber)
        clock->signal(signalNumber);
    else
        QVERIFY(click(window, 204, 16)); // 終了 (Button4, at 168,0 and 73 x 33)
    KELNA_REACHED(clock->ended());
    QCOMPARE(clock->exitCode(), 0);
    // Its last call may still be on the bus when the program has gone.
    KELNA_WAIT_COMPARE(service.calls, (QStringList{held, u"UnInhibit 1"_s}),
                       u"the screen's hold was not let go at the end"_s);
}

// Signals that arrive together (here held back while the program is
// stopped, then let through at once): the first starts the close, the
// second ends the program there and then, by its own default action.
void QuitSignalsTest::secondSignalEndsAtOnce()
{
    FakeScreenSaver service(session.busAddress());
    QVERIFY(service.registered);
    std::unique_ptr<RunningKelna> clock;
    QString window;
    KELNA_REACHED(startClock(clock, window));

    KELNA_REACHED(clock->signalsAtOnce({SIGTERM, SIGINT}));
    KELNA_REACHED(clock->ended());
    QVERIFY2(clock->endingSignal() == SIGTERM || clock->endingSignal() == SIGINT,
             qPrintable(u"ended with status %1, by signal %2"_s.arg(clock->exitCode())
                            .arg(clock->endingSignal())));
}

// Started under nohup, the program keeps SIGHUP ignored, as the user asked;
// SIGTERM still ends it cleanly.
void QuitSignalsTest::ignoredSignalStaysIgnored()
{
    const QString nohup = QStandardPaths::findExecutable(u"nohup"_s);
    if (nohup.isEmpty())
        QSKIP("nohup is not installed (package coreutils)");
    std::unique_ptr<RunningKelna> clock;
    QString window;
    KELNA_REACHED(startClock(clock, window, nohup));
    clock->signal(SIGHUP);
    QVERIFY(!QTest::qWaitFor([&] { return !clock->running(); }, 500));
    KELNA_REACHED(clock->quit());
    QCOMPARE(clock->exitCode(), 0);
}

QTEST_GUILESS_MAIN(QuitSignalsTest)
#include "tst_quitsignals.moc"
