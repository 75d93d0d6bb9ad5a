// Faults from outside the program that it must survive: no sound system, the
// X server going away, and times at the ends of the 32-bit range.
#include "clockfixture.h"
#include "desktopsession.h"
#include "kelnarun.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <limits>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr std::int32_t maxSeconds = std::numeric_limits<std::int32_t>::max();

std::int64_t fakeNowNs = 0;
std::int64_t fakeNow() { return fakeNowNs; }

// A socket file that nothing listens on any more: a sound server that died.
bool makeDeadSocket(const QString& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = QFile::encodeName(path);
    if (std::size_t(bytes.size()) >= sizeof(address.sun_path)) {
        ::close(fd);
        return false;
    }
    std::memcpy(address.sun_path, bytes.constData(), std::size_t(bytes.size()));
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return bound;
}

} // namespace

class TestFaults : public QObject {
    Q_OBJECT
private slots:
    void noSoundSystem();
    void xServerGoesAway();
    void longTalk_data();
    void longTalk();
    void longOvertime_data();
    void longOvertime();
    void stepsStopAtTheLargestTime_data();
    void stepsStopAtTheLargestTime();
};

// The beep goes to a sound server that is not there: it must come back at
// once each time, and the clock must keep its time and ring its bells.
void TestFaults::noSoundSystem()
{
    QVERIFY2(qEnvironmentVariableIsSet("PULSE_SERVER"), "main() points the sound at a dead socket");
    ClockFixture clock;
    const BeepHandler counting = setBeepHandler({}); // the real beep from here on
    clock->Timer1->setMonotonicClock(&fakeNow);

    qint64 slowestMs = 0;
    const auto timedBeep = [&] {
        QElapsedTimer t;
        t.start();
        Beep();
        slowestMs = std::max(slowestMs, t.elapsed());
    };
    for (int i = 0; i < 5; ++i)
        timedBeep();
    qInfo("slowest beep without a sound server: %lld ms", slowestMs);
    QVERIFY2(slowestMs < 500, "Beep waited for the missing sound server");

    // A 0:03 talk with bells at 0:01 and 0:02: three beeps in three ticks,
    // delivered by the timer as the (fake) monotonic clock reaches them.
    clock.setTalk(3);
    clock.setBell1(1);
    clock.setBell2(2);
    clock.pressStart();
    QElapsedTimer whole;
    whole.start();
    for (int second = 1; second <= 4; ++second) {
        fakeNowNs = clock->Timer1->enabledAtNs() + std::int64_t(second) * 1'000'000'000;
        clock->Timer1->deliverDueTicks();
        QCOMPARE(clock->Timer1->ticksDelivered(), second);
    }
    qInfo("four ticks with three beeps: %lld ms", whole.elapsed());
    QVERIFY(whole.elapsed() < 2000);
    QCOMPARE(clock->CheckBox1->fontColor(), clRed);
    QCOMPARE(clock->CheckBox2->fontColor(), clRed);
    QCOMPARE(clock->Label15->Caption(), u"超過時間"_s);
    QCOMPARE(clock.big(), u"0:01"_s);
    QCOMPARE(clock->Label17->fontColor(), clRed);
    setBeepHandler(counting);
}

// The program runs on an X server that then dies: it must end promptly,
// neither hanging on the lost connection nor spinning on it.
void TestFaults::xServerGoesAway()
{
    const QString xdotool = QStandardPaths::findExecutable(u"xdotool"_s);
    if (xdotool.isEmpty())
        QSKIP("xdotool is not installed (package xdotool); it tells when the window is up");
    TestSession session;
    KELNA_SESSION_STARTED(session.startX(u"640x480x24"_s));
    KELNA_SESSION_STARTED(session.startBus());

    QProcessEnvironment environment = session.environment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    environment.insert(u"PULSE_SERVER"_s, qEnvironmentVariable("PULSE_SERVER"));
    // The program ends with everything still allocated; that is no leak.
    environment.insert(u"ASAN_OPTIONS"_s,
                       environment.value(u"ASAN_OPTIONS"_s) + u":detect_leaks=0"_s);
    RunningKelna clock(session, QStringLiteral(KELNA_BINARY), {}, environment);
    KELNA_REACHED(clock.waitFor([&] { return !kelnaWindowOnX(session, xdotool).isEmpty(); },
                                u"the program's window did not come up"_s));

    session.killX();
    QElapsedTimer gone;
    gone.start();
    const QString hangs = clock.ended();
    const qint64 ms = gone.elapsed();
    qInfo("the program ended %lld ms after the X server died (exit code %d)", ms, clock.exitCode());
    QVERIFY2(hangs.isEmpty(), qPrintable(u"the program hangs after its X server died: "_s + hangs));
    QVERIFY(clock.endingSignal() == 0);
    QVERIFY2(ms < 1500, "the program took more than a second to end");
}

// A talk as long as 32 bits allow: the digits show every minute, and the
// progress share is that of the remaining time, not a wrapped product.
void TestFaults::longTalk_data()
{
    QTest::addColumn<std::int32_t>("remainBeforeTick");
    QTest::addColumn<QString>("digits");
    QTest::addColumn<int>("progress");
    QTest::newRow("first tick of the longest talk") << maxSeconds << u"35791394:06"_s << 99;
    QTest::newRow("half way") << maxSeconds / 2 + 1 << u"17895697:03"_s << 49;
    QTest::newRow("one percent left") << maxSeconds / 100 + 2 << u"357913:57"_s << 1;
    QTest::newRow("just under one percent left") << maxSeconds / 100 + 1 << u"357913:56"_s << 0;
    QTest::newRow("last second") << 1 << u"0:00"_s << 0;
}

void TestFaults::longTalk()
{
    QFETCH(std::int32_t, remainBeforeTick);
    QFETCH(QString, digits);
    QFETCH(int, progress);
    ClockFixture clock;
    // No user clicks 35 million times; the field starts one step short.
    clock->talkTime = maxSeconds - 1;
    ClockFixture::clickUp(clock->SpinButton2);
    QCOMPARE(clock->Label1->Caption(), u"35791394"_s);
    QCOMPARE(clock->Label2->Caption(), u"07"_s);
    QCOMPARE(clock.big(), u"35791394:07"_s);
    clock.pressStart();
    QCOMPARE(clock->limitTime, maxSeconds);
    clock->remainTime = remainBeforeTick;
    clock.ticks(1);
    QCOMPARE(clock.big(), digits);
    QCOMPARE(clock->ProgressBar1->Position(), progress);
}

// Overtime past 100 hours and on to where 32 bits end, where it stops.
void TestFaults::longOvertime_data()
{
    QTest::addColumn<std::int32_t>("overBefore");
    QTest::addColumn<int>("ticks");
    QTest::addColumn<QString>("digits");
    QTest::newRow("100 hours") << 359'999 << 1 << u"6000:00"_s;
    QTest::newRow("past 100 hours") << 359'999 << 62 << u"6001:01"_s;
    QTest::newRow("1000 hours") << 3'599'999 << 1 << u"60000:00"_s;
    QTest::newRow("stops at the end of 32 bits") << maxSeconds - 1 << 3 << u"35791394:07"_s;
}

void TestFaults::longOvertime()
{
    QFETCH(std::int32_t, overBefore);
    QFETCH(int, ticks);
    QFETCH(QString, digits);
    ClockFixture clock;
    clock.setTalk(1);
    clock.pressStart();
    clock.ticks(1);
    QCOMPARE(clock->timerState, u"over"_s);
    clock->overTime = overBefore;
    clock.ticks(ticks);
    QCOMPARE(clock.big(), digits);
    QCOMPARE(clock->Label17->fontColor(), clRed);
    QVERIFY(clock->overTime > 0);
}

// A step up that would leave the 32-bit range is refused, like a step down
// below 0, instead of wrapping round to a negative time.
void TestFaults::stepsStopAtTheLargestTime_data()
{
    QTest::addColumn<int>("spin");
    QTest::addColumn<std::int32_t>("before");
    QTest::addColumn<std::int32_t>("after");
    QTest::newRow("talk, second") << 2 << maxSeconds << maxSeconds;
    QTest::newRow("talk, minute") << 1 << maxSeconds - 59 << maxSeconds - 59;
    QTest::newRow("talk, last whole minute") << 1 << maxSeconds - 60 << maxSeconds;
    QTest::newRow("bell 1, second") << 4 << maxSeconds << maxSeconds;
    QTest::newRow("bell 1, minute") << 3 << maxSeconds - 1 << maxSeconds - 1;
    QTest::newRow("bell 2, second") << 6 << maxSeconds - 1 << maxSeconds;
    QTest::newRow("bell 2, minute") << 5 << maxSeconds << maxSeconds;
    QTest::newRow("paused overtime, down") << 7 << maxSeconds << maxSeconds;
}

void TestFaults::stepsStopAtTheLargestTime()
{
    QFETCH(int, spin);
    QFETCH(std::int32_t, before);
    QFETCH(std::int32_t, after);
    ClockFixture clock;
    TForm1& f = *clock;
    std::int32_t* fields[] = {&f.talkTime, &f.talkTime, &f.bell1Time, &f.bell1Time,
                              &f.bell2Time, &f.bell2Time, &f.overTime};
    TSpinButton* spins[] = {f.SpinButton1, f.SpinButton2, f.SpinButton3, f.SpinButton4,
                            f.SpinButton5, f.SpinButton6, f.SpinButton7};
    if (spin == 7) {
        // Paused in overtime with editing enabled, where the down half adds.
        clock.setTalk(1);
        clock.pressStart();
        clock.ticks(1);
        clock.pressStart();
        ClockFixture::click(f.Button3);
        QVERIFY(f.SpinButton7->isVisible());
        *fields[spin - 1] = before;
        ClockFixture::clickDown(f.SpinButton7);
        QCOMPARE(f.overTime, after);
        QCOMPARE(clock.big(), u"35791394:07"_s);
        return;
    }
    *fields[spin - 1] = before;
    ClockFixture::clickUp(spins[spin - 1]);
    QCOMPARE(*fields[spin - 1], after);
}

// The sound server is gone before the program starts, as on a machine
// without one: PULSE_SERVER names a socket that nothing listens on.
int main(int argc, char* argv[])
{
    QTemporaryDir soundDir(QDir::tempPath() + u"/kelna-nosound-XXXXXX"_s);
    const QString socket = soundDir.filePath(u"native"_s);
    if (soundDir.isValid() && makeDeadSocket(socket))
        qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(socket));
    else
        qputenv("PULSE_SERVER", "unix:/nonexistent/kelna/native");
    QApplication application(argc, argv);
    TestFaults test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_faults.moc"
