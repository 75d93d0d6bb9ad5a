// One clock per session: the real program on a private session bus of the
// test's own, with later launches handing their command lines over to it,
// direct calls on the bus, and the cases where the bus is no help.
//
// The programs run on Qt's offscreen platform in a session of the test's own
// (desktopsession.h), so that none of them reaches the developer's display,
// bus or sound server; the bus daemon is stopped when the test ends, however
// it ends.
#include "desktopsession.h"
#include "fakescreensaver.h"
#include "kelnabus.h"
#include "kelnarun.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QProcess>
#include <QScopeGuard>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <csignal>
#include <memory>
#include <sys/prctl.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

using kelnabus::appId;
using kelnabus::applicationInterface;
const QString startLine = u"state=start display=10:00 talk=10:00 bell1=5:00 bell2=7:00"_s;

std::unique_ptr<TestSession> session;

// The test's own connection to its bus.
QDBusConnection testConnection()
{
    return kelnabus::connection(session->busAddress());
}

using Result = KelnaResult;

// A later kelna, run to its end.
Result kelna(const QStringList& arguments, QString busAddress = {})
{
    return runKelna(*session, QStringLiteral(KELNA_PROGRAM), arguments, busAddress);
}

// A kelna that runs while the test goes on: on Qt's offscreen platform, with
// no display, no session bus but ours (or the one given), no sound server.
std::unique_ptr<RunningKelna> launch(const QStringList& arguments, const QString& busAddress = {})
{
    return std::make_unique<RunningKelna>(*session, QStringLiteral(KELNA_PROGRAM), arguments,
                                          offscreenEnvironment(*session, busAddress));
}

QString state()
{
    return kelnabus::property(testConnection(), u"State"_s).toString();
}

// An owner of the program's name that never answers a call.
class Impostor : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    int calls = 0;
public slots:
    void Activate(const QVariantMap&, const QDBusMessage& message) { hold(message); }
    void ActivateAction(const QString&, const QVariantList&, const QVariantMap&,
                        const QDBusMessage& message)
    {
        hold(message);
    }

private:
    void hold(const QDBusMessage& message)
    {
        ++calls;
        message.setDelayedReply(true);
        m_held.push_back(message);
    }
    std::vector<QDBusMessage> m_held;
};

} // namespace

class tst_Instance : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void endsBeforeAnyDisplay_data();
    void endsBeforeAnyDisplay();
    void presetsAtStart();
    void secondLaunch_data();
    void secondLaunch();
    void malformedCalls_data();
    void malformedCalls();
    void floodOfCalls();
    void nameHeldBySomethingElse();
    void firstClockSlowToStart();
    void launchesAtOnceOnBusyCores();
    void withoutBus();

private:
    std::unique_ptr<RunningKelna> m_sharedClock;
    // The first clock, up once it tells its state on the bus.
    void startFirst(std::unique_ptr<RunningKelna>& first, const QStringList& arguments = {});
};

void tst_Instance::initTestCase()
{
    session = std::make_unique<TestSession>();
    KELNA_SESSION_STARTED(session->startBus());
    QVERIFY(testConnection().isConnected());
}

void tst_Instance::cleanupTestCase()
{
    m_sharedClock.reset();
    kelnabus::disconnect();
    session.reset();
}

void tst_Instance::startFirst(std::unique_ptr<RunningKelna>& first, const QStringList& arguments)
{
    first = launch(arguments);
    // Its window is attached once its status has a state.
    KELNA_REACHED(first->answersOnBus());
}

// Help, version and mistakes need no display and start nothing.
void tst_Instance::endsBeforeAnyDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::newRow("--help") << QStringList{u"--help"_s} << 0 << u"^Usage: kelna \\[options\\]\\n"_s
                            << u"^$"_s;
    QTest::newRow("--version") << QStringList{u"-v"_s} << 0 << u"^kelna \\d+\\.\\d+"_s << u"^$"_s;
    QTest::newRow("malformed time")
        << QStringList{u"--talk"_s, u"12:75"_s} << 2 << u"^$"_s
        << u"^kelna: --talk \"12:75\": seconds must be below 60 \\(see kelna --help\\)$"_s;
    QTest::newRow("unknown option") << QStringList{u"--stat"_s} << 2 << u"^$"_s
                                    << u"^kelna: unknown option \"--stat\" \\(see kelna --help\\)$"_s;
    QTest::newRow("missing value") << QStringList{u"--bell2"_s} << 2 << u"^$"_s
                                   << u"^kelna: --bell2 needs a value \\(see kelna --help\\)$"_s;
}

void tst_Instance::endsBeforeAnyDisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    // No display of any kind: a program that tried to open one would say so and end with 1.
    QProcessEnvironment environment = session->environment();
    environment.remove(u"QT_QPA_PLATFORM"_s);
    RunningKelna program(*session, QStringLiteral(KELNA_PROGRAM), arguments, environment);
    KELNA_REACHED(program.ended());
    QCOMPARE(program.exitCode(), exitCode);
    const QString stdoutText = QString::fromUtf8(program.output());
    const QString stderrText = QString::fromUtf8(program.errorOutput()).trimmed();
    QVERIFY2(QRegularExpression(out).match(stdoutText).hasMatch(), qPrintable(stdoutText));
    QVERIFY2(QRegularExpression(err).match(stderrText).hasMatch(), qPrintable(stderrText));
    QVERIFY(!testConnection().interface()->isServiceRegistered(appId));
}

// The organiser's line: the window opens set, and starts at once with the preset talk.
void tst_Instance::presetsAtStart()
{
    std::unique_ptr<RunningKelna> first;
    startFirst(first, {u"--talk"_s, u"12"_s, u"--bell1"_s, u"8"_s, u"--bell2"_s, u"10"_s,
                       u"--start"_s});
    KELNA_WAIT_COMPARE(state(), u"valid"_s, u"the preset talk did not start"_s);
    const Result status = kelna({u"--status"_s});
    QCOMPARE(status.exitCode, 0);
    QVERIFY2(QRegularExpression(
                 u"^state=valid display=(12:00|11:5\\d) talk=12:00 bell1=8:00 bell2=10:00$"_s)
                 .match(status.out)
                 .hasMatch(),
             qPrintable(status.out));
    QCOMPARE(first->errors(), QString());
}

void tst_Instance::secondLaunch_data()
{
    QTest::addColumn<QList<QStringList>>("before");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("err");
    QTest::addColumn<QString>("status"); // a pattern

    const QList<QStringList> fresh;
    const QList<QStringList> started{{u"--toggle"_s}};
    const QString running = u"^state=valid display=(10:00|9:5\\d) talk=10:00 bell1=5:00 bell2=7:00$"_s;
    const QString refusedSetUp = u"kelna: a talk is under way; its settings are left as they are"_s;
    QTest::newRow("no options: the window comes forward")
        << fresh << QStringList{} << 0 << QString() << QRegularExpression::escape(startLine);
    QTest::newRow("--show") << fresh << QStringList{u"--show"_s} << 0 << QString()
                            << QRegularExpression::escape(startLine);
    QTest::newRow("--toggle starts") << fresh << QStringList{u"--toggle"_s} << 0 << QString()
                                     << running;
    QTest::newRow("--toggle pauses")
        << started << QStringList{u"--toggle"_s} << 0 << QString()
        << u"^state=validStop display=(10:00|9:5\\d) talk=10:00 bell1=5:00 bell2=7:00$"_s;
    QTest::newRow("--stage opens the running clock's display and leaves its talk alone")
        << started << QStringList{u"--stage=2"_s} << 0 << QString() << running;
    QTest::newRow("--reset refused before any start")
        << fresh << QStringList{u"--reset"_s} << 1 << u"kelna: リセット cannot be pressed now"_s
        << QRegularExpression::escape(startLine);
    QTest::newRow("--reset after a start")
        << started << QStringList{u"--reset"_s} << 0 << QString()
        << QRegularExpression::escape(startLine);
    QTest::newRow("presets before the first start")
        << fresh << QStringList{u"--talk"_s, u"12"_s, u"--bell1"_s, u"8"_s, u"--bell2=off"_s} << 0
        << QString() << u"^state=start display=12:00 talk=12:00 bell1=8:00 bell2=off$"_s;
    QTest::newRow("presets and a start")
        << fresh << QStringList{u"--talk=0:45"_s, u"--start"_s} << 0 << QString()
        << u"^state=valid display=0:(45|4\\d) talk=0:45 bell1=off bell2=off$"_s;
    QTest::newRow("presets during a talk are refused")
        << started << QStringList{u"--talk"_s, u"12"_s} << 1 << refusedSetUp << running;
    QTest::newRow("a start during a talk is refused")
        << started << QStringList{u"--start"_s} << 1 << refusedSetUp << running;
    QTest::newRow("presets while paused are refused")
        << QList<QStringList>{{u"--toggle"_s}, {u"--toggle"_s}} << QStringList{u"--bell1=off"_s}
        << 1 << refusedSetUp
        << u"^state=validStop display=(10:00|9:5\\d) talk=10:00 bell1=5:00 bell2=7:00$"_s;
}

void tst_Instance::secondLaunch()
{
    QFETCH(QList<QStringList>, before);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, err);
    QFETCH(QString, status);

    std::unique_ptr<RunningKelna> first;
    startFirst(first);
    for (const QStringList& step : before)
        QCOMPARE(kelna(step).exitCode, 0);

    const Result second = kelna(arguments);
    QCOMPARE(second.err, err);
    QCOMPARE(second.exitCode, exitCode);
    QCOMPARE(second.out, QString());

    const Result read = kelna({u"--status"_s});
    QCOMPARE(read.exitCode, 0);
    QVERIFY2(QRegularExpression(status).match(read.out).hasMatch(), qPrintable(read.out));
    QVERIFY(first->running());
    QCOMPARE(first->errors(), QString());
}

void tst_Instance::malformedCalls_data()
{
    QTest::addColumn<QString>("interface");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<QString>("error");

    const QVariant noParameter = QVariant::fromValue(QVariantList());
    const QVariant noPlatformData = QVariantMap();
    const QString invalid = u"org.freedesktop.DBus.Error.InvalidArgs"_s;
    const QString unknownMethod = u"org.freedesktop.DBus.Error.UnknownMethod"_s;
    const QString clock = appId;
    QTest::newRow("unknown action") << applicationInterface << u"ActivateAction"_s
                                    << QVariantList{u"quit"_s, noParameter, noPlatformData}
                                    << invalid;
    QTest::newRow("action with a parameter")
        << applicationInterface << u"ActivateAction"_s
        << QVariantList{u"toggle"_s, QVariant::fromValue(QVariantList{1}), noPlatformData}
        << invalid;
    QTest::newRow("the speaker's display on a screen given as a number")
        << applicationInterface << u"ActivateAction"_s
        << QVariantList{u"stage"_s, QVariant::fromValue(QVariantList{2}), noPlatformData} << invalid;
    QTest::newRow("the speaker's display on two screens")
        << applicationInterface << u"ActivateAction"_s
        << QVariantList{u"stage"_s, QVariant::fromValue(QVariantList{u"A"_s, u"B"_s}), noPlatformData}
        << invalid;
    QTest::newRow("a message without its text")
        << applicationInterface << u"ActivateAction"_s << QVariantList{u"message"_s, noParameter, noPlatformData}
        << invalid;
    QTest::newRow("a message as a number")
        << applicationInterface << u"ActivateAction"_s
        << QVariantList{u"message"_s, QVariant::fromValue(QVariantList{60}), noPlatformData} << invalid;
    QTest::newRow("a message of 61 characters")
        << applicationInterface << u"ActivateAction"_s
        << QVariantList{u"message"_s, QVariant::fromValue(QVariantList{QString(61, u'x')}), noPlatformData}
        << u"io.github.kelna.Kelna.Error.Refused"_s;
    QTest::newRow("huge action name")
        << applicationInterface << u"ActivateAction"_s
        << QVariantList{QString(4 << 20, u'x'), noParameter, noPlatformData} << invalid;
    QTest::newRow("wrong signature") << applicationInterface << u"ActivateAction"_s
                                     << QVariantList{42} << unknownMethod;
    QTest::newRow("Activate without its dictionary")
        << applicationInterface << u"Activate"_s << QVariantList{u"now"_s} << unknownMethod;
    QTest::newRow("Open: no files")
        << applicationInterface << u"Open"_s
        << QVariantList{QStringList{u"file:///etc/passwd"_s}, noPlatformData}
        << u"org.freedesktop.DBus.Error.NotSupported"_s;
    QTest::newRow("unknown row") << clock << u"SetUp"_s
                                 << QVariantList{QVariantMap{{u"talk2"_s, 5}}} << invalid;
    QTest::newRow("negative talk") << clock << u"SetUp"_s
                                   << QVariantList{QVariantMap{{u"talk"_s, -1}}} << invalid;
    QTest::newRow("talk as text") << clock << u"SetUp"_s
                                  << QVariantList{QVariantMap{{u"talk"_s, u"12"_s}}} << invalid;
    QTest::newRow("bell as 64 bits")
        << clock << u"SetUp"_s << QVariantList{QVariantMap{{u"bell1"_s, qint64(1) << 40}}}
        << invalid;
    QTest::newRow("start as a number")
        << clock << u"SetUp"_s << QVariantList{QVariantMap{{u"start"_s, 1}}} << invalid;
    QTest::newRow("no such method") << clock << u"Quit"_s << QVariantList{} << unknownMethod;
}

// Refused with an error, and the clock just as it was.
void tst_Instance::malformedCalls()
{
    QFETCH(QString, interface);
    QFETCH(QString, method);
    QFETCH(QVariantList, arguments);
    QFETCH(QString, error);

    std::unique_ptr<RunningKelna>& first = m_sharedClock; // one clock for the whole table
    if (!first || !first->running())
        startFirst(first);
    const QDBusMessage reply = kelnabus::call(testConnection(), interface, method, arguments);
    QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
    QCOMPARE(reply.errorName(), error);
    QVERIFY2(reply.errorMessage().size() < 200, qPrintable(reply.errorMessage().left(300)));

    const Result read = kelna({u"--status"_s});
    QCOMPARE(read.out, startLine);
    QCOMPARE(first->errors(), QString());
}

// Thousands of calls at once: all answered, none more than a click, and the
// clock goes on; a listener hears their changes in order, also while the
// clock's connection is busy with their answers (changes that wait for the
// socket may go out together), and ends on the clock's last state.
void tst_Instance::floodOfCalls()
{
    m_sharedClock.reset();
    std::unique_ptr<RunningKelna> first;
    startFirst(first);
    kelnabus::Listener listener(session->busAddress());
    QVERIFY(listener.listening);
    QCOMPARE(kelna({u"--toggle"_s}).exitCode, 0);
    std::vector<std::unique_ptr<QDBusPendingCallWatcher>> calls;
    QDBusConnection connection = testConnection();
    const auto action = [](const QString& name) {
        QDBusMessage call = QDBusMessage::createMethodCall(appId, kelnabus::objectPath, applicationInterface,
                                                           u"ActivateAction"_s);
        call << name << QVariant::fromValue(QVariantList()) << QVariantMap();
        return call;
    };
    for (int i = 0; i < 2000; ++i) {
        for (const QString& name : {u"toggle"_s, u"x%1"_s.arg(i)})
            calls.push_back(std::make_unique<QDBusPendingCallWatcher>(connection.asyncCall(action(name))));
    }
    KELNA_WAIT_FOR(std::all_of(calls.begin(), calls.end(), [](const auto& call) { return call->isFinished(); }),
                   u"the clock did not answer every call"_s);
    int refused = 0;
    for (const auto& call : calls)
        refused += call->isError();
    QCOMPARE(refused, 2000);
    QCOMPARE(state(), u"valid"_s); // an even number of toggles
    QCOMPARE(kelna({u"--toggle"_s}).exitCode, 0);
    QCOMPARE(state(), u"validStop"_s);
    const auto states = [&] { return listener.textsOf(u"State"_s); };
    KELNA_WAIT_COMPARE(states().value(states().size() - 1), u"validStop"_s,
                       u"the listener did not hear the last state"_s);
    QCOMPARE(states().first(), u"valid"_s);
    for (int i = 1; i < states().size(); ++i)
        QVERIFY2(states().at(i) != states().at(i - 1), "a state heard twice in a row");
    QCOMPARE(first->errors(), QString());
}

// A name held by something that never answers: the second kelna gives up
// after its own short wait and runs a clock of its own, saying nothing.
void tst_Instance::nameHeldBySomethingElse()
{
    QDBusConnection connection = testConnection();
    Impostor impostor;
    FakeScreenSaver screenSaver(session->busAddress());
    QVERIFY(screenSaver.registered);
    QVERIFY(connection.registerObject(kelnabus::objectPath, &impostor, QDBusConnection::ExportAllSlots));
    QVERIFY(connection.registerService(appId));

    const std::unique_ptr<RunningKelna> ownClock = launch({u"--toggle"_s});
    // Held off for its bounded second, then running and started on its own.
    KELNA_REACHED(ownClock->waitFor([&] { return impostor.calls == 1; },
                                    u"the program did not call the name's holder"_s));
    KELNA_REACHED(ownClock->waitFor([&] { return screenSaver.inhibits() == 1; },
                                    u"the program did not start a clock of its own"_s));
    QCOMPARE(impostor.calls, 1);
    QCOMPARE(ownClock->errors(), QString());

    // A running clock is needed to reset one or to tell its status.
    for (const QString& option : {u"--reset"_s, u"--status"_s}) {
        const Result result = kelna({option});
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(result.err, u"kelna: no running clock answers on the session bus"_s);
    }
    connection.unregisterService(appId);
    connection.unregisterObject(kelnabus::objectPath);
}

// The owner of the name held back just after it took it, as a cold start on a
// loaded machine holds it back: later launches wait for it instead of taking
// it for something else and starting a second clock.
void tst_Instance::firstClockSlowToStart()
{
    m_sharedClock.reset();
    QDBusConnection connection = testConnection();
    const std::unique_ptr<RunningKelna> first = launch({});
    // Stopped as soon as it holds the name: looked for without a pause.
    const QDeadlineTimer deadline(waiting::readyMs);
    while (!connection.interface()->isServiceRegistered(appId) && !deadline.hasExpired())
        ;
    first->signal(SIGSTOP); // let go on by its end, also when the test fails
    QVERIFY2(connection.interface()->isServiceRegistered(appId),
             qPrintable(waiting::overran(u"the first clock did not take its name"_s)));

    const std::unique_ptr<RunningKelna> second = launch({});
    const std::unique_ptr<RunningKelna> status = launch({u"--status"_s});
    // The bound under test is the program's own second for a holder that is
    // not a kelna: past it, with the first still stopped, both still wait. A
    // launch that gave up would end (or start a clock of its own) at once.
    QVERIFY(!QTest::qWaitFor([&] { return !second->running() || !status->running(); }, 1500));
    first->signal(SIGCONT);

    KELNA_REACHED(second->ended());
    KELNA_REACHED(status->ended());
    QCOMPARE(second->exitCode(), 0);
    QCOMPARE(status->exitCode(), 0);
    QCOMPARE(second->errors(), QString());
    QCOMPARE(connection.interface()->servicePid(appId).value(), uint(first->pid()));
    QVERIFY(first->running());
}

// Several launches at once, as a double click on a launcher gives, while every
// core is busy: one clock, and every other launch hands over to it and ends.
void tst_Instance::launchesAtOnceOnBusyCores()
{
    m_sharedClock.reset();
    std::vector<std::unique_ptr<QProcess>> busy;
    for (int core = 0; core < QThread::idealThreadCount(); ++core) {
        auto& spin = busy.emplace_back(std::make_unique<QProcess>());
        spin->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        spin->start(u"sh"_s, {u"-c"_s, u"while :; do :; done"_s});
    }
    const auto idle = qScopeGuard([&] {
        for (auto& spin : busy) {
            spin->kill();
            spin->waitForFinished();
        }
    });

    std::vector<std::unique_ptr<RunningKelna>> launches;
    for (int i = 0; i < 6; ++i)
        launches.push_back(launch({}));
    const auto stillRunning = [&] {
        return std::count_if(launches.begin(), launches.end(),
                             [](const auto& launch) { return launch->running(); });
    };
    KELNA_WAIT_FOR_WITHIN(stillRunning() <= 1, u"the launches did not settle on one clock"_s,
                          90'000);
    QCOMPARE(stillRunning(), 1);
    const uint owner = testConnection().interface()->servicePid(appId).value();
    for (const auto& launch : launches) {
        if (launch->running()) {
            QCOMPARE(uint(launch->pid()), owner);
            continue;
        }
        QCOMPARE(launch->exitCode(), 0);
        QCOMPARE(launch->errors(), QString());
    }
}

void tst_Instance::withoutBus()
{
    const QString nowhere = u"unix:path=%1/no-bus-here"_s.arg(session->runtimeDir());
    const Result status = kelna({u"--status"_s}, nowhere);
    QCOMPARE(status.exitCode, 1);
    QCOMPARE(status.err, u"kelna: no running clock answers on the session bus"_s);

    // The clock runs on its own, as it always did, and says nothing: its
    // browser view, served once its window is up, is the sign that it is.
    const std::unique_ptr<RunningKelna> alone = launch({u"--web=0"_s}, nowhere);
    KELNA_REACHED(alone->printedAddress());
    QVERIFY(alone->running());
    QCOMPARE(alone->errors(), QString());
}

QTEST_GUILESS_MAIN(tst_Instance)
#include "tst_instance.moc"
