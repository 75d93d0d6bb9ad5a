// The record of a session on the window: one row for every talk started,
// when it ends, checked against the time the model of the clock counts; and
// a file that cannot be written (no folder, read-only, a full file system)
// while the clock goes on, its rows kept and written once it can be.
//
// A read-only and a full file system are a small tmpfs of the test's own,
// mounted in a mount namespace of its own that ends with it: only as root,
// and skipped with a message otherwise.
#include "clockfixture.h"
#include "launcher/programmefile.h"
#include "remote/remote.h"
#include "stage/stage.h"
#include "model/clockmodel.h"
#include "programme/programme.h"
#include "programme/record.h"
#include "programme/session.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using desktop::ClockRemote;
using programme::Record;

namespace {

QDateTime fakeNow;

Record::Clock fakeClock()
{
    return [] { return fakeNow; };
}

QString wallTime(const QDateTime& time)
{
    return time.toString(u"yyyy-MM-ddTHH:mm:ss"_s) + u"+09:00"_s;
}

QString duration(qint64 seconds)
{
    const qint64 s = qAbs(seconds);
    return u"%1%2:%3"_s.arg(seconds < 0 ? u"-"_s : seconds > 0 ? u"+"_s : QString())
        .arg(s / 60)
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString unsignedDuration(qint64 seconds)
{
    return duration(seconds).remove(u'+');
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(cannot be read)");
}

std::int64_t positionOf(const model::View& view)
{
    return std::int64_t(view.limitTime) - view.remainTime + view.overTime;
}

bool running(const model::View& view)
{
    return view.timerState == "valid" || view.timerState == "over";
}

// The window and the model driven by the same events; the rows the model's
// count gives, as the record should write them.
class Session {
public:
    explicit Session(const QString& recordPath)
    {
        fakeNow = QDateTime(QDate(2025, 6, 1), QTime(9, 0), Qt::OffsetFromUTC, 9 * 3600);
        record = new Record(*clock, recordPath, fakeClock());
    }

    void drive(const QString& event)
    {
        const model::View before = model.view();
        if (event == u"start" || event == u"pause" || event == u"resume") {
            if (event == u"resume")
                fakeNow = fakeNow.addSecs(60); // a pause's length: on the wall clock only
            clock.pressStart();
            model.startStopResume();
        } else if (event == u"reset") {
            ClockFixture::click(clock->Button2);
            model.reset();
        } else if (event == u"edit") {
            ClockFixture::click(clock->Button3);
            model.enableEditing();
        } else if (event == u"up" || event == u"down") {
            if (event == u"up") {
                ClockFixture::clickUp(clock->SpinButton7);
                model.spinUp(7);
            } else {
                ClockFixture::clickDown(clock->SpinButton7);
                model.spinDown(7);
            }
        } else if (event == u"talk down") {
            ClockFixture::clickDown(clock->SpinButton1);
            model.spinDown(1);
        } else if (event.startsWith(u"ticks ")) {
            for (int i = event.mid(6).toInt(); i > 0; --i) {
                const bool counts = running(model.view());
                clock->Timer1->fireTick();
                model.tick();
                fakeNow = fakeNow.addSecs(1);
                if (counts && m_talk)
                    ++m_talk->talked; // what the model counts as talked: its running ticks
            }
        } else if (event == u"quit") {
            record->finish();
            endTalk();
        } else {
            qFatal("no event %s", qPrintable(event));
        }
        const model::View& after = model.view();
        if (before.timerState == "start" && after.timerState != "start")
            m_talk = Talk{after.limitTime, fakeNow};
        if (!m_talk)
            return;
        if (event == u"pause")
            ++m_talk->pauses;
        if (event == u"up" || event == u"down")
            m_talk->corrected -= positionOf(after) - positionOf(before);
        if (event == u"reset") {
            m_lastOvertime = before.overTime;
            endTalk();
        } else {
            m_lastOvertime = after.overTime;
        }
        QCOMPARE(clock->timerState, QString::fromStdString(after.timerState));
        QCOMPARE(clock.big(), QString::fromStdString(after.bigMinutes + ":" + after.bigSeconds));
    }

    QByteArray expected() const { return Record::header + m_rows; }

    ClockFixture clock;
    model::ClockModel model;
    Record* record = nullptr;

private:
    struct Talk {
        std::int32_t planned = 0;
        QDateTime started;
        qint64 talked = 0;
        qint64 corrected = 0;
        int pauses = 0;
    };

    void endTalk()
    {
        if (!m_talk)
            return;
        m_rows += u"\"\",%1,%2,%3,%4,%5,%6,%7\n"_s
                      .arg(unsignedDuration(m_talk->planned), wallTime(m_talk->started), wallTime(fakeNow),
                           unsignedDuration(m_talk->talked), unsignedDuration(m_lastOvertime))
                      .arg(m_talk->pauses)
                      .arg(duration(m_talk->corrected))
                      .toUtf8();
        m_talk.reset();
    }

    std::optional<Talk> m_talk;
    std::int32_t m_lastOvertime = 0;
    QByteArray m_rows;
};

// A small tmpfs of the test's own; the namespace it is mounted in is the
// test process's, so it goes when the test ends, however it ends.
bool ownMountNamespace = false;

class SmallFileSystem {
public:
    explicit SmallFileSystem(long pages)
    {
        if (!ownMountNamespace) {
            m_why = u"mounting a small file system needs root (in a mount namespace of the test's own)"_s;
            return;
        }
        const QByteArray options = "size=" + QByteArray::number(pages * pageSize()) + ",mode=0700";
        if (::mount("tmpfs", QFile::encodeName(m_folder.path()).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    options.constData())
            != 0)
            m_why = u"tmpfs cannot be mounted: "_s + QString::fromLocal8Bit(std::strerror(errno));
        else
            m_mounted = true;
    }
    ~SmallFileSystem()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_folder.path()).constData(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    const QString& why() const { return m_why; }
    QString path(const QString& name) const { return m_folder.filePath(name); }

    bool setReadOnly(bool readOnly)
    {
        return ::mount(nullptr, QFile::encodeName(m_folder.path()).constData(), nullptr,
                       MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0), nullptr)
               == 0;
    }

    // Fills what is left with a file of its own, to the last byte.
    bool fill()
    {
        const int fd = ::open(QFile::encodeName(path(u"filler"_s)).constData(), O_WRONLY | O_CREAT, 0600);
        if (fd < 0)
            return false;
        const QByteArray block(int(pageSize()), 'x');
        while (::write(fd, block.constData(), std::size_t(block.size())) > 0) {
        }
        const bool full = errno == ENOSPC;
        ::close(fd);
        return full;
    }
    bool empty() { return QFile::remove(path(u"filler"_s)); }

    static long pageSize() { return ::sysconf(_SC_PAGESIZE); }

private:
    QTemporaryDir m_folder;
    QString m_why;
    bool m_mounted = false;
};

} // namespace

class tst_Record : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void rowsAgainstTheModel_data();
    void rowsAgainstTheModel();
    void appendsOnly_data();
    void appendsOnly();
    void titlesFromTheProgramme();
    void formulaLikeTitles_data();
    void formulaLikeTitles();
    void unwritableFile_data();
    void unwritableFile();
    void everyWayOut_data();
    void everyWayOut();
};

void tst_Record::initTestCase()
{
    // Mounts made here are the test's alone.
    ownMountNamespace = ::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0
                        && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

void tst_Record::rowsAgainstTheModel_data()
{
    QTest::addColumn<QStringList>("events");
    const auto events = [](const QString& text) { return text.split(u", "_s); };
    const QString oneMinute = u"talk down, talk down, talk down, talk down, talk down, talk down, talk down, "
                              "talk down, talk down"_s;

    QTest::newRow("a talk reset while it runs") << events(u"start, ticks 30, reset"_s);
    QTest::newRow("pauses left out") << events(
        u"start, ticks 10, pause, resume, ticks 5, pause, resume, ticks 5, pause, reset"_s);
    QTest::newRow("overtime") << events(oneMinute + u", start, ticks 75, pause, reset"_s);
    QTest::newRow("a bell at the end and overtime after it")
        << events(oneMinute + u", start, ticks 60, ticks 2, reset"_s);
    QTest::newRow("corrections within the talk")
        << events(u"start, ticks 10, pause, edit, up, up, up, down, resume, ticks 2, pause, reset"_s);
    QTest::newRow("corrections across the end of the talk, both ways")
        << events(oneMinute + u", start, ticks 58, pause, edit, down, down, down, down, resume, ticks 3, pause, "
                              "edit, up, up, up, up, up, up, reset"_s);
    QTest::newRow("a correction stopped at the talk's length")
        << events(oneMinute + u", start, ticks 1, pause, edit, up, up, up, resume, ticks 1, reset"_s);
    QTest::newRow("a talk of no length starts in overtime")
        << events(u"talk down, talk down, talk down, talk down, talk down, talk down, talk down, talk down, "
                  "talk down, talk down, start, ticks 5, reset"_s);
    QTest::newRow("two talks, the second as long as the first")
        << events(u"start, ticks 3, reset, start, ticks 4, pause, reset"_s);
    QTest::newRow("a second reset is no talk") << events(u"start, ticks 3, reset, reset"_s);
    QTest::newRow("quit in the middle of a talk") << events(u"start, ticks 7, quit"_s);
    QTest::newRow("quit while paused in overtime")
        << events(oneMinute + u", start, ticks 64, pause, quit"_s);
    QTest::newRow("quit before any start: only the header") << events(u"quit"_s);
}

void tst_Record::rowsAgainstTheModel()
{
    QFETCH(QStringList, events);
    QTemporaryDir folder;
    const QString path = folder.filePath(u"times.csv"_s);
    Session session(path);
    for (const QString& event : events) {
        session.drive(event);
        if (QTest::currentTestFailed())
            QFAIL(qPrintable(u"after "_s + event));
    }
    session.record->finish(); // as at quit: every row is on the disk when it returns
    QCOMPARE(contents(path), session.expected());
}

// An existing file is only appended to: no second header, and a last line
// without its line break (a file edited by hand) is not run into.
void tst_Record::appendsOnly_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after"); // what follows what was there
    const QByteArray row = "\"\",10:00,2025-06-01T09:00:00+09:00,2025-06-01T09:00:02+09:00,0:02,0:00,0,0:00\n";
    QTest::newRow("a new file gets the header") << QByteArray() << Record::header + row;
    QTest::newRow("a record of earlier sessions") << Record::header + row << row;
    QTest::newRow("a last line without its line break") << QByteArray("title,talk") << "\n" + row;
}

void tst_Record::appendsOnly()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QTemporaryDir folder;
    const QString path = folder.filePath(u"times.csv"_s);
    if (!before.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(before);
    }
    Session session(path);
    for (const QString& event : {u"start"_s, u"ticks 2"_s, u"reset"_s})
        session.drive(event);
    session.record->finish();
    QCOMPARE(contents(path), before + after);
}

// With a programme each row has its talk's title; stepping with next or a
// reset before any start writes none.
void tst_Record::titlesFromTheProgramme()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(u"times.csv"_s);
    ClockFixture clock;
    QString why;
    programme::install(*clock,
                       programme::parseProgramme("title,talk\n\"Ada, \"\"the\"\" Countess\",1\nSkipped,2\nLast,3\n",
                                                 u"session.csv"_s, &why),
                       path);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    clock.pressStart();
    clock.ticks(61);
    ClockFixture::click(clock->Button2);
    ClockFixture::click(clock->Button2);
    QCOMPARE(ClockRemote(*clock).activate(desktop::Action::Next), std::nullopt);
    clock.pressStart();
    clock.ticks(1);
    programme::recordOf(*clock)->finish();
    const QList<QByteArray> lines = contents(path).split('\n');
    QCOMPARE(lines.size(), 4); // the header, two rows, and the end of the last line
    QVERIFY2(lines[1].startsWith("\"Ada, \"\"the\"\" Countess\",1:00,"), lines[1].constData());
    QVERIFY2(lines[1].endsWith(",1:01,0:01,0,0:00"), lines[1].constData());
    QVERIFY2(lines[2].startsWith("\"Last\",3:00,"), lines[2].constData());
    QVERIFY2(lines[2].endsWith(",0:01,0:00,0,0:00"), lines[2].constData());
    QCOMPARE(lines[3], QByteArray());
}

// A title a spreadsheet would run as a formula is written as text, with a
// ' before it; any other is written as it is. Straight from the programme's
// talks, since the file's reading makes a leading tab or line break a space.
void tst_Record::formulaLikeTitles_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QByteArray>("cell"); // as the row begins

    QTest::newRow("=") << u"=HYPERLINK(\"https://example.com/\",\"Slides\")"_s
                       << QByteArray("\"'=HYPERLINK(\"\"https://example.com/\"\",\"\"Slides\"\")\",");
    QTest::newRow("+") << u"+1 talk"_s << QByteArray("\"'+1 talk\",");
    QTest::newRow("-") << u"-2+3"_s << QByteArray("\"'-2+3\",");
    QTest::newRow("@") << u"@SUM(A1:A2)"_s << QByteArray("\"'@SUM(A1:A2)\",");
    QTest::newRow("tab") << u"\t=1"_s << QByteArray("\"'\t=1\",");
    QTest::newRow("carriage return") << u"\r=1"_s << QByteArray("\"'\r=1\",");
    QTest::newRow("= further in") << u"1+1=2"_s << QByteArray("\"1+1=2\",");
    QTest::newRow("a quote first") << u"'=1"_s << QByteArray("\"'=1\",");
    QTest::newRow("Japanese") << u"＝講演"_s << QByteArray("\"＝講演\",");
    QTest::newRow("empty") << QString() << QByteArray("\"\",");
}

void tst_Record::formulaLikeTitles()
{
    QFETCH(QString, title);
    QFETCH(QByteArray, cell);
    QTemporaryDir folder;
    const QString path = folder.filePath(u"times.csv"_s);
    ClockFixture clock;
    programme::Talk talk;
    talk.title = title;
    talk.talk = 60;
    new programme::Programme(*clock, {talk});
    auto* record = new Record(*clock, path);
    clock.pressStart();
    clock.ticks(1);
    ClockFixture::click(clock->Button2);
    record->finish();
    const QByteArray row = contents(path).mid(Record::header.size());
    QVERIFY2(row.startsWith(cell), row.constData());
    QVERIFY2(row.mid(cell.size()).startsWith("1:00,"), row.constData());
    QCOMPARE(row.count('\n'), 1);
}

void tst_Record::unwritableFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("no folder") << u"no folder"_s;
    QTest::newRow("read-only file") << u"read-only"_s;
    // A row that would cross into a page the file system no longer has: the
    // part written is taken back.
    QTest::newRow("full file system") << u"full"_s;
}

// The clock goes on and keeps its seconds; the status and the speaker's
// display say the record cannot be written; once it can, the rows kept are
// written, whole and in order.
void tst_Record::unwritableFile()
{
    QFETCH(QString, kind);
    SmallFileSystem disk(16);
    QTemporaryDir folder;
    QString path = folder.filePath(u"times.csv"_s);
    QByteArray before; // what the file holds when the talk starts
    if (kind == u"no folder") {
        path = folder.filePath(u"later/times.csv"_s);
    } else if (kind == u"read-only") {
        if (disk.why().isEmpty())
            path = disk.path(u"times.csv"_s);
        before = Record::header;
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(before);
        file.close();
        // As root, permissions are no obstacle: only a read-only mount is.
        if (disk.why().isEmpty())
            QVERIFY(disk.setReadOnly(true));
        else if (::geteuid() == 0)
            QSKIP(qPrintable(disk.why()));
        else
            QVERIFY(QFile::setPermissions(path, QFile::ReadOwner));
    } else {
        if (!disk.why().isEmpty())
            QSKIP(qPrintable(disk.why()));
        path = disk.path(u"times.csv"_s);
        // Earlier rows, filling the file's last page to a few bytes short of
        // its end; then the rest of the file system.
        before = Record::header;
        const qsizetype room = SmallFileSystem::pageSize() - 40;
        const QByteArray earlier = ",10:00,2025-05-31T09:00:00+09:00,2025-05-31T09:10:00+09:00,10:00,0:00,0,0:00\n";
        before += '"' + QByteArray(room - before.size() - earlier.size() - 2, 'A') + '"' + earlier;
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(before), room);
        file.close();
        QVERIFY(disk.fill());
    }

    Session session(path);
    Stage* stage = installStage(session.clock.form.get());
    stage->open();
    QVERIFY(QTest::qWaitForWindowExposed(stage->window()));
    for (const QString& event : {u"start"_s, u"ticks 5"_s, u"pause"_s, u"reset"_s, u"start"_s, u"ticks 3"_s}) {
        session.drive(event);
        if (QTest::currentTestFailed())
            QFAIL(qPrintable(u"after "_s + event));
    }
    QTRY_COMPARE_WITH_TIMEOUT(session.record->kept(), 1, 10000);
    QVERIFY(!session.record->problem().isEmpty());
    const QString line = ClockRemote(*session.clock).status().line();
    QVERIFY2(line.startsWith(u"state=valid display=9:57 talk=10:00 bell1=5:00 bell2=7:00 record=\"the record "_s + path
                             + u" cannot be written ("_s),
             qPrintable(line));
    QVERIFY2(line.endsWith(u"); rows kept back: 1\""_s), qPrintable(line));
    QVERIFY(stage->window()->recordProblem()->isVisible());
    QCOMPARE(stage->window()->recordProblem()->Caption(), u"記録を書き込めません：times.csv（未保存 1 件）"_s);
    // For a speaker who reads English, in English on the display; the status as it was.
    desktop::ClockHooks::of(*session.clock).language = [] { return u"en"_s; };
    emit session.clock->changed();
    QCOMPARE(stage->window()->recordProblem()->accessibleName(), u"Record not saved: times.csv (1 unsaved)"_s);
    QVERIFY(stage->window()->recordProblem()->Caption().startsWith(u"Record not saved"_s));
    QCOMPARE(ClockRemote(*session.clock).status().line(), line);
    desktop::ClockHooks::of(*session.clock).language = nullptr;
    emit session.clock->changed();
    if (kind == u"no folder")
        QVERIFY(!QFileInfo::exists(path));
    else
        QCOMPARE(contents(path), before); // nothing, and no part of a row

    // The clock keeps its seconds while the file fails.
    session.drive(u"ticks 4"_s);
    QCOMPARE(session.clock.big(), u"9:53"_s);

    if (kind == u"no folder")
        QVERIFY(QDir(folder.path()).mkdir(u"later"_s));
    else if (kind == u"read-only" && disk.why().isEmpty())
        QVERIFY(disk.setReadOnly(false));
    else if (kind == u"read-only")
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    else
        QVERIFY(disk.empty());
    QTRY_COMPARE_WITH_TIMEOUT(session.record->kept(), 0, 10000);
    QCOMPARE(session.record->problem(), QString());
    QVERIFY(!stage->window()->recordProblem()->isVisible());
    QVERIFY(!ClockRemote(*session.clock).status().line().contains(u"record="_s));

    session.drive(u"reset"_s);
    session.record->finish();
    const QByteArray expected = session.expected();
    QCOMPARE(contents(path), before + (kind == u"no folder" ? expected : expected.mid(Record::header.size())));
}

// However the program ends, short of SIGKILL, the talk under way has its
// row, within the few seconds quitting waits for; where the file cannot be
// written, the row is printed on stderr instead.
void tst_Record::everyWayOut_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<bool>("writable");
    QTest::addColumn<QString>("said"); // on stderr before the row, if anything

    for (const char* way :
         {"exit", "exit on another thread", "quick_exit", "abort", "std::terminate", "write to a read-only page",
          "read past a mapped file", "trap", "SIGFPE", "SIGPIPE", "SIGQUIT"})
        QTest::newRow(way) << QString::fromLatin1(way) << true << QString();
    // The message as it would have been, then the row.
    QTest::newRow("qFatal") << u"qFatal"_s << true << u"a fatal message"_s;
    QTest::newRow("abort, with no folder for the record") << u"abort"_s << false << QString();
}

void tst_Record::everyWayOut()
{
    QFETCH(QString, way);
    QFETCH(bool, writable);
    QFETCH(QString, said);
    QTemporaryDir folder;
    const QString path = folder.filePath(writable ? u"times.csv"_s : u"later/times.csv"_s);
    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The program ends with everything still allocated; that is no leak.
    environment.insert(u"ASAN_OPTIONS"_s, environment.value(u"ASAN_OPTIONS"_s) + u":detect_leaks=0"_s);
    probe.setProcessEnvironment(environment);
    probe.start(QStringLiteral(KELNA_RECORDPROBE), {path, way});
    QVERIFY2(probe.waitForFinished(60000), "the probe did not end");
    const QString errors = QString::fromUtf8(probe.readAllStandardError());
    QVERIFY2(!errors.contains(u"still running"_s), qPrintable(errors));
    // Nothing the sanitizers find on the way out, but the faults asked for.
    if (!way.contains(u"page"_s) && !way.contains(u"mapped file"_s))
        QVERIFY2(!errors.contains(u"Sanitizer"_s) && !errors.contains(u"runtime error"_s), qPrintable(errors));

    const QString row = uR"("Probe",10:00,(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d),)"
                        uR"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d),0:03,0:00,0,0:00\n)"_s;
    if (writable) {
        const QString written = QString::fromUtf8(contents(path));
        const QRegularExpressionMatch match = QRegularExpression(u'^' + QString::fromLatin1(Record::header)
                                                                 + row + u'$').match(written);
        QVERIFY2(match.hasMatch(), qPrintable(written + errors));
        QVERIFY(match.captured(1) <= match.captured(2));
    } else {
        QVERIFY(!QFileInfo::exists(path));
        const QRegularExpression printed(u"\nkelna: the record "_s + QRegularExpression::escape(path)
                                         + u" could not be written; 1 of its rows follow\n"_s + row);
        QVERIFY2(printed.match(errors).hasMatch(), qPrintable(errors));
    }
    if (!said.isEmpty())
        QVERIFY2(errors.contains(said), qPrintable(errors));
}

QTEST_MAIN(tst_Record)
#include "tst_record.moc"
