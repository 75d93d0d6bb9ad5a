/*
 * Turns the program's arguments into either a filled Options or a text with an exit code.
 * parseCommandLine declares the options afresh for each call, lets Qt split the arguments, then
 * moves the values field by field into the result and returns at the first mistake. Checks on
 * combinations read fields that earlier steps have filled, so the order of the steps decides both
 * what is accepted and which mistake is told. finishEarly prints what a parse has to say and hands
 * the exit code on, or gives nullopt so that the program continues.
 */
#include "commandline.h"

#include "conference/conferencefile.h"
#include "language/language.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QRegularExpression>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace desktop {

namespace {

const QString hint = u" (see kelna --help)"_s;

// Each option is a named member, so that parseCommandLine asks for it by object and a misspelt
// name does not compile. The members are built before the constructor's body runs, which is where
// they are handed to the parser.
struct Parser {
    QCommandLineParser parser;
    QCommandLineOption help{{u"h"_s, u"help"_s}, u"Show this help and exit."_s};
    QCommandLineOption version{{u"v"_s, u"version"_s}, u"Show the version and exit."_s};
    QCommandLineOption talk{u"talk"_s, u"Talk length, M minutes or M:SS (default 10)."_s,
                            u"TIME"_s};
    QCommandLineOption bell1{u"bell1"_s,
                             u"First bell, M or M:SS into the talk, or off (default 5)."_s,
                             u"TIME|off"_s};
    QCommandLineOption bell2{u"bell2"_s,
                             u"Second bell, M or M:SS into the talk, or off (default 7)."_s,
                             u"TIME|off"_s};
    QCommandLineOption start{u"start"_s, u"Start the talk as soon as the window is shown."_s};
    QCommandLineOption toggle{u"toggle"_s,
                              u"Start, pause or resume the running clock."_s};
    QCommandLineOption reset{u"reset"_s,
                             u"Reset the running clock, where it can be reset."_s};
    QCommandLineOption show{u"show"_s, u"Raise the running clock's window."_s};
    QCommandLineOption status{u"status"_s, u"Print the running clock's state in one line."_s};
    QCommandLineOption follow{
        u"follow"_s,
        u"With --status: print a line at every change, until the clock ends. With "
        "--overview: a line at every change of a room, and no window."_s};
    QCommandLineOption json{
        u"json"_s, u"With --status or --overview --follow: print JSON objects, one per line, as panels read them."_s};
    QCommandLineOption conference{
        u"conference"_s,
        u"Make this clock a room of the conference in FILE (a copy of the overview's file), named by --room: "
        "the overview sees its talks and can send its speaker messages."_s,
        u"FILE"_s};
    QCommandLineOption room{u"room"_s, u"With --conference: the room's name, as the overview shows it."_s,
                            u"NAME"_s};
    QCommandLineOption overview{
        u"overview"_s,
        u"Open the organisers' overview of the conference in FILE instead of a clock: every room's talk, time "
        "and delay, and messages to their speakers. A FILE that is not there is made, with a fresh key."_s,
        u"FILE"_s};
    QCommandLineOption programme{
        u"programme"_s,
        u"Take the session's talks from FILE (also --program), a CSV file of title, talk, "
        "bell1, bell2, start and language; each reset sets up the next."_s,
        u"FILE"_s};
    // The other spelling is an option of its own, with its own value; parseCommandLine reads both
    // into the same field.
    QCommandLineOption program{u"program"_s, QString(), u"FILE"_s};
    // The member does not hide the namespace of the same name: before :: only namespaces, types
    // and templates are looked up. The list "en and ja" becomes "en or ja" here, so a new
    // translation shows up in the help by itself.
    QCommandLineOption language{
        u"language"_s,
        u"The language the speaker reads on the display, the browser view and the chair's "
        "fixed messages, for talks without one in the programme or without a programme: "_s
            + language::languageList().replace(u" and "_s, u" or "_s)
            + u" (default ja; the clock's own window stays Japanese)."_s,
        u"LANG"_s};
    QCommandLineOption record{
        u"record"_s,
        u"Append one CSV row to FILE for every talk started, when it ends: its title, planned "
        "length, start and end, time talked, overtime, pauses and corrections."_s,
        u"FILE"_s};
    QCommandLineOption next{u"next"_s,
                            u"Set up the next talk of the running clock's programme."_s};
    QCommandLineOption previous{u"previous"_s,
                                u"Set up the previous talk of the running clock's programme."_s};
    // The value's name is also part of the text that parseCommandLine rewrites in the help,
    // "--stage <SCREEN>"; changing it here needs the same change there. The same goes for PORT in
    // --web.
    QCommandLineOption stage{u"stage"_s,
                             u"Open the speaker's display, on SCREEN (name or number)."_s,
                             u"SCREEN"_s};
    QCommandLineOption message{
        u"message"_s,
        u"Show TEXT (up to 60 characters) to the speaker on the running clock's own "
        "speaker's display and browser view, until the talk is reset; an empty TEXT clears it."_s,
        u"TEXT"_s};
    QCommandLineOption web{
        u"web"_s, u"Serve the remaining time to browsers, on PORT (default 8730; 0: any free port)."_s,
        u"PORT"_s};
    QCommandLineOption webControl{
        u"web-control"_s,
        u"As --web, and serve the chair's control: a page from which a phone starts, pauses, resumes, "
        "resets and steps the clock and sends the speaker a message; print its address."_s};
    QCommandLineOption quiet{
        u"quiet"_s,
        u"With --web or --web-control: print no address (the browser view's window shows them), "
        "as from a launcher, whose output goes to the session's log."_s};

    Parser()
    {
        // Before addOptions, because the parser keeps copies: a flag set afterwards would not
        // reach the help.
        program.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.setApplicationDescription(
            u"ケルナ, a talk clock: counts a talk down with two bells, then the overtime up.\n"
            "A second kelna hands its options to the one already running."_s);
        // An option missing from this list is reported as unknown, even though it is declared
        // above. One that must have a value also belongs in the list of parseCommandLine's "needs
        // a value" loop.
        parser.addOptions({help, version, talk, bell1, bell2, start, stage, web, webControl, quiet, programme, program,
                           language, record, toggle, reset, show, next, previous, message, status, follow, json, conference, room,
                           overview});
    }
};

// Gives a bare name the dashes a caller would type: "x" becomes "-x", "talk" becomes "--talk".
QString optionName(const QString& name)
{
    return (name.size() == 1 ? u"-"_s : u"--"_s) + name;
}

// Ends the parse with exit code 2. The line comes without the program's name and the hint, which
// are put around it here: "kelna: --room works only with --conference (see kelna --help)".
CommandLine mistake(const QString& line)
{
    CommandLine result;
    result.exitCode = 2;
    result.text = u"kelna: "_s + line + hint;
    return result;
}

// A caller's text, shortened so that one line stays one line.
QString quoted(const QString& text)
{
    // A text of 40 UTF-16 units is shown whole; one of 41 loses its last and gets the ellipsis.
    QString shown = text.left(40);
    if (shown.size() < text.size())
        shown += u"…"_s;
    return u'"' + shown + u'"';
}

} // namespace

// The first mistake found is the one reported, and the options filled until then go with it into
// nothing: mistake() starts a new result.
CommandLine parseCommandLine(const QStringList& given)
{
    // The screen of --stage and the port of --web are optional, which the
    // parser does not know: a bare one is read as one with an empty value.
    QStringList arguments = given;
    // "--stage" becomes "--stage=", so the parser does not take the next argument as its value.
    // That is why a screen has to be joined on: "--stage 2" ends as an unexpected argument "2",
    // while "--stage=2" works.
    for (QString& argument : arguments)
        if (argument == u"--stage" || argument == u"--web")
            argument += u'=';
    Parser p;
    QCommandLineParser& parser = p.parser;
    // parse() only reports failure, where process() would print and exit by itself; so every
    // ending goes through CommandLine.
    if (!parser.parse(arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty())
            return mistake(u"unknown option "_s + quoted(optionName(unknown.first())));
        // The one other failure: an option that takes a value came last.
        for (const QCommandLineOption* option : {&p.talk, &p.bell1, &p.bell2, &p.programme, &p.program,
                                                 &p.language, &p.record, &p.message, &p.conference, &p.room, &p.overview})
            if (arguments.last() == u"--"_s + option->names().first())
                return mistake(optionName(option->names().first()) + u" needs a value"_s);
        // A failure that the loop does not recognise is told in Qt's own words.
        return mistake(parser.errorText());
    }
    CommandLine result;
    // Help comes before the version and before every check of values, so "--help --talk=x" still
    // prints the help. An unknown option has already failed above.
    if (parser.isSet(p.help)) {
        result.exitCode = 0;
        // Usage names the program as its manual page does, however it was started.
        result.text = parser.helpText()
                          .replace(QRegularExpression(u"^Usage: \\S+"_s), u"Usage: kelna"_s)
                          .replace(u"--stage <SCREEN>"_s, u"--stage[=SCREEN]"_s)
                          .replace(u"--web <PORT>"_s, u"--web[=PORT]"_s);
        return result;
    }
    if (parser.isSet(p.version)) {
        result.exitCode = 0;
        // KELNA_VERSION has to be a string literal, since it is joined to its neighbours at
        // compile time.
        result.text = QStringLiteral("kelna " KELNA_VERSION "\n");
        return result;
    }
    // The program takes no bare arguments, so a file name without its option stops here.
    if (!parser.positionalArguments().isEmpty())
        return mistake(u"unexpected argument "_s + quoted(parser.positionalArguments().first()));

    // A reference into the result, so what is filled in below is what the last line returns.
    Options& options = result.options;
    QString why;
    if (parser.isSet(p.talk)) {
        options.talk = parseTime(parser.value(p.talk), &why);
        if (!options.talk)
            return mistake(u"--talk "_s + quoted(parser.value(p.talk)) + u": "_s + why);
    }
    // Both bells go through the same steps, each with a pointer to its option and to the field it
    // fills. A bell that is not given leaves its field unset, which differs from "off": that
    // stores a preset with the bell disabled.
    for (auto [option, preset] : {std::pair{&p.bell1, &options.bell1}, {&p.bell2, &options.bell2}}) {
        if (!parser.isSet(*option))
            continue;
        const QString value = parser.value(*option);
        const QString name = optionName(option->names().first());
        if (value == u"off") {
            *preset = BellPreset{false, 0};
        } else if (const std::optional<std::int32_t> seconds = parseTime(value, &why)) {
            *preset = BellPreset{true, *seconds};
        } else {
            // A bell also takes "off", which parseTime's general explanation does not mention, so
            // that one is replaced. It is recognised by its opening words: if parseTime's wording
            // changes, this has to follow. A value with a leading minus keeps parseTime's own
            // reason.
            if (!value.startsWith(u'-') && why.startsWith(u"a time is"))
                why = u"a bell is at M minutes, M:SS, or off"_s;
            return mistake(name + u' ' + quoted(value) + u": "_s + why);
        }
    }
    options.start = parser.isSet(p.start);
    // An empty value means that no screen was named; an unset field means that no display was
    // asked for.
    if (parser.isSet(p.stage))
        options.stage = parser.value(p.stage);
    if (parser.isSet(p.web)) {
        options.web = true;
        const QString port = parser.value(p.web);
        static const QRegularExpression digits(u"^\\d{1,5}$"_s);
        if (!port.isEmpty()) {
            // The limit of five digits comes first because toInt() gives 0 for a number too large
            // for it, which would then pass as port 0. 99999 has five digits and is stopped by the
            // second test. A bare --web skips this and leaves webPort unset.
            if (!digits.match(port).hasMatch() || port.toInt() > 65535)
                return mistake(u"--web "_s + quoted(port) + u": a port is a number from 0 to 65535"_s);
            options.webPort = quint16(port.toInt());
        }
    }
    // Sets web too, so it has to come before the checks below that look at web: --web-control
    // alone is enough for --quiet.
    if (parser.isSet(p.webControl))
        options.web = options.webControl = true;
    options.quiet = parser.isSet(p.quiet);
    if (options.quiet && !options.web)
        return mistake(u"--quiet works only with --web or --web-control"_s);
    // With both spellings given, --program is read last and its file is the one kept.
    for (const QCommandLineOption* option : {&p.programme, &p.program})
        if (parser.isSet(*option))
            options.programme = parser.value(*option);
    if (parser.isSet(p.record))
        options.record = parser.value(p.record);
    if (parser.isSet(p.language)) {
        options.language = parser.value(p.language);
        if (!language::isLanguage(*options.language))
            return mistake(u"--language "_s + quoted(*options.language) + u": the languages are "_s
                           + language::languageList());
    }
    // The programme sets the rows, talk by talk.
    if (options.programme && (options.talk || options.bell1 || options.bell2)) {
        // Names the first of the given rows, in the order talk, bell1, bell2, as only one fits in
        // the message.
        const QCommandLineOption* row = options.talk ? &p.talk : options.bell1 ? &p.bell1 : &p.bell2;
        return mistake(u"--programme cannot be used with "_s + optionName(row->names().first()));
    }
    if (options.programme && options.record) {
        // The canonical path follows links, so two spellings of one file compare equal. It is
        // empty for a file that does not exist, and without the test for that, two missing files
        // would count as the same one.
        const QString programmeFile = QFileInfo(*options.programme).canonicalFilePath();
        if (!programmeFile.isEmpty() && programmeFile == QFileInfo(*options.record).canonicalFilePath())
            return mistake(u"--record "_s + quoted(*options.record) + u" is the programme's own file"_s);
    }

    // One action at a time, and never mixed with setting up: each is one click.
    const std::pair<const QCommandLineOption*, Action> actions[] = {
        {&p.toggle, Action::Toggle},
        {&p.reset, Action::Reset},
        {&p.show, Action::Show},
        {&p.next, Action::Next},
        {&p.previous, Action::Previous},
        {&p.message, Action::Message},
        {&p.status, Action::Status}};
    QString actionName;
    for (const auto& [option, action] : actions) {
        if (!parser.isSet(*option))
            continue;
        const QString name = optionName(option->names().first());
        // The names come in the table's order, not the caller's: "--status --toggle" is told as
        // "--toggle and --status cannot be used together". The same action given twice is no
        // mistake.
        if (options.action != Action::None)
            return mistake(actionName + u" and "_s + name + u" cannot be used together"_s);
        options.action = action;
        actionName = name;
    }
    if (options.action == Action::Message) {
        options.message = parser.value(p.message);
        if (!speakerMessage(options.message, &why))
            return mistake(u"--message "_s + quoted(options.message) + u": "_s + why);
    }
    if (parser.isSet(p.overview)) {
        // Set before the checks of --follow and --json below, which accept an overview in place of
        // --status. The loop that follows goes by the names as the caller typed them, so it also
        // refuses options that have no check of their own here.
        options.overview = parser.value(p.overview);
        // The overview is a program of its own: nothing of a clock goes with it.
        for (const QString& name : parser.optionNames())
            if (name != u"overview" && name != u"follow" && name != u"json")
                return mistake(u"--overview cannot be used with "_s + optionName(name));
        if (parser.isSet(p.json) && !parser.isSet(p.follow))
            return mistake(u"--json works with --overview only beside --follow"_s);
    }
    for (const QCommandLineOption* option : {&p.follow, &p.json})
        if (parser.isSet(*option) && options.action != Action::Status && !options.overview)
            return mistake(optionName(option->names().first()) + u" works only with --status or --overview"_s);
    // True when just one of the two is given; the message then depends on which one it is.
    if (parser.isSet(p.conference) != parser.isSet(p.room))
        return mistake(parser.isSet(p.conference) ? u"--conference needs --room NAME"_s
                                                  : u"--room works only with --conference"_s);
    if (parser.isSet(p.conference)) {
        options.conference = parser.value(p.conference);
        options.room = parser.value(p.room);
        if (!conference::validName(options.room, &why))
            return mistake(u"--room "_s + quoted(options.room) + u": "_s + why);
    }
    options.follow = parser.isSet(p.follow);
    options.json = parser.isSet(p.json);
    // From here on an action is checked against everything that belongs to starting a clock, with
    // actionName still holding the one action found. Options that only go with an action, such as
    // --follow, have been dealt with above.
    if (options.action != Action::None && options.stage)
        return mistake(actionName + u" cannot be used with --stage"_s);
    // webControl has set web as well, so it is asked first to name the option that was really
    // given.
    if (options.action != Action::None && options.web)
        return mistake(actionName + (options.webControl ? u" cannot be used with --web-control"_s
                                                        : u" cannot be used with --web"_s));
    if (options.action != Action::None && (options.programme || options.record || options.language))
        return mistake(actionName + u" cannot be used with "_s
                       + (options.programme ? u"--programme"_s
                          : options.record  ? u"--record"_s
                                            : u"--language"_s));
    if (options.action != Action::None && options.conference)
        return mistake(actionName + u" cannot be used with --conference"_s);
    if (options.action != Action::None && options.setsUp()) {
        // The chain ends in --start without testing it, so another field that setsUp() counts
        // would need a branch of its own here to be named correctly.
        const QCommandLineOption* setUp = options.talk    ? &p.talk
                                          : options.bell1 ? &p.bell1
                                          : options.bell2 ? &p.bell2
                                                          : &p.start;
        return mistake(actionName + u" cannot be used with "_s
                       + optionName(setUp->names().first()));
    }
    return result;
}

// Has to see the parse before the options are used: after a mistake or the help, they hold nothing
// to act on.
std::optional<int> finishEarly(const CommandLine& commandLine)
{
    if (!commandLine.exitCode)
        return std::nullopt;
    // Kept in a variable because constData() points into it, and the pointer must stay valid while
    // it is printed.
    const QByteArray text = commandLine.text.toUtf8();
    std::FILE* stream = *commandLine.exitCode == 0 ? stdout : stderr;
    std::fputs(text.constData(), stream);
    // The version's text brings its own line end and a mistake's does not; either way the output
    // ends with one.
    if (!text.endsWith('\n'))
        std::fputc('\n', stream);
    std::fflush(stream);
    return commandLine.exitCode;
}

} // namespace desktop
