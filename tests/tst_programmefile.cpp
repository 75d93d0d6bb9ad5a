// The programme file: what a spreadsheet or a person writes, read into the
// session's talks, or refused whole with one line naming the file, the line
// and the problem.
#include "language/language.h"
#include "launcher/programmefile.h"

#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using programme::Talk;
using programme::Talks;

namespace {

// A bell that is off reads "off" whatever seconds it holds, so a bell at 0:00 stays distinct from
// none at all.
QString bell(const desktop::BellPreset& bell)
{
    return bell.on ? desktop::formatTime(bell.seconds) : u"off"_s;
}

// A talk as one line, "title | talk | bell1 | bell2", and " | H:MM:SS" of
// its planned start and " | en" of its language where it has them.
QStringList shown(const Talks& talks)
{
    // One line per talk keeps the talks' order and count in the comparison, so a missing, extra or
    // moved talk fails the row too.
    QStringList lines;
    for (const Talk& talk : talks) {
        // The four texts go in with a single arg() call, which fills the places in one pass;
        // chained calls would replace a "%2" inside a title.
        lines << u"%1 | %2 | %3 | %4"_s.arg(talk.title, desktop::formatTime(talk.talk), bell(talk.bell1),
                                            bell(talk.bell2));
        // The start is in seconds from midnight, and the hours are not wrapped at 24: 23:30 and a
        // talk of 45 minutes make 84600 + 2700 = 87300, shown as 24:15:00.
        if (talk.start)
            lines.last() += u" | %1:%2:%3"_s.arg(*talk.start / 3600)
                                .arg(*talk.start / 60 % 60, 2, 10, QLatin1Char('0'))
                                .arg(*talk.start % 60, 2, 10, QLatin1Char('0'));
        if (!talk.language.isEmpty())
            lines.last() += u" | "_s + talk.language;
    }
    return lines;
}

// Must stay in step with thousandShown(), which spells out what these rows are read as.
QByteArray thousandTalks()
{
    QByteArray file = "title,talk,bell1,bell2\r\n";
    for (int i = 1; i <= 1000; ++i)
        file += "Talk " + QByteArray::number(i) + ",15,12,14\r\n";
    return file;
}

QStringList thousandShown()
{
    QStringList lines;
    for (int i = 1; i <= 1000; ++i)
        lines << u"Talk %1 | 15:00 | 12:00 | 14:00"_s.arg(i);
    return lines;
}

QByteArray talks(int count)
{
    QByteArray file = "title,talk\n";
    for (int i = 0; i < count; ++i)
        file += "T,1\n";
    return file;
}

// A header and a talk with as many fields as given, the extra ones empty.
QByteArray fields(int count)
{
    // The two named columns are there already, so count must be at least 2. For 64 there are 62
    // added commas, with the one between the names 63 separators and so 64 fields.
    const QByteArray empty(count - 2, ',');
    return "title,talk" + empty + "\nA,15" + empty + "\n";
}

// The largest file a programme can be, of empty columns after what is given.
QByteArray emptyColumns(const QByteArray& start, const QByteArray& column)
{
    // Whole copies of the column are added while the file stays within 4 << 20 = 4194304 bytes, so
    // it never passes that size. The column must not be empty, or the loop would not end.
    QByteArray file = start;
    while (file.size() + column.size() <= 4 << 20)
        file += column;
    return file;
}

} // namespace

// Qt Test runs parse() and fileThatCannotBeRead() once for each row their _data() partner adds. No
// state is kept in the class, so rows can be added, moved or run alone.
class tst_ProgrammeFile : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void fileThatCannotBeRead_data();
    void fileThatCannotBeRead();
};

void tst_ProgrammeFile::parse_data()
{
    // The test functions fetch these columns by name and type, so a change here needs the same
    // change in parse().
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("talks");  // when it is read
    QTest::addColumn<QString>("problem");    // when it is not: the one line

    // An empty problem is what marks a row as one to be read; parse() decides by it whether talks
    // are expected.
    const auto good = [](const char* tag, const QByteArray& file, const QStringList& talks) {
        QTest::newRow(tag) << file << talks << QString();
    };
    // The name put in front is the one parse() hands to parseProgramme(), so a row gives just what
    // follows it, from the colon on. The empty list of talks is never compared.
    const auto bad = [](const char* tag, const QByteArray& file, const QString& problem) {
        QTest::newRow(tag) << file << QStringList() << u"session.csv"_s + problem;
    };

    good("one talk", "title,talk,bell1,bell2\n見本の講演,12,8,10\n", {u"見本の講演 | 12:00 | 8:00 | 10:00"_s});
    good("a session", "title,talk,bell1,bell2\nA,15,12,14\nInvited,30,25,28\nDiscussion,10,,\n",
         {u"A | 15:00 | 12:00 | 14:00"_s, u"Invited | 30:00 | 25:00 | 28:00"_s,
          u"Discussion | 10:00 | off | off"_s});
    good("a thousand talks", thousandTalks(), thousandShown());
    good("columns in any order", "bell2,talk,title,bell1\n14,15,A,12\n", {u"A | 15:00 | 12:00 | 14:00"_s});
    good("header in capitals and spaces", " Title , TALK ,Bell1,bell2\nA,15,12,14\n",
         {u"A | 15:00 | 12:00 | 14:00"_s});
    good("no bell columns", "title,talk\nA,15\n", {u"A | 15:00 | off | off"_s});
    good("bells empty, off or OFF", "title,talk,bell1,bell2\nA,5,off,\nB,5,,OFF\n",
         {u"A | 5:00 | off | off"_s, u"B | 5:00 | off | off"_s});
    // Leading zeros do not matter: 007 is seven minutes. 35791394:07 is 35791394 * 60 + 7 =
    // 2147483647 seconds, the largest signed 32-bit number.
    good("times as on the command line", "title,talk,bell1,bell2\nA,4:30,0:59,007\nB,0,0:00,35791394:07\n",
         {u"A | 4:30 | 0:59 | 7:00"_s, u"B | 0:00 | 0:00 | 35791394:07"_s});
    // Left in place, the mark would become part of the first column's name, and "title" would not
    // be recognised.
    good("a byte-order mark", "\xEF\xBB\xBFtitle,talk\nA,15\n", {u"A | 15:00 | off | off"_s});
    good("CRLF line ends", "title,talk\r\nA,15\r\nB,5\r\n", {u"A | 15:00 | off | off"_s, u"B | 5:00 | off | off"_s});
    good("no line end after the last row", "title,talk\nA,15", {u"A | 15:00 | off | off"_s});
    good("quoted fields", "title,talk\n\"Ada, \"\"the\"\" Countess\",\"15\"\n",
         {u"Ada, \"the\" Countess | 15:00 | off | off"_s});
    // CR and LF together give one space, not two.
    good("a line break in a quoted title is a space", "title,talk\n\"Part one\r\nPart two\",15\n",
         {u"Part one Part two | 15:00 | off | off"_s});
    good("spaces around unquoted fields", "title,talk,bell1\n  A  , 15 , 12 \n", {u"A | 15:00 | 12:00 | off"_s});
    // A title may be empty although a talk length may not; the length is what makes this row a
    // talk and not an empty row to skip.
    good("an empty title", "title,talk\n,15\n", {u" | 15:00 | off | off"_s});
    good("blank and empty rows a spreadsheet leaves", "title,talk,bell1\n\nA,15,\n,,\n\r\n,,\n",
         {u"A | 15:00 | off | off"_s});
    good("a column with no name", "title,talk,\nA,15,\n", {u"A | 15:00 | off | off"_s});
    good("a bell beyond the talk, which the clock switches off at the start", "title,talk,bell1\nA,5,8\n",
         {u"A | 5:00 | 8:00 | off"_s});

    // Planned starts: a talk without one after one with one begins as the talk before it was planned to end.
    good("a start for every talk", "title,talk,start\nA,15,9:30\nB,30,10:00\n",
         {u"A | 15:00 | off | off | 9:30:00"_s, u"B | 30:00 | off | off | 10:00:00"_s});
    // 9:00 and 15:00 make 9:15:00, and 12:30 more makes 9:27:30: carried-on starts go to the
    // second, though a start in the file is given in whole minutes.
    good("the first start carried on by the talks' lengths",
         "title,talk,bell1,bell2,start\nA,15,12,14,9:00\nB,12:30,,,\nC,10,,,\n",
         {u"A | 15:00 | 12:00 | 14:00 | 9:00:00"_s, u"B | 12:30 | off | off | 9:15:00"_s,
          u"C | 10:00 | off | off | 9:27:30"_s});
    // Nothing is reckoned backwards from 9:05 to give Opening a start of 9:00.
    good("talks before the first start have none", "title,talk,start\nOpening,5,\nA,15,09:05\nB,15,\n",
         {u"Opening | 5:00 | off | off"_s, u"A | 15:00 | off | off | 9:05:00"_s,
          u"B | 15:00 | off | off | 9:20:00"_s});
    // C's own 10:00 replaces the 9:30 it would be carried on to, and D goes on from the new start.
    good("a later start after a break, carried on from there",
         "title,talk,start\nA,15,9:00\nB,15,\nC,15,10:00\nD,15,\n",
         {u"A | 15:00 | off | off | 9:00:00"_s, u"B | 15:00 | off | off | 9:15:00"_s,
          u"C | 15:00 | off | off | 10:00:00"_s, u"D | 15:00 | off | off | 10:15:00"_s});
    // A was to end at 9:30, yet B keeps the 9:20 it is given: a start in the file wins over the
    // carried one in either direction.
    good("a start before the talk before it was to end: squeezed, no error", "title,talk,start\nA,30,9:00\nB,15,9:20\n",
         {u"A | 30:00 | off | off | 9:00:00"_s, u"B | 15:00 | off | off | 9:20:00"_s});
    // B begins at 24:15 and not 0:15, so starts keep rising over midnight. The limit of 24 hours
    // holds for what the file says, not for what is carried on.
    good("carried on past midnight", "title,talk,start\nA,45,23:30\nB,30,\n",
         {u"A | 45:00 | off | off | 23:30:00"_s, u"B | 30:00 | off | off | 24:15:00"_s});
    good("the day's first and last minute", "title,talk,start\nA,1,0:00\nB,1,23:59\n",
         {u"A | 1:00 | off | off | 0:00:00"_s, u"B | 1:00 | off | off | 23:59:00"_s});
    good("the start column first, in capitals, with spaces", " Start ,title,talk\n 9:30 ,A,15\n",
         {u"A | 15:00 | off | off | 9:30:00"_s});
    const QString notAStart = u"a start is HH:MM, as 9:30 or 14:05"_s;
    bad("a start in words", "title,talk,start\nA,15,soon\n", u":2: start \"soon\": "_s + notAStart);
    bad("a start with seconds", "title,talk,start\nA,15,9:30:00\n", u":2: start \"9:30:00\": "_s + notAStart);
    bad("a start without a colon", "title,talk,start\nA,15,0930\n", u":2: start \"0930\": "_s + notAStart);
    bad("a start with one digit of minutes", "title,talk,start\nA,15,9:5\n", u":2: start \"9:5\": "_s + notAStart);
    bad("a start without hours", "title,talk,start\nA,15,:30\n", u":2: start \":30\": "_s + notAStart);
    bad("a negative start", "title,talk,start\nA,15,-1:00\n", u":2: start \"-1:00\": "_s + notAStart);
    // The full-width nine is a digit to Unicode, so a check with QChar::isDigit() would let it
    // through; the start must be in ASCII digits.
    bad("a start in full-width digits", "title,talk,start\nA,15,\xef\xbc\x99:30\n",
        u":2: start \"９:30\": "_s + notAStart);
    // The form is right and the value is not, so the problem names the hours and not the form.
    bad("a start at 24:00", "title,talk,start\nA,15,9:00\nB,15,24:00\n",
        u":3: start \"24:00\": hours must be below 24"_s);
    // The language a talk's speaker reads; none given, the clock's.
    good("a language for some talks", "title,talk,start,language\nA,15,9:00,en\nB,15,,\nC,15,,ja\n",
         {u"A | 15:00 | off | off | 9:00:00 | en"_s, u"B | 15:00 | off | off | 9:15:00"_s,
          u"C | 15:00 | off | off | 9:30:00 | ja"_s});
    good("a language in capitals, with spaces", "title,Language,talk\nA, EN ,15\n", {u"A | 15:00 | off | off | en"_s});
    // Taken from the language module, so that a new translation does not break these rows.
    const QString notALanguage = u": the languages are "_s + language::languageList();
    bad("a language without a translation", "title,talk,language\nA,15,en\nB,15,xx\n",
        u":3: language \"xx\""_s + notALanguage);
    bad("a language by its name", "title,talk,language\nA,15,English\n", u":2: language \"English\""_s + notALanguage);
    // The code is matched whole; "en" at its beginning is not enough.
    bad("a language with its country", "title,talk,language\nA,15,en-GB\n", u":2: language \"en-GB\""_s + notALanguage);
    bad("a start with minutes of 60", "title,talk,start\nA,15,9:60\n", u":2: start \"9:60\": minutes must be below 60"_s);

    // There is no row to point to, so the problem carries no line number.
    bad("empty file", "", u": no header row naming the columns title, talk, bell1 and bell2"_s);
    bad("only a byte-order mark", "\xEF\xBB\xBF", u": no header row naming the columns title, talk, bell1 and bell2"_s);
    bad("only the header", "title,talk,bell1,bell2\r\n", u": no talks, only the header"_s);
    bad("no talk column", "title,bell1\nA,5\n", u":1: no column \"talk\"; the header names title, talk, bell1 and bell2"_s);
    bad("no title column", "talk,bell1\n5,3\n", u":1: no column \"title\"; the header names title, talk, bell1 and bell2"_s);
    // Without a header the first talk is taken for one, and its title is the first name not known.
    bad("a header that is a talk", "A,15,12,14\nB,15,12,14\n",
        u":1: unknown column \"A\"; the columns are title, talk, bell1, bell2, start and language"_s);
    bad("a misspelt column", "title,talk,bel1\nA,15,12\n",
        u":1: unknown column \"bel1\"; the columns are title, talk, bell1, bell2, start and language"_s);
    // Names are compared without regard to capitals, so "Talk" is "talk" again.
    bad("a column named twice", "title,talk,Talk\nA,15,12\n", u":1: the column \"talk\" is named twice"_s);
    // A short row is refused and not filled up with empty fields, even where the missing one is a
    // bell that could be left empty.
    bad("a row with a field too few", "title,talk,bell1\nA,15,12\nB,15\n", u":3: 2 fields where the header has 3"_s);
    bad("a row with a field too many", "title,talk\nA,15\nB,15,12\n", u":3: 3 fields where the header has 2"_s);
    bad("no talk length", "title,talk,bell1\nA,15,12\nB,,12\n", u":3: no talk length"_s);
    bad("seconds of 60", "title,talk\nA,12:75\n", u":2: talk \"12:75\": seconds must be below 60"_s);
    bad("a talk in words", "title,talk\nA,fifteen\n", u":2: talk \"fifteen\": a time is M minutes or M:SS"_s);
    bad("a negative talk", "title,talk\nA,-5\n", u":2: talk \"-5\": a time cannot be negative"_s);
    // One second more than the largest time read above: 2147483648 no longer fits a signed 32-bit
    // number.
    bad("more than the clock holds", "title,talk\nA,35791394:08\n",
        u":2: talk \"35791394:08\": the clock holds at most 35791394:07"_s);
    bad("a bad bell", "title,talk,bell1,bell2\nA,15,12,on\n",
        u":2: bell2 \"on\": a bell is at M minutes, M:SS, empty or off"_s);
    bad("a bell with seconds of 60", "title,talk,bell1\nA,15,1:60\n", u":2: bell1 \"1:60\": seconds must be below 60"_s);
    // The line a row starts on, with a quoted line break before it and CRLF.
    bad("the line of a wrong row after a quoted line break", "title,talk\r\n\"A\r\nB\",15\r\nC,15:61\r\n",
        u":4: talk \"15:61\": seconds must be below 60"_s);
    // What libcsv found, named as it is.
    bad("a quote inside an unquoted field", "title,talk\nA \"the\" B,15\n",
        u":2: a quote inside a field that is not quoted (a field with a quote in it is quoted whole, and the "
        "quote doubled)"_s);
    bad("a quote at the end of an unquoted field", "title,talk\nA,15\"\n",
        u":2: a quote inside a field that is not quoted (a field with a quote in it is quoted whole, and the "
        "quote doubled)"_s);
    bad("text after a closing quote", "title,talk\nA,15\n\"B\"x,15\n",
        u":3: text after a field's closing quote (a field with a quote in it is quoted whole, and the quote "
        "doubled)"_s);
    bad("text after a closing quote and a space", "title,talk\nA,15\n\"B\" x,15\n",
        u":3: text after a field's closing quote (a field with a quote in it is quoted whole, and the quote "
        "doubled)"_s);
    // The open quote takes in the rest of the file, C's row included; the line named is the one
    // where its row starts, not where the file ends.
    bad("a quote never closed", "title,talk\nA,15\n\"B,15\nC,15\n", u":3: a quoted field is not closed"_s);
    bad("not UTF-8 (Shift_JIS)", "title,talk\n\x8d\x75\x89\x89,15\n", u":2: not UTF-8 text (save the file as CSV in UTF-8)"_s);
    // What is kept while a file is read is bounded: a row's fields and the talks.
    good("as many fields as a row can have", fields(64), {u"A | 15:00 | off | off"_s});
    bad("a field more", fields(65), u":1: more than 64 fields in a row"_s);
    // The header has two fields, but the limit is reported and not the mismatch with the header:
    // the row is given up before its fields are all counted.
    bad("4 MB of empty columns in a talk's row", emptyColumns("title,talk\nA,15", ","),
        u":2: more than 64 fields in a row"_s);
    // Empty rows are skipped, but one this wide is refused first, so the limit on fields comes
    // before the question whether a row is empty.
    bad("4 MB of empty columns in a row a sheet's range left", emptyColumns("title,talk\nA,15\n", ","),
        u":3: more than 64 fields in a row"_s);
    // Some two million empty rows, far past the 10000 talks allowed, are read without a problem:
    // skipped rows do not count as talks.
    good("4 MB of empty rows of a sheet's range", emptyColumns("title,talk\nA,15\n", ",\n"),
         {u"A | 15:00 | off | off"_s});
    good("as many talks as a programme can have", talks(10000), QStringList(10000, u"T | 1:00 | off | off"_s));
    bad("a talk more", talks(10001), u":10002: more than 10000 talks"_s);
    // The first 40 characters and an ellipsis are shown, so a huge field cannot make the one line
    // huge.
    bad("a long value is cut short", "title,talk\nA," + QByteArray(100, 'x') + "\n",
        u":2: talk \"%1…\": a time is M minutes or M:SS"_s.arg(QString(40, u'x')));
}

void tst_ProgrammeFile::parse()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, talks);
    QFETCH(QString, problem);

    QString why;
    const std::optional<Talks> read = programme::parseProgramme(file, u"session.csv"_s, &why);
    // The problem is compared first, since QCOMPARE leaves the function when it fails: a file
    // refused unexpectedly then shows its reason and not just a missing result. For a file that is
    // read, why must still be empty.
    QCOMPARE(why, problem);
    QCOMPARE(read.has_value(), problem.isEmpty());
    if (read)
        QCOMPARE(shown(*read), talks);
}

void tst_ProgrammeFile::fileThatCannotBeRead_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("problem"); // how the line starts; the reason is the system's
    QTest::newRow("no such file") << u"missing.csv"_s << u"missing.csv: cannot be read: "_s;
    QTest::newRow("a folder") << u"."_s << u".: cannot be read: "_s;
    // It has no end, so reading it to the end before checking would hang the test or use up the
    // memory.
    QTest::newRow("a device that never ends") << u"/dev/zero"_s << u"/dev/zero: cannot be read: "_s;
}

void tst_ProgrammeFile::fileThatCannotBeRead()
{
    QFETCH(QString, name);
    QFETCH(QString, problem);
    QTemporaryDir folder;
    // Names in the rows are relative, and a fresh empty folder makes sure that missing.csv is
    // missing. The problem must begin with the name as it was given, not with a full path.
    QVERIFY(QDir::setCurrent(folder.path()));
    QString why;
    QVERIFY(!programme::readProgramme(name, &why));
    // The system's wording differs, so it is not compared; there must be some reason after the
    // prefix, and no line break in it.
    QVERIFY2(why.startsWith(problem) && why.size() > problem.size() && !why.contains(u'\n'), qPrintable(why));
}

// Nothing here opens a window, so the test runs without a display.
QTEST_GUILESS_MAIN(tst_ProgrammeFile)
#include "tst_programmefile.moc"
