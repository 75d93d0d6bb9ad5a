// The screen stays awake while the clock runs: Inhibit and UnInhibit calls
// as a fake org.freedesktop.ScreenSaver on a private session bus sees them.
//
// The test runs on a session bus of its own (desktopsession.h), so that it
// never talks to, or stands in for, the desktop's own screen saver.
#include "clockfixture.h"
#include "desktopsession.h"
#include "fakescreensaver.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QString serviceName = FakeScreenSaver::serviceName();

// Why there is no bus of the test's own, or "" once it runs.
QString busMissing;

// Every call the window sent before this has reached the service once it answers.
bool pingedThrough()
{
    const QDBusMessage ping = QDBusMessage::createMethodCall(
        serviceName, u"/org/freedesktop/ScreenSaver"_s, serviceName, u"Ping"_s);
    QDBusPendingCallWatcher watcher(QDBusConnection::sessionBus().asyncCall(ping));
    return QTest::qWaitFor([&] { return watcher.isFinished(); }, 10000);
}

} // namespace

class ScreenAwakeTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void holdFollowsTheClock_data();
    void holdFollowsTheClock();
    void slowServiceAnswersAfterThePause_data();
    void slowServiceAnswersAfterThePause();
    void withoutService();
};

void ScreenAwakeTest::initTestCase()
{
    KELNA_SESSION_STARTED(busMissing);
    QVERIFY(QDBusConnection::sessionBus().isConnected());
}

void ScreenAwakeTest::holdFollowsTheClock_data()
{
    const QString held = u"Inhibit ケルナ 講演中"_s;
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("start holds") << QStringList{u"start"_s} << QStringList{held};
    QTest::newRow("pause lets go")
        << QStringList{u"start"_s, u"pause"_s} << QStringList{held, u"UnInhibit 1"_s};
    QTest::newRow("resume holds again, under a new cookie")
        << QStringList{u"start"_s, u"pause"_s, u"resume"_s, u"pause"_s}
        << QStringList{held, u"UnInhibit 1"_s, held, u"UnInhibit 2"_s};
    QTest::newRow("reset after a pause lets go only once")
        << QStringList{u"start"_s, u"pause"_s, u"reset"_s} << QStringList{held, u"UnInhibit 1"_s};
    QTest::newRow("reset while running lets go")
        << QStringList{u"start"_s, u"reset"_s} << QStringList{held, u"UnInhibit 1"_s};
    QTest::newRow("end of talk keeps holding into overtime")
        << QStringList{u"start"_s, u"to overtime"_s} << QStringList{held};
    QTest::newRow("pause in overtime lets go")
        << QStringList{u"start"_s, u"to overtime"_s, u"pause"_s}
        << QStringList{held, u"UnInhibit 1"_s};
    QTest::newRow("talk of 0:00 holds in overtime")
        << QStringList{u"talk 0:00"_s, u"start"_s} << QStringList{held};
    QTest::newRow("closing the window lets go")
        << QStringList{u"start"_s, u"close"_s} << QStringList{held, u"UnInhibit 1"_s};
    QTest::newRow("closing a paused window calls nothing more")
        << QStringList{u"start"_s, u"pause"_s, u"close"_s}
        << QStringList{held, u"UnInhibit 1"_s};
}

void ScreenAwakeTest::holdFollowsTheClock()
{
    QFETCH(QStringList, actions);
    QFETCH(QStringList, expected);
    FakeScreenSaver service(QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS")));
    QVERIFY(service.registered);
    ClockFixture clock;
    for (const QString& action : actions) {
        if (action == u"start" || action == u"pause" || action == u"resume")
            clock.pressStart();
        else if (action == u"reset")
            ClockFixture::click(clock->Button2);
        else if (action == u"to overtime")
            clock.ticks(clock->remainTime + 1);
        else if (action == u"talk 0:00")
            clock.setTalk(0);
        else if (action == u"close")
            clock.form.reset();
        // Each answer comes before the next action, as it would for a user.
        QVERIFY(pingedThrough());
    }
    QTRY_COMPARE_WITH_TIMEOUT(service.calls, expected, 10000);
    QVERIFY(pingedThrough());
    QCOMPARE(service.calls, expected);
}

// The pause, or the window's end, comes while the Inhibit answer is still on
// its way: the window goes on at once, and the cookie is given back as soon as
// it arrives.
void ScreenAwakeTest::slowServiceAnswersAfterThePause_data()
{
    QTest::addColumn<bool>("closeInstead");
    QTest::newRow("paused") << false;
    QTest::newRow("window closed") << true;
}

void ScreenAwakeTest::slowServiceAnswersAfterThePause()
{
    QFETCH(bool, closeInstead);
    FakeScreenSaver service(QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS")), true);
    QVERIFY(service.registered);
    ClockFixture clock;
    clock.pressStart();
    QTRY_COMPARE_WITH_TIMEOUT(service.calls.size(), 1, 10000);
    clock.ticks(3);
    if (closeInstead) {
        clock.form.reset();
    } else {
        clock.pressStart();
        QCOMPARE(clock->Button1->text(), u"再開"_s);
        QCOMPARE(clock.big(), u"9:57"_s);
    }
    QVERIFY(pingedThrough());
    QCOMPARE(service.calls, QStringList{u"Inhibit ケルナ 講演中"_s});
    service.answerNow();
    QTRY_COMPARE_WITH_TIMEOUT(service.calls,
                              (QStringList{u"Inhibit ケルナ 講演中"_s, u"UnInhibit 1"_s}), 10000);
}

void ScreenAwakeTest::withoutService()
{
    QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(serviceName));
    ClockFixture clock;
    clock.setTalk(3);
    clock.pressStart();
    clock.ticks(2);
    clock.pressStart();
    clock.pressStart();
    clock.ticks(3);
    QCOMPARE(clock->timerState, u"over"_s);
    QCOMPARE(clock.big(), u"0:02"_s);
    QVERIFY(clock->screenAwake->Held());
    clock.form.reset();
}

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // The bus is there before anything in the process reaches for one.
    TestSession session;
    busMissing = session.startBus();
    if (busMissing.isEmpty())
        qputenv("DBUS_SESSION_BUS_ADDRESS", session.busAddress().toLocal8Bit());
    ScreenAwakeTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_screenawake.moc"
