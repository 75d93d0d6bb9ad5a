// The browser view of the real program on a private session bus: nothing
// listens until it is asked for; kelna --web at the start and from a later
// kelna prints its address, which the bus shows as WebAddress; a taken port
// and malformed calls are refused, and the clock runs on.
#include "desktopsession.h"
#include "kelnarun.h"
#include "listeningports.h"
#include "webclient.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QUrl>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QString appId = u"io.github.kelna.Kelna"_s;
const QString path = u"/io/github/kelna/Kelna"_s;
const QRegularExpression addressLine(u"^http://[^/\\s]+:(\\d+)/[A-Za-z0-9_-]{22}/$"_s);

std::unique_ptr<TestSession> session;
const QString notUp = waiting::overran(u"the first clock did not answer on the bus"_s);

QDBusConnection testConnection()
{
    return QDBusConnection::connectToBus(session->busAddress(), u"test"_s);
}

QProcessEnvironment childEnvironment()
{
    return offscreenEnvironment(*session);
}

using Result = KelnaResult;

Result kelna(const QStringList& arguments)
{
    return runKelna(*session, QStringLiteral(KELNA_PROGRAM), arguments);
}

QVariant clockProperty(const QString& name)
{
    QDBusMessage get = QDBusMessage::createMethodCall(appId, path, u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
    get << appId << name;
    const QDBusMessage reply = testConnection().call(get, QDBus::Block, 10000);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return reply.errorName();
    return qdbus_cast<QDBusVariant>(reply.arguments().value(0)).variant();
}

// The first clock, ended with the test case.
class FirstClock {
public:
    explicit FirstClock(const QStringList& arguments = {})
    {
        m_program.setProcessEnvironment(childEnvironment());
        m_program.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_program.start(QStringLiteral(KELNA_PROGRAM), arguments);
        m_program.waitForStarted(waiting::readyMs);
    }
    ~FirstClock() { TestSession::stop(m_program); }

    // Up once its window answers on the bus.
    bool up() const
    {
        return QTest::qWaitFor([] { return clockProperty(u"State"_s).toString() == u"start"_s; },
                               waiting::readyMs);
    }
    QString firstLine() { return QString::fromUtf8(waiting::lineFrom(m_program)); }
    // All it has said on stderr so far.
    QString errors()
    {
        m_errors += m_program.readAllStandardError();
        return programsOwnLines(m_errors);
    }
    bool running() const { return m_program.state() == QProcess::Running; }
    pid_t pid() const { return pid_t(m_program.processId()); }

private:
    QProcess m_program;
    QByteArray m_errors;
};

int serverThreads(pid_t pid)
{
    int count = 0;
    const QString tasks = u"/proc/%1/task"_s.arg(pid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks + u'/' + task + u"/comm"_s);
        if (name.open(QIODevice::ReadOnly) && name.readAll().trimmed() == "kelna-web")
            ++count;
    }
    return count;
}

// The page of an address, asked for on the loopback address.
int pageStatus(const QString& address)
{
    const QUrl url(address);
    return webclient::exchange(quint16(url.port()), webclient::get(url.path().toLatin1())).status;
}

// Watches PropertiesChanged of the clock's interface for WebAddress.
class AddressWatch : public QObject {
    Q_OBJECT
public:
    QStringList addresses;
    bool watch()
    {
        return testConnection().connect(appId, path, u"org.freedesktop.DBus.Properties"_s, u"PropertiesChanged"_s,
                                        this, SLOT(changed(QString, QVariantMap, QStringList)));
    }
public slots:
    void changed(const QString&, const QVariantMap& properties, const QStringList&)
    {
        if (properties.contains(u"WebAddress"_s))
            addresses << properties.value(u"WebAddress"_s).toString();
    }
};

} // namespace

class tst_WebInstance : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void nothingListensUntilAsked();
    void servedFromTheStart();
    void portTaken();
    void malformedCalls_data();
    void malformedCalls();
};

void tst_WebInstance::initTestCase()
{
    session = std::make_unique<TestSession>();
    KELNA_SESSION_STARTED(session->startBus());
}

void tst_WebInstance::cleanupTestCase()
{
    QDBusConnection::disconnectFromBus(u"test"_s);
    session.reset();
}

// No thread and no socket until a later kelna asks; then one port, the
// address on that kelna's output and on the bus; asked again, the same.
void tst_WebInstance::nothingListensUntilAsked()
{
    FirstClock first;
    QVERIFY2(first.up(), qPrintable(notUp));
    QCOMPARE(serverThreads(first.pid()), 0);
    QCOMPARE(listeningPorts(first.pid()), QSet<int>());
    QCOMPARE(clockProperty(u"WebAddress"_s).toString(), QString());
    AddressWatch watch;
    QVERIFY(watch.watch());

    const Result asked = kelna({u"--web=0"_s});
    QCOMPARE(asked.err, QString());
    QCOMPARE(asked.exitCode, 0);
    const QRegularExpressionMatch line = addressLine.match(asked.out);
    QVERIFY2(line.hasMatch(), qPrintable(asked.out));
    QCOMPARE(clockProperty(u"WebAddress"_s).toString(), asked.out);
    KELNA_WAIT_COMPARE(watch.addresses, QStringList{asked.out}, u"the bus did not signal the address"_s);
    QCOMPARE(serverThreads(first.pid()), 1);
    QCOMPARE(listeningPorts(first.pid()), QSet<int>{line.captured(1).toInt()});
    QCOMPARE(pageStatus(asked.out), 200);
    QCOMPARE(first.firstLine(), asked.out); // the first clock printed it too

    // Once serving, the same address for any port or none; another port is refused.
    QCOMPARE(kelna({u"--web=0"_s}).out, asked.out);
    const Result otherPort = kelna({u"--web=%1"_s.arg(line.captured(1).toInt() == 65535 ? 1 : 65535)});
    QCOMPARE(otherPort.exitCode, 1);
    QVERIFY2(otherPort.err.startsWith(u"kelna: the browser view is already served at "_s + asked.out),
             qPrintable(otherPort.err));
    QCOMPARE(otherPort.out, QString());
    QCOMPARE(clockProperty(u"State"_s).toString(), u"start"_s);
    QCOMPARE(first.errors(), QString());
}

void tst_WebInstance::servedFromTheStart()
{
    FirstClock first({u"--web=0"_s, u"--talk=12"_s, u"--start"_s});
    const QString address = first.firstLine();
    QVERIFY2(addressLine.match(address).hasMatch(),
             qPrintable(address.isEmpty() ? waiting::overran(u"the program did not print its address"_s) : address));
    KELNA_WAIT_COMPARE(clockProperty(u"WebAddress"_s).toString(), address, u"the bus did not show the address"_s);
    QCOMPARE(clockProperty(u"State"_s).toString(), u"valid"_s);
    QCOMPARE(pageStatus(address), 200);
    QCOMPARE(first.errors(), QString());
}

// A port that something else holds: one line says so, the clock runs on,
// and a later kelna asking for it is refused with that line.
void tst_WebInstance::portTaken()
{
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    QCOMPARE(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    QCOMPARE(::listen(holder, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
    const int port = ntohs(address.sin_port);
    const QString refusal = u"kelna: cannot serve the browser view: port %1: Address already in use"_s.arg(port);

    FirstClock first({u"--web=%1"_s.arg(port)});
    QVERIFY2(first.up(), qPrintable(notUp));
    KELNA_WAIT_COMPARE(first.errors(), refusal, u"the program did not say the port is taken"_s);
    QVERIFY(first.running());
    QCOMPARE(clockProperty(u"WebAddress"_s).toString(), QString());
    const Result again = kelna({u"--web=%1"_s.arg(port)});
    QCOMPARE(again.exitCode, 1);
    QCOMPARE(again.err, refusal);
    QCOMPARE(serverThreads(first.pid()), 0);
    ::close(holder);
}

void tst_WebInstance::malformedCalls_data()
{
    QTest::addColumn<QVariantList>("parameter");
    const auto variant = [](const QVariant& value) { return QVariant::fromValue(QDBusVariant(value)); };
    QTest::newRow("a port as text") << QVariantList{variant(u"8080"_s)};
    QTest::newRow("two ports") << QVariantList{variant(8080), variant(8081)};
    QTest::newRow("a port past the range") << QVariantList{variant(70000)};
    QTest::newRow("a negative port") << QVariantList{variant(-1)};
    QTest::newRow("a port as a fraction") << QVariantList{variant(80.5)};
}

// Refused as invalid, and nothing is served.
void tst_WebInstance::malformedCalls()
{
    QFETCH(QVariantList, parameter);
    FirstClock first;
    QVERIFY2(first.up(), qPrintable(notUp));
    QDBusMessage call =
        QDBusMessage::createMethodCall(appId, path, u"org.freedesktop.Application"_s, u"ActivateAction"_s);
    call << u"web"_s << QVariant::fromValue(parameter) << QVariantMap();
    const QDBusMessage reply = testConnection().call(call, QDBus::Block, 10000);
    QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
    QCOMPARE(reply.errorName(), u"org.freedesktop.DBus.Error.InvalidArgs"_s);
    QCOMPARE(clockProperty(u"WebAddress"_s).toString(), QString());
    QCOMPARE(listeningPorts(first.pid()), QSet<int>());
}

QTEST_GUILESS_MAIN(tst_WebInstance)
#include "tst_webinstance.moc"
