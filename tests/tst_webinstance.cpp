// The browser view of the real program on a private session bus: nothing
// listens until it is asked for; kelna --web at the start and from a later
// kelna prints its address, which the bus shows as WebAddress; a taken port
// and malformed calls are refused, and the clock runs on. The chair's
// control the same way: nothing of it until asked for, its address printed
// by the kelna whose command line asked for it and by no other, on the bus
// as ControlAddress, its key new each time it is switched on.
#include "desktopsession.h"
#include "kelnabus.h"
#include "kelnarun.h"
#include "listeningports.h"
#include "webclient.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QRegularExpression addressLine(u"^http://[^/\\s]+:(\\d+)/[A-Za-z0-9_-]{22}/$"_s);
const QRegularExpression controlLine(u"^http://[^/\\s]+:(\\d+)/([A-Za-z0-9_-]{22})/#([A-Za-z0-9_-]{43})$"_s);

std::unique_ptr<TestSession> session;

QDBusConnection testConnection()
{
    return kelnabus::connection(session->busAddress());
}

using Result = KelnaResult;

Result kelna(const QStringList& arguments)
{
    return runKelna(*session, QStringLiteral(KELNA_PROGRAM), arguments);
}

// The first clock, ended with the test case.
std::unique_ptr<RunningKelna> launch(const QStringList& arguments = {})
{
    return std::make_unique<RunningKelna>(*session, QStringLiteral(KELNA_PROGRAM), arguments);
}

QVariant clockProperty(const QString& name)
{
    return kelnabus::property(testConnection(), name);
}

// The control's path of a control address, and what it answers there.
QByteArray controlPath(const QString& address)
{
    return QUrl(address).path().toLatin1();
}
int controlPageStatus(const QString& address)
{
    return webclient::exchange(quint16(QUrl(address).port()), webclient::get(controlPath(address))).status;
}

} // namespace

class tst_WebInstance : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void nothingListensUntilAsked();
    void servedFromTheStart();
    void portTaken();
    void webActionCalls_data();
    void webActionCalls();
    void controlOffUntilAsked();
    void controlFromTheStart();
    void controlHandedOver();
    void controlActionCalls_data();
    void controlActionCalls();
    void launcherActionLogsNoKey_data();
    void launcherActionLogsNoKey();
};

void tst_WebInstance::initTestCase()
{
    session = std::make_unique<TestSession>();
    KELNA_SESSION_STARTED(session->startBus());
}

void tst_WebInstance::cleanupTestCase()
{
    kelnabus::disconnect();
    session.reset();
}

// No thread and no socket until a later kelna asks; then one port, the
// address on that kelna's output and on the bus; asked again, the same.
void tst_WebInstance::nothingListensUntilAsked()
{
    const std::unique_ptr<RunningKelna> first = launch();
    KELNA_REACHED(first->answersOnBus());
    QCOMPARE(webclient::serverThreads(first->pid()), 0);
    QCOMPARE(listeningPorts(first->pid()), QSet<int>());
    QCOMPARE(clockProperty(u"WebAddress"_s).toString(), QString());
    kelnabus::Listener watch(session->busAddress());
    QVERIFY(watch.listening);

    const Result asked = kelna({u"--web=0"_s});
    QCOMPARE(asked.err, QString());
    QCOMPARE(asked.exitCode, 0);
    const QRegularExpressionMatch line = addressLine.match(asked.out);
    QVERIFY2(line.hasMatch(), qPrintable(asked.out));
    QCOMPARE(clockProperty(u"WebAddress"_s).toString(), asked.out);
    KELNA_WAIT_COMPARE(watch.textsOf(u"WebAddress"_s), QStringList{asked.out},
                       u"the bus did not signal the address"_s);
    QCOMPARE(webclient::serverThreads(first->pid()), 1);
    QCOMPARE(listeningPorts(first->pid()), QSet<int>{line.captured(1).toInt()});
    QCOMPARE(webclient::page(asked.out).status, 200);
    KELNA_REACHED(first->printedAddress());
    QCOMPARE(first->address(), asked.out); // the first clock printed it too

    // Once serving, the same address for any port or none; another port is refused.
    QCOMPARE(kelna({u"--web=0"_s}).out, asked.out);
    const Result otherPort = kelna({u"--web=%1"_s.arg(line.captured(1).toInt() == 65535 ? 1 : 65535)});
    QCOMPARE(otherPort.exitCode, 1);
    QVERIFY2(otherPort.err.startsWith(u"kelna: the browser view is already served at "_s + asked.out),
             qPrintable(otherPort.err));
    QCOMPARE(otherPort.out, QString());
    QCOMPARE(clockProperty(u"State"_s).toString(), u"start"_s);
    QCOMPARE(first->errors(), QString());
}

void tst_WebInstance::servedFromTheStart()
{
    const std::unique_ptr<RunningKelna> first = launch({u"--web=0"_s, u"--talk=12"_s, u"--start"_s});
    KELNA_REACHED(first->printedAddress());
    const QString address = first->address();
    QVERIFY2(addressLine.match(address).hasMatch(), qPrintable(address));
    KELNA_REACHED(first->answersOnBus());
    KELNA_WAIT_COMPARE(clockProperty(u"WebAddress"_s).toString(), address, u"the bus did not show the address"_s);
    QCOMPARE(clockProperty(u"State"_s).toString(), u"valid"_s);
    QCOMPARE(webclient::page(address).status, 200);
    QCOMPARE(first->errors(), QString());
}

// A port that something else holds: one line says so, the clock runs on,
// and a later kelna asking for it is refused with that line.
void tst_WebInstance::portTaken()
{
    const webclient::HeldPort holder;
    QVERIFY(holder.held());
    const int port = holder.port();
    const QString refusal = u"kelna: cannot serve the browser view: port %1: Address already in use"_s.arg(port);

    const std::unique_ptr<RunningKelna> first = launch({u"--web=%1"_s.arg(port)});
    KELNA_REACHED(first->answersOnBus());
    KELNA_REACHED(first->waitFor([&] { return first->errors() == refusal; },
                                 u"the program did not say the port is taken"_s));
    QCOMPARE(clockProperty(u"WebAddress"_s).toString(), QString());
    const Result again = kelna({u"--web=%1"_s.arg(port)});
    QCOMPARE(again.exitCode, 1);
    QCOMPARE(again.err, refusal);
    QCOMPARE(webclient::serverThreads(first->pid()), 0);
}

void tst_WebInstance::webActionCalls_data()
{
    QTest::addColumn<QVariantList>("parameter");
    QTest::addColumn<QString>("refusal"); // the error's message; none: served
    const auto variant = [](const QVariant& value) { return QVariant::fromValue(QDBusVariant(value)); };
    const QString onePort = u"web takes at most one parameter, a port from 0 to 65535"_s;
    QTest::newRow("a port the system chooses") << QVariantList{variant(0)} << QString();
    QTest::newRow("a port as an unsigned number") << QVariantList{variant(0u)} << QString();
    QTest::newRow("a port as text") << QVariantList{variant(u"8080"_s)} << onePort;
    QTest::newRow("two ports") << QVariantList{variant(8080), variant(8081)} << onePort;
    QTest::newRow("a port past the range") << QVariantList{variant(70000)} << onePort;
    QTest::newRow("a negative port") << QVariantList{variant(-1)} << onePort;
    QTest::newRow("a port as a fraction") << QVariantList{variant(80.5)} << onePort;
}

// The web action over the bus, as a desktop calls it: served on the port
// asked for, or refused as invalid, saying what it takes, and nothing served.
void tst_WebInstance::webActionCalls()
{
    QFETCH(QVariantList, parameter);
    QFETCH(QString, refusal);
    const std::unique_ptr<RunningKelna> first = launch();
    KELNA_REACHED(first->answersOnBus());
    const QDBusMessage reply = kelnabus::action(testConnection(), u"web"_s, parameter);
    if (refusal.isEmpty()) {
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
        KELNA_REACHED(first->printedAddress());
        QVERIFY2(addressLine.match(first->address()).hasMatch(), qPrintable(first->address()));
        QCOMPARE(clockProperty(u"WebAddress"_s).toString(), first->address());
        QCOMPARE(webclient::page(first->address()).status, 200);
        return;
    }
    QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
    QCOMPARE(reply.errorName(), u"org.freedesktop.DBus.Error.InvalidArgs"_s);
    QCOMPARE(reply.errorMessage(), refusal);
    QCOMPARE(clockProperty(u"WebAddress"_s).toString(), QString());
    QCOMPARE(listeningPorts(first->pid()), QSet<int>());
    QCOMPARE(first->errors(), QString());
}

// Serving, the control is off: no path of it answers. Switched on over the
// bus, it costs no thread, socket or descriptor; its address is on the bus
// and signalled, and printed nowhere, since no command line asked for it.
// Off again, its page is gone; on again, a new key.
void tst_WebInstance::controlOffUntilAsked()
{
    const std::unique_ptr<RunningKelna> first = launch({u"--web=0"_s});
    KELNA_REACHED(first->printedAddress());
    KELNA_REACHED(first->answersOnBus());
    QCOMPARE(clockProperty(u"ControlAddress"_s).toString(), QString());
    kelnabus::Listener watch(session->busAddress());
    QVERIFY(watch.listening);
    const QSet<int> ports = listeningPorts(first->pid());
    QCOMPARE(ports.size(), 1);
    const int descriptors = webclient::openDescriptors(first->pid());

    QCOMPARE(kelnabus::action(testConnection(), u"web-control"_s).type(), QDBusMessage::ReplyMessage);
    const QString address = clockProperty(u"ControlAddress"_s).toString();
    const QRegularExpressionMatch parts = controlLine.match(address);
    QVERIFY2(parts.hasMatch(), qPrintable(address));
    QCOMPARE(parts.captured(1).toInt(), *ports.begin());
    KELNA_WAIT_COMPARE(watch.textsOf(u"ControlAddress"_s), QStringList{address},
                       u"the bus did not signal the control address"_s);
    QCOMPARE(controlPageStatus(address), 200);
    QCOMPARE(webclient::serverThreads(first->pid()), 1);
    QCOMPARE(listeningPorts(first->pid()), ports);
    KELNA_WAIT_COMPARE(webclient::openDescriptors(first->pid()), descriptors,
                       u"the control's descriptors back to the view's"_s);

    QCOMPARE(kelnabus::action(testConnection(), u"web-control"_s, {QVariant::fromValue(QDBusVariant(false))}).type(),
             QDBusMessage::ReplyMessage);
    QCOMPARE(clockProperty(u"ControlAddress"_s).toString(), QString());
    KELNA_WAIT_COMPARE(watch.textsOf(u"ControlAddress"_s), (QStringList{address, QString()}),
                       u"the bus did not signal the control off"_s);
    QCOMPARE(controlPageStatus(address), 404);
    QCOMPARE(webclient::page(first->address()).status, 200);

    QCOMPARE(kelnabus::action(testConnection(), u"web-control"_s, {QVariant::fromValue(QDBusVariant(true))}).type(),
             QDBusMessage::ReplyMessage);
    const QRegularExpressionMatch again = controlLine.match(clockProperty(u"ControlAddress"_s).toString());
    QVERIFY(again.hasMatch());
    QVERIFY(again.captured(2) != parts.captured(2) && again.captured(3) != parts.captured(3));
    QCOMPARE(controlPageStatus(again.captured(0)), 200);
    // Its own output has the view's address and no control address.
    QCOMPARE(first->lines(), QStringList{first->address()});
    QCOMPARE(first->errors(), QString());
}

// kelna --web-control: the view's address, then the control's, on the
// standard output; both on the bus.
void tst_WebInstance::controlFromTheStart()
{
    const std::unique_ptr<RunningKelna> first = launch({u"--web-control"_s, u"--web=0"_s});
    KELNA_REACHED(first->printedAddress());
    const QString control = first->line();
    QVERIFY2(controlLine.match(control).hasMatch(), qPrintable(control));
    QCOMPARE(controlLine.match(control).captured(1), addressLine.match(first->address()).captured(1));
    KELNA_REACHED(first->answersOnBus());
    QCOMPARE(clockProperty(u"WebAddress"_s).toString(), first->address());
    QCOMPARE(clockProperty(u"ControlAddress"_s).toString(), control);
    QCOMPARE(controlPageStatus(control), 200);
    QCOMPARE(first->errors(), QString());
}

// A later kelna --web-control serves and switches the control on in the
// running clock, and prints both addresses itself; the running clock prints
// its view's address, never the control's; a later kelna --web prints the
// view's alone.
void tst_WebInstance::controlHandedOver()
{
    const std::unique_ptr<RunningKelna> first = launch();
    KELNA_REACHED(first->answersOnBus());
    const Result asked = kelna({u"--web-control"_s, u"--web=0"_s});
    QCOMPARE(asked.err, QString());
    QCOMPARE(asked.exitCode, 0);
    const QStringList lines = asked.out.split(u'\n');
    QCOMPARE(lines.size(), 2);
    QVERIFY2(addressLine.match(lines[0]).hasMatch(), qPrintable(asked.out));
    QVERIFY2(controlLine.match(lines[1]).hasMatch(), qPrintable(asked.out));
    QCOMPARE(clockProperty(u"WebAddress"_s).toString(), lines[0]);
    QCOMPARE(clockProperty(u"ControlAddress"_s).toString(), lines[1]);
    QCOMPARE(controlPageStatus(lines[1]), 200);

    // Asked again, it goes on as it is.
    QCOMPARE(kelna({u"--web-control"_s}).out, asked.out);
    QCOMPARE(kelna({u"--web"_s}).out, lines[0]);
    KELNA_REACHED(first->printedAddress());
    QCOMPARE(first->address(), lines[0]);
    QCOMPARE(first->lines(), QStringList{lines[0]});
    QCOMPARE(first->errors(), QString());
}

void tst_WebInstance::controlActionCalls_data()
{
    QTest::addColumn<QVariantList>("parameter");
    QTest::addColumn<QString>("refusal"); // the error's message; none: done
    QTest::addColumn<bool>("on");          // the control after it
    const auto variant = [](const QVariant& value) { return QVariant::fromValue(QDBusVariant(value)); };
    const QString takes =
        u"web-control takes at most one parameter, true to switch the control on or false to switch it off"_s;
    QTest::newRow("none: on") << QVariantList() << QString() << true;
    QTest::newRow("true: on") << QVariantList{variant(true)} << QString() << true;
    QTest::newRow("false, with nothing served") << QVariantList{variant(false)} << QString() << false;
    QTest::newRow("a number") << QVariantList{variant(1)} << takes << false;
    QTest::newRow("a word") << QVariantList{variant(u"on"_s)} << takes << false;
    QTest::newRow("two") << QVariantList{variant(true), variant(true)} << takes << false;
}

// The web-control action as a desktop calls it: switched on (and served)
// or off, or refused as invalid, saying what it takes, and nothing served.
void tst_WebInstance::controlActionCalls()
{
    QFETCH(QVariantList, parameter);
    QFETCH(QString, refusal);
    QFETCH(bool, on);
    const std::unique_ptr<RunningKelna> first = launch();
    KELNA_REACHED(first->answersOnBus());
    const QDBusMessage reply = kelnabus::action(testConnection(), u"web-control"_s, parameter);
    if (reply.errorMessage().contains(u"port %1:"_s.arg(8730)))
        QSKIP("the default port is taken on this machine");
    if (refusal.isEmpty()) {
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
    } else {
        QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
        QCOMPARE(reply.errorName(), u"org.freedesktop.DBus.Error.InvalidArgs"_s);
        QCOMPARE(reply.errorMessage(), refusal);
    }
    const QString control = clockProperty(u"ControlAddress"_s).toString();
    QCOMPARE(controlLine.match(control).hasMatch(), on);
    if (on) {
        KELNA_REACHED(first->printedAddress()); // served on the default port
        QCOMPARE(controlPageStatus(control), 200);
    } else {
        QCOMPARE(control, QString());
        QCOMPARE(clockProperty(u"WebAddress"_s).toString(), QString());
        QCOMPARE(listeningPorts(first->pid()), QSet<int>());
    }
    QCOMPARE(first->errors(), QString());
}

// The launcher's 操作を許可して配信 as the desktop file writes it, its output
// going to a file as a launcher's goes to the session's log: the control
// is switched on, and its key is nowhere in that file, whether the action
// starts the clock or hands over to one that runs.
void tst_WebInstance::launcherActionLogsNoKey_data()
{
    QTest::addColumn<bool>("clockRunning");
    QTest::newRow("the action starts the clock") << false;
    QTest::newRow("a clock runs already") << true;
}

void tst_WebInstance::launcherActionLogsNoKey()
{
    QFETCH(bool, clockRunning);
    QFile desktopFile(QStringLiteral(KELNA_SOURCE_DIR) + u"/data/io.github.kelna.Kelna.desktop"_s);
    QVERIFY(desktopFile.open(QIODevice::ReadOnly));
    const QString entry = QString::fromUtf8(desktopFile.readAll()).section(u"[Desktop Action web-control]\n"_s, 1);
    const QString exec = entry.section(u"Exec="_s, 1).section(u'\n', 0, 0);
    QStringList arguments = exec.split(u' ', Qt::SkipEmptyParts);
    QVERIFY2(arguments.value(0) == u"kelna"_s && arguments.size() > 1, qPrintable(exec));
    arguments.removeFirst();
    // On a port of the system's choosing, not the default that other tests may hold.
    arguments << u"--web=0"_s;

    std::unique_ptr<RunningKelna> first;
    if (clockRunning) {
        first = launch();
        KELNA_REACHED(first->answersOnBus());
    }
    QTemporaryDir folder;
    const QString log = folder.filePath(u"session.log"_s);
    RunningKelna action(*session, u"/bin/sh"_s,
                        QStringList{u"-c"_s, u"log=$1; shift; exec \"$0\" \"$@\" >\"$log\" 2>&1"_s,
                                    QStringLiteral(KELNA_PROGRAM), log}
                            + arguments);
    // Handed over, the action ends once the clock has switched it on;
    // starting the clock, it is the clock.
    QString control;
    if (clockRunning) {
        KELNA_REACHED(action.ended());
        QCOMPARE(action.exitCode(), 0);
        control = clockProperty(u"ControlAddress"_s).toString();
    } else {
        KELNA_REACHED(action.answersOnBus());
        KELNA_REACHED(action.waitFor(
            [&] {
                control = clockProperty(u"ControlAddress"_s).toString();
                return controlLine.match(control).hasMatch();
            },
            u"the control switched on"_s));
        KELNA_REACHED(action.quit());
    }
    const QRegularExpressionMatch parts = controlLine.match(control);
    QVERIFY2(parts.hasMatch(), qPrintable(control));
    QFile written(log);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray said = written.readAll();
    QVERIFY2(!said.contains(parts.captured(3).toLatin1()), said.constData());
    QVERIFY2(!said.contains("http://"), said.constData());
    QCOMPARE(controlPageStatus(control), clockRunning ? 200 : 0);
}

QTEST_GUILESS_MAIN(tst_WebInstance)
#include "tst_webinstance.moc"
