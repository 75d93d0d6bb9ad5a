// The command line: what each one sets up, or the one line that refuses it.
#include "language/language.h"
#include "launcher/commandline.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using desktop::Action;
using desktop::BellPreset;
using desktop::CommandLine;
using desktop::Options;

namespace {

// Options as one comparable line: "talk=720 bell1=480 bell2=off start toggle".
QString describe(const Options& options)
{
    // Each option that is set adds its word here in a fixed order, whatever order the command line
    // had, so the expected strings in goodLines_data follow this function. An option that is not
    // set adds nothing. An option set by mistake therefore shows up as an extra word and fails the
    // comparison.
    QStringList parts;
    if (options.talk)
        parts << u"talk=%1"_s.arg(*options.talk);
    // The pairs hold pointers to the two optionals, so one body serves both bells. A bell has
    // three cases: not given prints nothing, given as off prints "off", and given with a time
    // prints its seconds. The first pair is spelled out to give the list its element type.
    for (auto [name, bell] : {std::pair{u"bell1"_s, &options.bell1}, {u"bell2"_s, &options.bell2}})
        if (*bell)
            parts << name + u'=' + ((*bell)->on ? QString::number((*bell)->seconds) : u"off"_s);
    if (options.start)
        parts << u"start"_s;
    // A stage that is set but empty means the display was asked for without naming a screen, so it
    // prints as the bare word.
    if (options.stage)
        parts << (options.stage->isEmpty() ? u"stage"_s : u"stage="_s + *options.stage);
    // The port is an optional of its own: --web leaves it unset and prints "web", while --web=0
    // sets it to 0 and prints "web=0".
    if (options.web)
        parts << (options.webPort ? u"web=%1"_s.arg(*options.webPort) : u"web"_s);
    if (options.webControl)
        parts << u"web-control"_s;
    if (options.quiet)
        parts << u"quiet"_s;
    if (options.programme)
        parts << u"programme="_s + *options.programme;
    if (options.record)
        parts << u"record="_s + *options.record;
    if (options.language)
        parts << u"language="_s + *options.language;
    // The index is the numeric value of the Action, so the words must stand in the order of that
    // enum. A new action needs its word at the same position, or the lookup gives a wrong word or
    // reads past the end. The null entry belongs to None, which the condition below keeps from
    // being read.
    const char16_t* actions[] = {nullptr, u"toggle", u"reset", u"show", u"status", u"next", u"previous",
                                 u"message="};
    if (options.action != Action::None)
        parts << QString::fromUtf16(actions[int(options.action)]) + options.message;
    // The room is printed only beside a conference, so this string cannot show a room that was set
    // alone.
    if (options.conference)
        parts << u"conference="_s + *options.conference + u" room="_s + options.room;
    if (options.overview)
        parts << u"overview="_s + *options.overview;
    if (options.follow)
        parts << u"follow"_s;
    if (options.json)
        parts << u"json"_s;
    return parts.join(u' ');
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and calls a slot ending in _data
// first to fill the table for the slot of the same name. A new table needs both names to match.
class tst_CommandLine : public QObject {
    Q_OBJECT
private slots:
    void goodLines_data();
    void goodLines();
    void badLines_data();
    void badLines();
    void recordIsNotTheProgramme();
    void helpAndVersion();
};

// The column names and types must match the QFETCH lines in goodLines. The rows leave out the
// program's name, which goodLines puts in front.
void tst_CommandLine::goodLines_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("options");

    QTest::newRow("nothing: as the design has it") << QStringList{} << QString();
    // Minutes become seconds: 12 * 60 = 720, 8 * 60 = 480, 10 * 60 = 600.
    QTest::newRow("the organiser's programme")
        << QStringList{u"--talk"_s, u"12"_s, u"--bell1"_s, u"8"_s, u"--bell2"_s, u"10"_s,
                       u"--start"_s}
        << u"talk=720 bell1=480 bell2=600 start"_s;
    // With a colon the minutes and seconds are added: 4:05 is 4 * 60 + 5 = 245.
    QTest::newRow("M:SS and = forms")
        << QStringList{u"--talk=4:05"_s, u"--bell1=0:59"_s} << u"talk=245 bell1=59"_s;
    // Zero is a value that was given, so it must come out as talk=0 and not as an option left
    // unset.
    QTest::newRow("zero talk") << QStringList{u"--talk"_s, u"0"_s} << u"talk=0"_s;
    QTest::newRow("leading zeros") << QStringList{u"--talk"_s, u"007:00"_s} << u"talk=420"_s;
    QTest::newRow("bells off") << QStringList{u"--bell1"_s, u"off"_s, u"--bell2=off"_s}
                               << u"bell1=off bell2=off"_s;
    // 35791394 * 60 + 7 = 2147483647, the largest value of a signed 32-bit integer. The row "one
    // second past the range" in badLines_data is its counterpart.
    QTest::newRow("the clock's last second")
        << QStringList{u"--talk"_s, u"35791394:07"_s} << u"talk=2147483647"_s;
    // The largest count of whole minutes gives 35791394 * 60 = 2147483640, seven seconds below the
    // limit. One minute more is refused.
    QTest::newRow("minutes alone up to the range")
        << QStringList{u"--bell2"_s, u"35791394"_s} << u"bell2=2147483640"_s;
    QTest::newRow("the last of a repeated option")
        << QStringList{u"--talk"_s, u"5"_s, u"--talk"_s, u"6"_s} << u"talk=360"_s;
    QTest::newRow("the speaker's display") << QStringList{u"--stage"_s} << u"stage"_s;
    QTest::newRow("the speaker's display on a screen by name, with a talk")
        << QStringList{u"--talk"_s, u"12"_s, u"--stage=HDMI-1"_s, u"--start"_s}
        << u"talk=720 start stage=HDMI-1"_s;
    // The screen's number stays text, just as a name does; the parser does not check here that
    // such a screen exists.
    QTest::newRow("the speaker's display on a screen by number")
        << QStringList{u"--stage=2"_s} << u"stage=2"_s;
    QTest::newRow("the browser view on its default port") << QStringList{u"--web"_s} << u"web"_s;
    QTest::newRow("the browser view on a port, with the speaker's display and a start")
        << QStringList{u"--web=8080"_s, u"--stage"_s, u"--start"_s} << u"start stage web=8080"_s;
    QTest::newRow("the browser view on any free port") << QStringList{u"--web=0"_s} << u"web=0"_s;
    QTest::newRow("the browser view on the last port")
        << QStringList{u"--web=65535"_s} << u"web=65535"_s;
    // --web-control turns the browser view on by itself, hence "web" in the result although --web
    // was not given. A --web=PORT beside it, as in the next row, only adds the port.
    QTest::newRow("the chair's control, served on the default port") << QStringList{u"--web-control"_s}
                                                                     << u"web web-control"_s;
    QTest::newRow("the chair's control, served on a port")
        << QStringList{u"--web-control"_s, u"--web=8080"_s} << u"web=8080 web-control"_s;
    QTest::newRow("the chair's control from a launcher, printing no address")
        << QStringList{u"--web-control"_s, u"--quiet"_s} << u"web web-control quiet"_s;
    QTest::newRow("the browser view from a launcher") << QStringList{u"--quiet"_s, u"--web"_s} << u"web quiet"_s;
    QTest::newRow("a room of a conference, with a programme")
        << QStringList{u"--conference"_s, u"gakkai.conf"_s, u"--room=第2会場"_s, u"--programme=s.csv"_s}
        << u"programme=s.csv conference=gakkai.conf room=第2会場"_s;
    QTest::newRow("the overview") << QStringList{u"--overview"_s, u"gakkai.conf"_s} << u"overview=gakkai.conf"_s;
    QTest::newRow("the overview for scripts")
        << QStringList{u"--overview=gakkai.conf"_s, u"--follow"_s, u"--json"_s} << u"overview=gakkai.conf follow json"_s;
    QTest::newRow("toggle") << QStringList{u"--toggle"_s} << u"toggle"_s;
    QTest::newRow("reset") << QStringList{u"--reset"_s} << u"reset"_s;
    QTest::newRow("show") << QStringList{u"--show"_s} << u"show"_s;
    QTest::newRow("status") << QStringList{u"--status"_s} << u"status"_s;
    QTest::newRow("the chair's line")
        << QStringList{u"--programme"_s, u"session.csv"_s, u"--record"_s, u"times.csv"_s, u"--stage"_s}
        << u"stage programme=session.csv record=times.csv"_s;
    // Both spellings fill the same field, so the result reads "programme" either way.
    QTest::newRow("--program as Americans spell it") << QStringList{u"--program=session.csv"_s}
                                                    << u"programme=session.csv"_s;
    QTest::newRow("a programme started at once") << QStringList{u"--programme"_s, u"s.csv"_s, u"--start"_s}
                                                 << u"start programme=s.csv"_s;
    QTest::newRow("a record without a programme") << QStringList{u"--record"_s, u"times.csv"_s, u"--talk"_s, u"5"_s}
                                                  << u"talk=300 record=times.csv"_s;
    QTest::newRow("an English speaker, without a programme") << QStringList{u"--language=en"_s, u"--talk=20"_s}
                                                            << u"talk=1200 language=en"_s;
    QTest::newRow("the language of a programme's talks without one")
        << QStringList{u"--programme"_s, u"s.csv"_s, u"--language"_s, u"en"_s}
        << u"programme=s.csv language=en"_s;
    // Naming the default language still sets the field, so it can be told apart from a line that
    // names none.
    QTest::newRow("Japanese, as without it") << QStringList{u"--language=ja"_s} << u"language=ja"_s;
    QTest::newRow("next") << QStringList{u"--next"_s} << u"next"_s;
    QTest::newRow("previous") << QStringList{u"--previous"_s} << u"previous"_s;
    QTest::newRow("status followed, as JSON")
        << QStringList{u"--json"_s, u"--status"_s, u"--follow"_s} << u"status follow json"_s;
    // The text as given: the clock puts it on one line.
    QTest::newRow("a message") << QStringList{u"--message"_s, u"まとめてください"_s}
                               << u"message=まとめてください"_s;
    // The text has 61 characters with its line break and still passes, while 61 letters are
    // refused in badLines_data. The limit is therefore not on the raw length, and the text comes
    // through with its line break.
    QTest::newRow("a message of 60 characters and a line break")
        << QStringList{u"--message="_s + QString(60, u'あ') + u'\n'} << u"message="_s + QString(60, u'あ') + u'\n';
    // An empty text is a valid value here, unlike for --talk. The action is set and its message is
    // empty, which describe prints as "message=" with nothing after it.
    QTest::newRow("an empty message, which clears") << QStringList{u"--message"_s, QString()} << u"message="_s;
    // What follows the equals sign is the value even when it starts with dashes, so no reset is
    // asked for.
    QTest::newRow("a message that looks like an option")
        << QStringList{u"--message=--reset"_s} << u"message=--reset"_s;
}

void tst_CommandLine::goodLines()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, options);
    // The parser expects the program's name as the first argument, as in main, and the options
    // after it.
    const CommandLine parsed = desktop::parseCommandLine(QStringList{u"kelna"_s} + arguments);
    // An exit code that is unset means the program goes on to run. If one is set, the parser's own
    // text is printed as the reason for the failure.
    QVERIFY2(!parsed.exitCode, qPrintable(parsed.text));
    QCOMPARE(describe(parsed.options), options);
}

void tst_CommandLine::badLines_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("line");

    // Each row gives only the middle of the message. The program's name in front and the pointer
    // to the help behind are added here, so a change of that frame is made in one place.
    const auto row = [](const char* tag, QStringList arguments, const QString& line) {
        QTest::newRow(tag) << arguments << (u"kelna: "_s + line + u" (see kelna --help)"_s);
    };
    row("unknown long option", {u"--talks"_s, u"5"_s}, u"unknown option \"--talks\""_s);
    row("unknown short option", {u"-x"_s}, u"unknown option \"-x\""_s);
    // After a single dash the letters are read as short options, so the message names only the
    // first of them, "-p".
    row("Qt's own options are not ours", {u"-platform"_s, u"xcb"_s}, u"unknown option \"-p\""_s);
    row("missing value", {u"--bell1"_s, u"8"_s, u"--talk"_s}, u"--talk needs a value"_s);
    // A value that is there but empty gets the message about the format, with empty quotes; only
    // an absent value, as in the row above, "needs a value".
    row("empty value", {u"--talk="_s}, u"--talk \"\": a time is M minutes or M:SS"_s);
    row("not a number", {u"--talk"_s, u"twelve"_s},
        u"--talk \"twelve\": a time is M minutes or M:SS"_s);
    // Seconds take exactly two digits, so 12:5 is taken neither for 12:05 nor for 12:50.
    row("one-digit seconds", {u"--talk"_s, u"12:5"_s},
        u"--talk \"12:5\": a time is M minutes or M:SS"_s);
    row("fraction", {u"--talk"_s, u"1.5"_s}, u"--talk \"1.5\": a time is M minutes or M:SS"_s);
    // The word after --talk is its value even with a leading minus, so this is reported as a
    // negative time and not as an unknown option "-3".
    row("negative", {u"--talk"_s, u"-3"_s}, u"--talk \"-3\": a time cannot be negative"_s);
    row("negative bell", {u"--bell2=-0:30"_s}, u"--bell2 \"-0:30\": a time cannot be negative"_s);
    // Sixty seconds are refused and not carried over into 13:00.
    row("sixty seconds", {u"--talk"_s, u"12:60"_s}, u"--talk \"12:60\": seconds must be below 60"_s);
    // 35791394 * 60 + 8 = 2147483648, one more than a signed 32-bit integer holds.
    row("one second past the range", {u"--talk"_s, u"35791394:08"_s},
        u"--talk \"35791394:08\": the clock holds at most 35791394:07"_s);
    row("minutes past the range", {u"--bell1"_s, u"35791395"_s},
        u"--bell1 \"35791395\": the clock holds at most 35791394:07"_s);
    // A number too long for a 64-bit integer must still get the message about the range, not the
    // one about the format, and must not wrap round to a small time.
    row("more digits than 64 bits", {u"--talk"_s, u"99999999999999999999999"_s},
        u"--talk \"99999999999999999999999\": the clock holds at most 35791394:07"_s);
    row("a bell neither time nor off", {u"--bell1"_s, u"on"_s},
        u"--bell1 \"on\": a bell is at M minutes, M:SS, or off"_s);
    // A quoted value is cut after 40 characters and an ellipsis is put in its place, which keeps
    // the refusal to one short line.
    row("a long value is cut short", {u"--talk"_s, QString(100, u'x')},
        u"--talk \"%1…\": a time is M minutes or M:SS"_s.arg(QString(40, u'x')));
    row("stray argument", {u"12"_s}, u"unexpected argument \"12\""_s);
    // --stage and --web take a value only after an equals sign, since they also work without one.
    // A word after a space is thus an argument of its own, and is refused.
    row("a screen after a space", {u"--stage"_s, u"HDMI-1"_s}, u"unexpected argument \"HDMI-1\""_s);
    row("an action with the speaker's display", {u"--toggle"_s, u"--stage"_s},
        u"--toggle cannot be used with --stage"_s);
    row("a port past the range", {u"--web=65536"_s},
        u"--web \"65536\": a port is a number from 0 to 65535"_s);
    row("a port that is no number", {u"--web=http"_s},
        u"--web \"http\": a port is a number from 0 to 65535"_s);
    row("a negative port", {u"--web=-1"_s}, u"--web \"-1\": a port is a number from 0 to 65535"_s);
    row("a port after a space", {u"--web"_s, u"8080"_s}, u"unexpected argument \"8080\""_s);
    row("an action with the browser view", {u"--status"_s, u"--web"_s},
        u"--status cannot be used with --web"_s);
    row("an action with the chair's control", {u"--toggle"_s, u"--web-control"_s},
        u"--toggle cannot be used with --web-control"_s);
    row("two actions", {u"--toggle"_s, u"--status"_s},
        u"--toggle and --status cannot be used together"_s);
    row("an action with a preset", {u"--reset"_s, u"--bell2"_s, u"3"_s},
        u"--reset cannot be used with --bell2"_s);
    // The action is named first although --start came first on the line: the wording follows the
    // rule that was broken, not the order of the arguments.
    row("an action with a start", {u"--start"_s, u"--toggle"_s},
        u"--toggle cannot be used with --start"_s);
    row("a programme with the rows it sets", {u"--programme"_s, u"s.csv"_s, u"--bell1"_s, u"3"_s},
        u"--programme cannot be used with --bell1"_s);
    row("a programme without its file", {u"--programme"_s}, u"--programme needs a value"_s);
    row("a record without its file", {u"--talk"_s, u"5"_s, u"--record"_s}, u"--record needs a value"_s);
    row("next with a programme", {u"--next"_s, u"--programme=s.csv"_s}, u"--next cannot be used with --programme"_s);
    row("status with a record", {u"--record=t.csv"_s, u"--status"_s}, u"--status cannot be used with --record"_s);
    // The list is asked of the language module, so these rows still hold when a translation is
    // added.
    row("a language without a translation", {u"--language=xx"_s},
        u"--language \"xx\": the languages are "_s + language::languageList());
    row("a language by its name", {u"--language"_s, u"English"_s},
        u"--language \"English\": the languages are "_s + language::languageList());
    row("a language without its code", {u"--language"_s}, u"--language needs a value"_s);
    row("a message with a language", {u"--message=hi"_s, u"--language=en"_s},
        u"--message cannot be used with --language"_s);
    row("the overview in a language", {u"--overview=g.conf"_s, u"--language=en"_s},
        u"--overview cannot be used with --language"_s);
    row("next and previous", {u"--next"_s, u"--previous"_s}, u"--next and --previous cannot be used together"_s);
    row("following without the status", {u"--follow"_s}, u"--follow works only with --status or --overview"_s);
    row("a conference without its room", {u"--conference=g.conf"_s}, u"--conference needs --room NAME"_s);
    row("a room without its conference", {u"--room=第1会場"_s}, u"--room works only with --conference"_s);
    // The room's name becomes one level of an MQTT topic, where a slash separates levels and + and
    // # are wildcards. Any of them would make the name stand for something other than one room.
    row("a room of a slash", {u"--conference=g.conf"_s, u"--room=A/B"_s},
        u"--room \"A/B\": a name has no /, + or #, and no control character"_s);
    row("a room of 41 characters", {u"--conference=g.conf"_s, u"--room"_s, QString(41, u'会')},
        u"--room \"%1…\": a name has 1 to 40 characters; this one has 41"_s.arg(QString(40, u'会')));
    // The prefix is refused as a whole, not just this one name, so a room cannot take a name that
    // starts like the overview's.
    row("a room named as the overview's own", {u"--conference=g.conf"_s, u"--room=kelna-overview"_s},
        u"--room \"kelna-overview\": a name does not start with kelna-"_s);
    // White space at the ends is refused and not trimmed, so the name used is exactly the name
    // typed.
    row("a room with spaces around", {u"--conference=g.conf"_s, u"--room= 第1会場"_s},
        u"--room \" 第1会場\": a name has no white space around it"_s);
    row("an action with a conference", {u"--toggle"_s, u"--conference=g.conf"_s, u"--room=A"_s},
        u"--toggle cannot be used with --conference"_s);
    row("the overview with a clock's option", {u"--overview=g.conf"_s, u"--talk=5"_s},
        u"--overview cannot be used with --talk"_s);
    row("the overview as a room", {u"--overview=g.conf"_s, u"--conference=g.conf"_s, u"--room=A"_s},
        u"--overview cannot be used with --conference"_s);
    row("the overview's JSON without following", {u"--overview=g.conf"_s, u"--json"_s},
        u"--json works with --overview only beside --follow"_s);
    row("quiet without the browser view", {u"--quiet"_s}, u"--quiet works only with --web or --web-control"_s);
    // --status is allowed on its own, so the fault is put on --quiet, which needs the browser
    // view.
    row("quiet with the status", {u"--status"_s, u"--quiet"_s}, u"--quiet works only with --web or --web-control"_s);
    row("JSON of another action", {u"--toggle"_s, u"--json"_s},
        u"--json works only with --status or --overview"_s);
    // The count in the message is that of the whole text, 61, while the quotation stops at 40.
    row("a message of 61 characters", {u"--message"_s, QString(61, u'x')},
        u"--message \"%1…\": a message is at most 60 characters; this one has 61"_s.arg(QString(40, u'x')));
    row("a message without its text", {u"--message"_s}, u"--message needs a value"_s);
    // Two actions are named in the parser's own order: --reset comes first here although --message
    // was given first.
    row("a message with another action", {u"--message=hi"_s, u"--reset"_s},
        u"--reset and --message cannot be used together"_s);
    row("a message with a preset", {u"--message=hi"_s, u"--talk=5"_s}, u"--message cannot be used with --talk"_s);
}

// Appending the record to the programme would spoil the programme.
void tst_CommandLine::recordIsNotTheProgramme()
{
    // The folder and the file in it are removed when this object goes out of scope.
    QTemporaryDir folder;
    // Both names on the command line are relative, so they lead to the file made below only from
    // this folder.
    QVERIFY(QDir::setCurrent(folder.path()));
    QFile programme(u"session.csv"_s);
    QVERIFY(programme.open(QIODevice::WriteOnly));
    programme.close();
    const CommandLine parsed = desktop::parseCommandLine(
        {u"kelna"_s, u"--programme"_s, u"session.csv"_s, u"--record"_s, u"./session.csv"_s});
    // The two names differ as text, "session.csv" and "./session.csv", yet lead to one file. A
    // parser that compared only the strings would let this pass.
    QCOMPARE(parsed.exitCode, std::optional(2));
    QCOMPARE(parsed.text, u"kelna: --record \"./session.csv\" is the programme's own file (see kelna --help)"_s);
    // The counterpart: another file is accepted, and it need not exist yet, as times.csv was never
    // made here.
    QVERIFY(!desktop::parseCommandLine({u"kelna"_s, u"--programme"_s, u"session.csv"_s, u"--record"_s, u"times.csv"_s})
                 .exitCode);
}

void tst_CommandLine::badLines()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, line);
    const CommandLine parsed = desktop::parseCommandLine(QStringList{u"kelna"_s} + arguments);
    // The comparison is with an optional, so a line that was wrongly accepted, with no exit code
    // set, fails here as well as one with a different code.
    QCOMPARE(parsed.exitCode, std::optional(2));
    QCOMPARE(parsed.text, line);
}

void tst_CommandLine::helpAndVersion()
{
    for (const QString& option : {u"-h"_s, u"--help"_s}) {
        // The program is called by its full path here, and the usage line must still say just
        // "kelna".
        const CommandLine help = desktop::parseCommandLine({u"/usr/bin/kelna"_s, option});
        QCOMPARE(help.exitCode, std::optional(0));
        QVERIFY2(help.text.startsWith(u"Usage: kelna [options]\n"), qPrintable(help.text));
        // Each entry is looked for as a piece of the text, so the order and layout of the help may
        // change, but not how an option and its value are written.
        for (const QString& each : {u"--talk <TIME>"_s, u"--bell1 <TIME|off>"_s,
                                    u"--bell2 <TIME|off>"_s, u"--start"_s, u"--toggle"_s,
                                    u"--reset"_s, u"--show"_s, u"--status"_s, u"--version"_s,
                                    u"--stage[=SCREEN]"_s, u"--follow"_s, u"--json"_s,
                                    u"--web[=PORT]"_s, u"--web-control"_s, u"--message <TEXT>"_s,
                                    u"--conference <FILE>"_s, u"--room <NAME>"_s, u"--overview <FILE>"_s,
                                    u"--language <LANG>"_s})
            QVERIFY2(help.text.contains(each), qPrintable(each));
        // Every line fits a terminal, so no description is wrapped mid-sentence.
        for (const QString& line : help.text.split(u'\n'))
            QVERIFY2(line.size() <= 79, qPrintable(line));
    }
    for (const QString& option : {u"-v"_s, u"--version"_s}) {
        const CommandLine version = desktop::parseCommandLine({u"kelna"_s, option});
        QCOMPARE(version.exitCode, std::optional(0));
        // KELNA_VERSION must be a string literal, as the compiler joins it with the literals
        // beside it. Unlike the refusals in badLines_data, this text ends with a line break.
        QCOMPARE(version.text, QStringLiteral("kelna " KELNA_VERSION "\n"));
    }
    // Help wins over everything else on the line, mistakes included.
    QCOMPARE(desktop::parseCommandLine({u"kelna"_s, u"--talk=x"_s, u"--help"_s}).exitCode,
             std::optional(0));
}

// This main makes a QCoreApplication, so the tests run without a display. The moc file is included
// after it because a class with Q_OBJECT in a .cpp file needs its generated code in the same file.
QTEST_GUILESS_MAIN(tst_CommandLine)
#include "tst_commandline.moc"
