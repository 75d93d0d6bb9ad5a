// The chair's session with the real program on a private session bus:
// kelna --programme session.csv --record times.csv, stepped over the bus
// and the command line, killed with SIGKILL in the middle of a talk, and
// its record read back whole. Talks are started and reset, never waited
// through.
#include "desktopsession.h"
#include "kelnarun.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QString appId = u"io.github.kelna.Kelna"_s;
const QString path = u"/io/github/kelna/Kelna"_s;
const QByteArray header = "title,talk,started,ended,talked,overtime,pauses,corrected\n";

std::unique_ptr<TestSession> session;

QProcessEnvironment childEnvironment()
{
    return offscreenEnvironment(*session);
}

using Result = KelnaResult;

// A later kelna, run to its end, in the folder given.
Result kelna(const QStringList& arguments, const QString& folder = QString())
{
    return runKelna(*session, QStringLiteral(KELNA_PROGRAM), arguments, {}, folder);
}

QString status()
{
    return kelna({u"--status"_s}).out;
}

QByteArray contents(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Each row of a record: eight fields, the last line ended.
QList<QByteArray> rowsOf(const QByteArray& record)
{
    QList<QByteArray> rows = record.split('\n');
    if (!rows.isEmpty() && rows.last().isEmpty())
        rows.removeLast();
    return rows;
}

} // namespace

class tst_Session : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void wrongProgrammeEndsBeforeAnyWindow();
    void chairsSessionKilledMidTalk();
    void quittingSignalWritesTheTalkUnderWay();
    void recordThatCannotBeWritten();

private:
    // The clock of a test case, started in folder with arguments.
    void startClock(const QStringList& arguments, const QString& folder);
    void stopClock();
    std::unique_ptr<QProcess> m_clock;
};

void tst_Session::initTestCase()
{
    session = std::make_unique<TestSession>();
    if (const QString missing = session->startBus(); !missing.isEmpty())
        QSKIP(qPrintable(missing));
}

void tst_Session::cleanupTestCase()
{
    stopClock();
    session.reset();
}

void tst_Session::startClock(const QStringList& arguments, const QString& folder)
{
    m_clock = std::make_unique<QProcess>();
    session->prepare(*m_clock);
    m_clock->setProcessEnvironment(childEnvironment());
    m_clock->setWorkingDirectory(folder);
    m_clock->start(QStringLiteral(KELNA_PROGRAM), arguments);
    QVERIFY(m_clock->waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(status().startsWith(u"state="_s), 20000);
}

void tst_Session::stopClock()
{
    if (m_clock)
        TestSession::stop(*m_clock);
    m_clock.reset();
}

void tst_Session::wrongProgrammeEndsBeforeAnyWindow()
{
    QTemporaryDir folder;
    QFile file(folder.filePath(u"session.csv"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("title,talk,bell1\r\nA,15,12\r\nB,15:75,12\r\n");
    file.close();
    const Result result = kelna({u"--programme"_s, u"session.csv"_s, u"--record"_s, u"times.csv"_s}, folder.path());
    QCOMPARE(result.exitCode, 2);
    QCOMPARE(result.err, u"kelna: session.csv:3: talk \"15:75\": seconds must be below 60"_s);
    QCOMPARE(result.out, QString());
    QVERIFY(!QFile::exists(folder.filePath(u"times.csv"_s))); // nothing half begun
    QCOMPARE(status(), QString());                            // and no clock
}

void tst_Session::chairsSessionKilledMidTalk()
{
    QTemporaryDir folder;
    QFile file(folder.filePath(u"session.csv"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("title,talk,bell1,bell2\nAda,15,12,14\n\"Invited, \"\"Engines\"\"\",30,25,28\nDiscussion,10,,\n");
    file.close();
    const QString record = folder.filePath(u"times.csv"_s);
    startClock({u"--programme"_s, u"session.csv"_s, u"--record"_s, u"times.csv"_s}, folder.path());
    QCOMPARE(status(), u"state=start display=15:00 talk=15:00 bell1=12:00 bell2=14:00 title=\"Ada\" "
                       "next=\"Invited, \\\"Engines\\\"\""_s);
    QTRY_COMPARE(contents(record), header); // written at once

    // Stepped from the command line while the clock shows スタート, refused once it runs.
    QCOMPARE(kelna({u"--previous"_s}).err, u"kelna: this is the programme's first talk; there is none before it"_s);
    QCOMPARE(kelna({u"--next"_s}).exitCode, 0);
    QVERIFY(status().contains(u"title=\"Invited, \\\"Engines\\\"\" next=\"Discussion\""_s));
    QCOMPARE(kelna({u"--previous"_s}).exitCode, 0);
    QCOMPARE(kelna({u"--toggle"_s}).exitCode, 0);
    const Result refused = kelna({u"--next"_s});
    QCOMPARE(refused.exitCode, 1);
    QCOMPARE(refused.err, u"kelna: a talk is under way; the programme stays where it is"_s);
    // A second programme is refused too, and the running one keeps its own.
    const Result second = kelna({u"--programme"_s, u"session.csv"_s}, folder.path());
    QCOMPARE(second.exitCode, 1);
    QCOMPARE(second.err, u"kelna: a clock is running already; its programme and record are left as they are"_s);

    // スタート, 停止, リセット: the first talk has its row, the second is set up.
    QCOMPARE(kelna({u"--toggle"_s}).exitCode, 0);
    QCOMPARE(kelna({u"--reset"_s}).exitCode, 0);
    QVERIFY(status().startsWith(u"state=start display=30:00 talk=30:00 bell1=25:00 bell2=28:00 title=\"Invited"_s));
    QTRY_COMPARE(rowsOf(contents(record)).size(), 2);
    // The second talk over the bus's action, reset while it runs.
    QDBusConnection bus = QDBusConnection::connectToBus(session->busAddress(), u"test"_s);
    const auto action = [&](const QString& name) {
        QDBusMessage call = QDBusMessage::createMethodCall(appId, path, u"org.freedesktop.Application"_s,
                                                           u"ActivateAction"_s);
        call << name << QVariant::fromValue(QVariantList()) << QVariantMap();
        return bus.call(call, QDBus::Block, 10000);
    };
    QCOMPARE(action(u"toggle"_s).type(), QDBusMessage::ReplyMessage);
    QCOMPARE(action(u"next"_s).errorMessage(), u"a talk is under way; the programme stays where it is"_s);
    QCOMPARE(action(u"reset"_s).type(), QDBusMessage::ReplyMessage);
    QTRY_COMPARE(rowsOf(contents(record)).size(), 3);
    // The third, in the middle of which the program is killed.
    QCOMPARE(action(u"toggle"_s).type(), QDBusMessage::ReplyMessage);
    QVERIFY(status().startsWith(u"state=valid display=10:00"_s) || status().startsWith(u"state=valid display=9:5"_s));
    ::kill(pid_t(m_clock->processId()), SIGKILL);
    QVERIFY(m_clock->waitForFinished(10000));
    QDBusConnection::disconnectFromBus(u"test"_s);

    // Every earlier talk, whole, and nothing else.
    const QList<QByteArray> rows = rowsOf(contents(record));
    QVERIFY(contents(record).endsWith('\n'));
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0] + '\n', header);
    const QRegularExpression row(
        uR"re(^"(.*)",(\d+:\d\d),(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d),(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d),(\d+:\d\d),0:00,(\d+),0:00$)re"_s);
    const QStringList titles{u"Ada"_s, u"Invited, \"\"Engines\"\""_s};
    const QStringList lengths{u"15:00"_s, u"30:00"_s};
    const QStringList pauses{u"1"_s, u"0"_s};
    for (int i = 0; i < 2; ++i) {
        const QRegularExpressionMatch match = row.match(QString::fromUtf8(rows[i + 1]));
        QVERIFY2(match.hasMatch(), rows[i + 1].constData());
        QCOMPARE(match.captured(1), titles[i]);
        QCOMPARE(match.captured(2), lengths[i]);
        QVERIFY(match.captured(3) <= match.captured(4));
        QCOMPARE(match.captured(6), pauses[i]);
    }
}

// SIGTERM (a logout) ends the talk under way with its row, durable before
// the program ends; a record of an earlier run is only appended to.
void tst_Session::quittingSignalWritesTheTalkUnderWay()
{
    QTemporaryDir folder;
    const QString record = folder.filePath(u"times.csv"_s);
    const QByteArray earlier = header + "\"\",10:00,2025-05-31T09:00:00+09:00,2025-05-31T09:10:00+09:00,10:00,0:00,0,0:00\n";
    QFile file(record);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(earlier);
    file.close();
    startClock({u"--record"_s, u"times.csv"_s, u"--talk"_s, u"3"_s, u"--start"_s}, folder.path());
    QTRY_VERIFY(status().startsWith(u"state=valid"_s));
    m_clock->terminate();
    QVERIFY(m_clock->waitForFinished(10000));
    QCOMPARE(m_clock->exitCode(), 0);
    const QByteArray after = contents(record);
    QVERIFY2(after.startsWith(earlier), after.constData());
    const QList<QByteArray> rows = rowsOf(after.mid(earlier.size()));
    QCOMPARE(rows.size(), 1);
    QVERIFY2(rows[0].startsWith("\"\",3:00,"), rows[0].constData());
    QVERIFY2(rows[0].endsWith(",0:00,0,0:00"), rows[0].constData());
    m_clock.reset();
}

// No folder for the record: said at once on stderr and in the status; the
// clock runs as ever, and at its end the row it could not write is printed
// where its messages go, not lost.
void tst_Session::recordThatCannotBeWritten()
{
    QTemporaryDir folder;
    startClock({u"--record"_s, u"nowhere/times.csv"_s}, folder.path());
    QByteArray errors;
    QTRY_VERIFY((errors += m_clock->readAllStandardError()).contains(
        "kelna: the record nowhere/times.csv cannot be written (No such file or directory); its rows are kept "
        "and written as soon as it can be\n"));
    QTRY_COMPARE(status(), u"state=start display=10:00 talk=10:00 bell1=5:00 bell2=7:00 record=\"the record "
                           "nowhere/times.csv cannot be written (No such file or directory); rows kept back: 0\""_s);
    QCOMPARE(kelna({u"--toggle"_s}).exitCode, 0);
    QVERIFY(status().startsWith(u"state=valid"_s));
    m_clock->terminate();
    QVERIFY(m_clock->waitForFinished(20000));
    QCOMPARE(m_clock->exitCode(), 0);
    errors = m_clock->readAllStandardError();
    const QRegularExpression left(
        u"(^|\n)kelna: the record nowhere/times.csv could not be written; 1 of its rows follow\n"
        "\"\",10:00,[-0-9T:+]+,[-0-9T:+]+,\\d+:\\d\\d,0:00,0,0:00\n$"_s);
    QVERIFY2(left.match(QString::fromUtf8(errors)).hasMatch(), errors.constData());
    m_clock.reset();
}

QTEST_GUILESS_MAIN(tst_Session)
#include "tst_session.moc"
