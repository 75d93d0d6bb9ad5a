// The chair's session with the real program on a private session bus:
// kelna --programme session.csv --record times.csv, stepped over the bus
// and the command line, killed with SIGKILL in the middle of a talk, and
// its record read back whole; and the record's faults from outside: its
// file replaced or deleted between two talks, the display gone in the
// middle of one, a title a spreadsheet would run. Talks are started and
// reset, never waited through.
#include "desktopsession.h"
#include "kelnabus.h"
#include "kelnarun.h"
#include "waiting.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <memory>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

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

// The rows of a record as text, the wall-clock times of each talk replaced
// by "T" once their form is checked (and the start is no later than the end).
QStringList rowsWithoutTimes(const QByteArray& record)
{
    const QString time = u"(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d)"_s;
    const QRegularExpression row(u"^(\"(?:[^\"]|\"\")*\"),([^,]*),"_s + time + u',' + time + u",(.*)$"_s);
    QStringList rows;
    for (const QByteArray& line : rowsOf(record)) {
        const QString text = QString::fromUtf8(line);
        const QRegularExpressionMatch match = row.match(text);
        if (!match.hasMatch() || match.captured(3) > match.captured(4))
            rows << text;
        else
            rows << match.captured(1) + u',' + match.captured(2) + u",T,T,"_s + match.captured(5);
    }
    return rows;
}

// "M:SS" of a count of seconds.
QString minutes(int seconds)
{
    return u"%1:%2"_s.arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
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
    void recordKeepsEveryRow_data();
    void recordKeepsEveryRow();

private:
    // The clock of a test case, started in folder with arguments (on the
    // offscreen platform unless an environment is given).
    void startClock(const QStringList& arguments, const QString& folder,
                    const QProcessEnvironment& environment = childEnvironment());
    // スタート and 停止 of a talk of length seconds: its row as the record
    // should have it, with "T" for its times.
    QString startAndPause(const QString& titleCell, int length);
    void stopClock();
    std::unique_ptr<RunningKelna> m_clock;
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

void tst_Session::startClock(const QStringList& arguments, const QString& folder,
                             const QProcessEnvironment& environment)
{
    m_clock = std::make_unique<RunningKelna>(*session, QStringLiteral(KELNA_PROGRAM), arguments, environment,
                                             folder);
    KELNA_REACHED(m_clock->answersOnBus());
}

void tst_Session::stopClock()
{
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
    KELNA_WAIT_COMPARE(contents(record), header, u"the record's header"_s); // written at once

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
    // So is a language for its talks.
    const Result language = kelna({u"--language=en"_s});
    QCOMPARE(language.exitCode, 1);
    QCOMPARE(language.err, u"kelna: a clock is running already; its talks keep the language they were given"_s);

    // スタート, 停止, リセット: the first talk has its row, the second is set up.
    QCOMPARE(kelna({u"--toggle"_s}).exitCode, 0);
    QCOMPARE(kelna({u"--reset"_s}).exitCode, 0);
    QVERIFY(status().startsWith(u"state=start display=30:00 talk=30:00 bell1=25:00 bell2=28:00 title=\"Invited"_s));
    KELNA_WAIT_COMPARE(rowsOf(contents(record)).size(), 2, u"the first talk's row"_s);
    // The second talk over the bus's action, reset while it runs.
    const QDBusConnection bus = kelnabus::connection(session->busAddress());
    const auto action = [&](const QString& name) { return kelnabus::action(bus, name); };
    QCOMPARE(action(u"toggle"_s).type(), QDBusMessage::ReplyMessage);
    QCOMPARE(action(u"next"_s).errorMessage(), u"a talk is under way; the programme stays where it is"_s);
    QCOMPARE(action(u"reset"_s).type(), QDBusMessage::ReplyMessage);
    KELNA_WAIT_COMPARE(rowsOf(contents(record)).size(), 3, u"the second talk's row"_s);
    // The third, in the middle of which the program is killed.
    QCOMPARE(action(u"toggle"_s).type(), QDBusMessage::ReplyMessage);
    QVERIFY(status().startsWith(u"state=valid display=10:00"_s) || status().startsWith(u"state=valid display=9:5"_s));
    m_clock->signal(SIGKILL);
    KELNA_REACHED(m_clock->ended());
    kelnabus::disconnect();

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
    KELNA_WAIT_FOR(status().startsWith(u"state=valid"_s), u"the talk started at once"_s);
    KELNA_REACHED(m_clock->quit());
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
    KELNA_REACHED(m_clock->waitFor(
        [&] {
            return m_clock->errorOutput().contains(
                "kelna: the record nowhere/times.csv cannot be written (No such file or directory); its "
                "rows are kept and written as soon as it can be\n");
        },
        u"the record's problem on stderr"_s));
    const qsizetype said = m_clock->errorOutput().size();
    KELNA_WAIT_COMPARE(status(), u"state=start display=10:00 talk=10:00 bell1=5:00 bell2=7:00 record=\"the record "
                           "nowhere/times.csv cannot be written (No such file or directory); rows kept back: 0\""_s,
                       u"the record's problem in the status"_s);
    QCOMPARE(kelna({u"--toggle"_s}).exitCode, 0);
    QVERIFY(status().startsWith(u"state=valid"_s));
    KELNA_REACHED(m_clock->quit());
    QCOMPARE(m_clock->exitCode(), 0);
    const QByteArray errors = m_clock->errorOutput().mid(said);
    const QRegularExpression left(
        u"(^|\n)kelna: the record nowhere/times.csv could not be written; 1 of its rows follow\n"
        "\"\",10:00,[-0-9T:+]+,[-0-9T:+]+,\\d+:\\d\\d,0:00,0,0:00\n$"_s);
    QVERIFY2(left.match(QString::fromUtf8(errors)).hasMatch(), errors.constData());
    m_clock.reset();
}

QString tst_Session::startAndPause(const QString& titleCell, int length)
{
    if (kelna({u"--toggle"_s}).exitCode != 0 || kelna({u"--toggle"_s}).exitCode != 0)
        return u"(the talk could not be started and paused)"_s;
    // Paused, the clock says how long the talk ran, and keeps it.
    const QRegularExpressionMatch shown =
        QRegularExpression(u"^state=validStop display=(\\d+):(\\d\\d) "_s).match(status());
    if (!shown.hasMatch())
        return u"(the talk was not paused)"_s;
    const int talked = length - shown.captured(1).toInt() * 60 - shown.captured(2).toInt();
    return u"%1,%2,T,T,%3,0:00,1,0:00"_s.arg(titleCell, minutes(length), minutes(talked));
}

// Every row reaches the file at the record's path, whatever happened to
// the file or to the display: the whole file is read back and compared row
// by row. A replaced or deleted file is let go as it was.
void tst_Session::recordKeepsEveryRow_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("replaced by rename between two talks") << u"rename"_s;
    QTest::newRow("deleted between two talks") << u"delete"_s;
    QTest::newRow("the X server ends in the middle of a talk") << u"X11"_s;
    QTest::newRow("the Wayland compositor ends in the middle of a talk") << u"Wayland"_s;
    // The second, while the first closes the window, ends the program at once.
    QTest::newRow("a logout's SIGTERM and SIGHUP together in the middle of a talk") << u"logout"_s;
    QTest::newRow("a title a spreadsheet would run as a formula") << u"formula"_s;
}

void tst_Session::recordKeepsEveryRow()
{
    QFETCH(QString, fault);
    QTemporaryDir folder;
    const QString formula = u"=HYPERLINK(\"\"https://example.com/\"\",\"\"Slides\"\")"_s;
    const QString first = fault == u"formula" ? u'"' + formula + u'"' : u"Ada"_s;
    const QString firstCell = fault == u"formula" ? u"\"'"_s + formula + u'"' : u"\"Ada\""_s;
    QFile programme(folder.filePath(u"session.csv"_s));
    QVERIFY(programme.open(QIODevice::WriteOnly));
    programme.write("title,talk\n" + first.toUtf8() + ",15\nBabbage,20\n");
    programme.close();

    QProcessEnvironment environment = childEnvironment();
    if (fault == u"X11") {
        if (const QString missing = session->startX(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        environment = session->environment();
        environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        // A program its display leaves ends with everything still allocated; that is no leak.
        environment.insert(u"ASAN_OPTIONS"_s, environment.value(u"ASAN_OPTIONS"_s) + u":detect_leaks=0"_s);
    } else if (fault == u"Wayland") {
        KELNA_SESSION_STARTED(session->startWeston(
            u"kelna-record"_s, {u"--backend=headless-backend.so"_s, u"--idle-time=0"_s, u"--no-config"_s}));
        environment = session->environment();
        environment.insert(u"QT_QPA_PLATFORM"_s, u"wayland"_s);
        environment.insert(u"WAYLAND_DISPLAY"_s, u"kelna-record"_s);
    }
    startClock({u"--programme"_s, u"session.csv"_s, u"--record"_s, u"times.csv"_s}, folder.path(),
               environment);
    const QString record = folder.filePath(u"times.csv"_s);
    KELNA_WAIT_COMPARE(contents(record), header, u"the record's header"_s);

    QStringList rows{QString::fromUtf8(header).trimmed()};
    rows << startAndPause(firstCell, 15 * 60);
    if (fault == u"X11" || fault == u"Wayland" || fault == u"logout") {
        // Qt ends the program itself: on X11 with exit(1); on Wayland Qt 6.4
        // says so and calls _exit(1), later versions abort().
        if (fault == u"X11")
            session->killX();
        else if (fault == u"Wayland")
            session->killServer(u"weston"_s);
        else
            KELNA_REACHED(m_clock->signalsAtOnce({SIGTERM, SIGHUP}));
        KELNA_REACHED(m_clock->ended());
        const QByteArray errors = m_clock->errorOutput();
        QVERIFY2(!errors.contains("Sanitizer") && !errors.contains("runtime error"), errors.constData());
        if (fault == u"X11")
            QCOMPARE(m_clock->exitCode(), 1);
        if (fault == u"logout")
            QVERIFY(m_clock->endingSignal() != 0); // the second
        QCOMPARE(rowsWithoutTimes(contents(record)), rows);
        m_clock.reset();
        return;
    }
    QCOMPARE(kelna({u"--reset"_s}).exitCode, 0);
    KELNA_WAIT_COMPARE(rowsOf(contents(record)).size(), 2, u"the first talk's row"_s);

    // The file as it was, under a second name the test keeps.
    const QString before = folder.filePath(u"before.csv"_s);
    QCOMPARE(::link(QFile::encodeName(record).constData(), QFile::encodeName(before).constData()), 0);
    const QByteArray written = contents(record);
    if (fault == u"rename") {
        // Saved again by an editor, without the last line break, and renamed over it.
        QFile saved(folder.filePath(u"times.csv.new"_s));
        QVERIFY(saved.open(QIODevice::WriteOnly));
        saved.write(written.chopped(1));
        saved.close();
        QCOMPARE(::rename(QFile::encodeName(saved.fileName()).constData(),
                          QFile::encodeName(record).constData()),
                 0);
    } else if (fault == u"delete") {
        QVERIFY(QFile::remove(record));
        rows = rows.mid(0, 1); // a new file, with the header
    }

    rows << startAndPause(u"\"Babbage\""_s, 20 * 60);
    QCOMPARE(kelna({u"--reset"_s}).exitCode, 0);
    KELNA_WAIT_COMPARE(rowsWithoutTimes(contents(record)).size(), rows.size(), u"the second talk's row"_s);
    KELNA_REACHED(m_clock->quit());
    QCOMPARE(m_clock->exitCode(), 0);
    const QByteArray errors = m_clock->errorOutput();
    QVERIFY2(!errors.contains("Sanitizer") && !errors.contains("runtime error"), errors.constData());
    m_clock.reset();
    QCOMPARE(rowsWithoutTimes(contents(record)), rows);
    QCOMPARE(contents(before), fault == u"formula" ? contents(record) : written); // nothing of it rewritten
}

QTEST_GUILESS_MAIN(tst_Session)
#include "tst_session.moc"
