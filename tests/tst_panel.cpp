// Scripts and panels reach the clock with the session bus alone: the real
// program, started with no display of any kind, reads, follows and presses
// a clock that this test runs in its own process, on a bus of the test's
// own, with its ticks fired directly.
#include "clockfixture.h"
#include "desktop/bus.h"
#include "stage/stage.h"
#include "desktopsession.h"
#include "kelnabus.h"
#include "kelnarun.h"
#include "programme/programme.h"
#include "programme/session.h"

#include <QDBusConnection>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(std::function<void(ClockFixture&)>)

namespace {

using Drive = std::function<void(ClockFixture&)>;

using kelnabus::appId;
const QString noClock = u"kelna: no running clock answers on the session bus"_s;
const QString noDisplay = u"kelna: cannot start: no display can be opened (DISPLAY is not set)"_s;

std::unique_ptr<TestSession> session;

// No tick comes by itself: the test fires each one.
std::int64_t frozenClock()
{
    return 0;
}

// One change of the clock, and the properties it changes.
struct Step {
    const char* what;
    Drive drive;
    QVariantMap changed; // empty: nothing may be signalled
};

// A talk of 0:04 with bells at 0:02 and 0:03, from its start to its reset.
std::vector<Step> talkFromStartToReset()
{
    return {
        {"start", [](ClockFixture& c) { c.pressStart(); }, {{u"State"_s, u"valid"_s}}},
        {"a tick",
         [](ClockFixture& c) { c.ticks(1); },
         {{u"Display"_s, u"0:03"_s}, {u"Progress"_s, 75}}},
        {"the first bell",
         [](ClockFixture& c) { c.ticks(1); },
         {{u"Display"_s, u"0:02"_s}, {u"Progress"_s, 50}, {u"Colour"_s, u"green"_s}}},
        {"the second bell",
         [](ClockFixture& c) { c.ticks(1); },
         {{u"Display"_s, u"0:01"_s}, {u"Progress"_s, 25}, {u"Colour"_s, u"yellow"_s}}},
        {"a pause",
         [](ClockFixture& c) { c.pressStart(); },
         {{u"State"_s, u"validStop"_s}, {u"Heading"_s, u"講演残り時間 - 中断中"_s}}},
        {"editing opened, which no panel shows",
         [](ClockFixture& c) { ClockFixture::click(c->Button3); },
         {}},
        {"resumed",
         [](ClockFixture& c) { c.pressStart(); },
         {{u"State"_s, u"valid"_s}, {u"Heading"_s, u"講演残り時間"_s}}},
        {"the end of the talk",
         [](ClockFixture& c) { c.ticks(1); },
         {{u"State"_s, u"over"_s},
          {u"Display"_s, u"0:00"_s},
          {u"Progress"_s, 0},
          {u"Colour"_s, u"red"_s},
          {u"Heading"_s, u"超過時間"_s}}},
        {"a second of overtime", [](ClockFixture& c) { c.ticks(1); }, {{u"Display"_s, u"0:01"_s}}},
        {"paused in overtime",
         [](ClockFixture& c) { c.pressStart(); },
         {{u"State"_s, u"overStop"_s}, {u"Heading"_s, u"超過時間 - 中断中"_s}}},
        {"reset",
         [](ClockFixture& c) { ClockFixture::click(c->Button2); },
         {{u"State"_s, u"start"_s},
          {u"Display"_s, u"0:04"_s},
          {u"Colour"_s, u"white"_s},
          {u"Heading"_s, u"講演時間"_s}}},
        {"the second bell's box unticked",
         [](ClockFixture& c) { ClockFixture::click(c->CheckBox2); },
         {{u"Bell2On"_s, false}}},
    };
}

// The clock of this process on the bus, as the program serves its own.
class ServedClock {
public:
    // beside: what else the program puts beside the window, before it is served.
    explicit ServedClock(const std::function<void(TForm1&)>& beside = {})
    {
        clock->Timer1->setMonotonicClock(&frozenClock);
        desktop::Options rows;
        rows.talk = 4;
        rows.bell1 = desktop::BellPreset{true, 2};
        rows.bell2 = desktop::BellPreset{true, 3};
        desktop::ClockRemote::setRows(*clock, rows);
        installStage(clock.form.get());
        if (beside)
            beside(*clock);
        m_bus = kelnabus::connection(session->busAddress(), u"clock"_s);
        service = std::make_unique<desktop::BusService>(m_bus);
        service->attach(*clock);
        registered = service->exported() && m_bus.registerService(appId);
    }
    ~ServedClock()
    {
        m_bus.unregisterService(appId);
        service.reset();
        kelnabus::disconnect(u"clock"_s);
    }
    // Leaves the bus, as a clock that ends does.
    void end() { m_bus.unregisterService(appId); }

    ClockFixture clock;
    std::unique_ptr<desktop::BusService> service;
    bool registered = false;

private:
    QDBusConnection m_bus{QString()};
};

// The real program with no display at all: were it to make a window, it
// would fail to start and say so.
std::unique_ptr<RunningKelna> kelna(const QStringList& arguments)
{
    return std::make_unique<RunningKelna>(*session, QStringLiteral(KELNA_PROGRAM), arguments,
                                          session->environment());
}

// A command line as a panel runs it, with this build's kelna first on the PATH.
std::unique_ptr<RunningKelna> shell(const QString& command)
{
    QProcessEnvironment environment = session->environment();
    environment.insert(u"PATH"_s, QFileInfo(QStringLiteral(KELNA_PROGRAM)).absolutePath() + u':'
                                      + environment.value(u"PATH"_s));
    return std::make_unique<RunningKelna>(*session, u"sh"_s, QStringList{u"-c"_s, command}, environment);
}

// The graphical libraries a running program has loaded.
QStringList graphicalLibraries(const RunningKelna& program)
{
    QFile maps(u"/proc/%1/maps"_s.arg(program.pid()));
    if (!maps.open(QIODevice::ReadOnly))
        return {u"(no maps)"_s};
    QStringList found;
    for (const QByteArray& line : maps.readAll().split('\n'))
        for (const char* library : {"libQt6Gui", "libQt6Widgets", "libxcb", "libwayland-client", "libX11",
                                    "libEGL", "libfontconfig"})
            if (line.contains(library) && !found.contains(QString::fromLatin1(library)))
                found << QString::fromLatin1(library);
    return found;
}

// The body of the README's first code block of this language that holds the text.
QString readmeBlock(const QString& language, const QString& holding)
{
    QFile readme(QStringLiteral(KELNA_SOURCE_DIR "/README.md"));
    if (!readme.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(readme.readAll());
    const QString fence = u"```"_s;
    for (qsizetype from = text.indexOf(fence + language + u'\n'); from >= 0;
         from = text.indexOf(fence + language + u'\n', from + 1)) {
        const qsizetype begin = from + fence.size() + language.size() + 1;
        const QString body = text.mid(begin, text.indexOf(fence, begin) - begin);
        if (body.contains(holding))
            return body;
    }
    return {};
}

} // namespace

class tst_Panel : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void propertiesChangedAtEachChange();
    void signalsCarryEveryProperty();
    void followsTheClock_data();
    void followsTheClock();
    void commandsWithoutDisplay_data();
    void commandsWithoutDisplay();
    void noClockRunning_data();
    void noClockRunning();
    void panelExamplesAsWritten_data();
    void panelExamplesAsWritten();
    void messageFromTheDesktop();
    void behindFollowedWhileTheClockStands();
};

void tst_Panel::initTestCase()
{
    session = std::make_unique<TestSession>();
    KELNA_SESSION_STARTED(session->startBus());
}

void tst_Panel::cleanupTestCase()
{
    session.reset();
}

// Each change is signalled once, with what changed and nothing else; a
// change that no property shows is not signalled at all.
void tst_Panel::propertiesChangedAtEachChange()
{
    ServedClock served;
    QVERIFY(served.registered);
    kelnabus::Listener listener(session->busAddress());
    QVERIFY(listener.listening);

    QList<QVariantMap> expected;
    for (const Step& step : talkFromStartToReset()) {
        step.drive(served.clock);
        if (step.changed.isEmpty())
            continue; // the next step's signal must then be the next one heard
        expected << step.changed;
        KELNA_WAIT_COMPARE(listener.signalled.size(), expected.size(), u"the step's signal"_s);
        QVERIFY2(listener.signalled.last() == step.changed, step.what);
    }
    QCOMPARE(listener.signalled, expected);
}

// Whatever the window and what lives beside it change, a listener that puts
// the signals onto the properties it read first holds the clock's properties:
// the titles of a programme and a record that cannot be written included.
void tst_Panel::signalsCarryEveryProperty()
{
    QTemporaryDir folder;
    programme::Talks talks(3);
    for (int i = 0; i < 3; ++i)
        talks[std::size_t(i)] = {u"Talk %1"_s.arg(i + 1), 4 + i, {true, 2}, {false, 0}};
    ServedClock served([&](TForm1& form) {
        programme::install(form, talks, folder.filePath(u"no-such-folder/times.csv"_s));
    });
    QVERIFY(served.registered);
    kelnabus::Listener listener(session->busAddress());
    QVERIFY(listener.listening);
    const auto now = [&] { return desktop::propertiesOf(desktop::ClockRemote(*served.clock).status()); };
    const QVariantMap first = desktop::propertiesOf(served.service->status());
    QCOMPARE(first.value(u"Title"_s).toString(), u"Talk 1"_s);

    const std::pair<const char*, Drive> steps[] = {
        {"the record's file found missing", [](ClockFixture&) {}},
        {"started", [](ClockFixture& c) { c.pressStart(); }},
        {"a tick", [](ClockFixture& c) { c.ticks(1); }},
        {"paused", [](ClockFixture& c) { c.pressStart(); }},
        {"reset: the next talk", [](ClockFixture& c) { ClockFixture::click(c->Button2); }},
        {"the last talk, by the bus's action",
         [](ClockFixture& c) { desktop::ClockRemote(*c).activate(desktop::Action::Next); }},
    };
    for (const auto& [what, drive] : steps) {
        drive(served.clock);
        KELNA_WAIT_FOR(listener.heard(first) == now(), QString::fromLatin1(what));
    }
    QCOMPARE(now().value(u"Title"_s).toString(), u"Talk 3"_s);
    QVERIFY(!now().value(u"RecordProblem"_s).toString().isEmpty());
}

void tst_Panel::followsTheClock_data()
{
    QTest::addColumn<bool>("json");
    QTest::addColumn<QStringList>("expected"); // plain lines, or "text class percentage state"

    const QString talk = u" talk=0:04 bell1=0:02 bell2=0:03"_s;
    QTest::newRow("lines") << false
                           << QStringList{u"state=start display=0:04"_s + talk,
                                          u"state=valid display=0:04"_s + talk,
                                          u"state=valid display=0:03"_s + talk,
                                          u"state=valid display=0:02"_s + talk,
                                          u"state=valid display=0:01"_s + talk,
                                          u"state=validStop display=0:01"_s + talk,
                                          u"state=valid display=0:01"_s + talk,
                                          u"state=over display=0:00"_s + talk,
                                          u"state=over display=0:01"_s + talk,
                                          u"state=overStop display=0:01"_s + talk,
                                          u"state=start display=0:04"_s + talk,
                                          u"state=start display=0:04 talk=0:04 bell1=0:02 bell2=off"_s};
    QTest::newRow("JSON for a panel") << true
                                      << QStringList{u"0:04 white 100 start"_s,
                                                     u"0:04 white 100 valid"_s,
                                                     u"0:03 white 75 valid"_s,
                                                     u"0:02 green 50 valid"_s,
                                                     u"0:01 yellow 25 valid"_s,
                                                     u"0:01 yellow 25 validStop"_s,
                                                     u"0:01 yellow 25 valid"_s,
                                                     u"0:00 red 0 over"_s,
                                                     u"0:01 red 0 over"_s,
                                                     u"0:01 red 0 overStop"_s,
                                                     u"0:04 white 0 start"_s,
                                                     u"0:04 white 0 start"_s};
}

// A line at every change, each as soon as it happens, and the end with the clock's.
void tst_Panel::followsTheClock()
{
    QFETCH(bool, json);
    QFETCH(QStringList, expected);
    ServedClock served;
    QVERIFY(served.registered);
    const QStringList following{u"--status"_s, u"--follow"_s};
    const std::unique_ptr<RunningKelna> follower = kelna(json ? following + QStringList{u"--json"_s} : following);

    const auto seen = [&] {
        QStringList lines = follower->lines();
        if (!json)
            return lines;
        for (QString& line : lines) {
            const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
            // The fields a panel's custom module reads, beside the status's own.
            if (o.value(u"display"_s) != o.value(u"text"_s)
                || o.value(u"colour"_s) != o.value(u"class"_s)
                || o.value(u"progress"_s) != o.value(u"percentage"_s)
                || !o.value(u"tooltip"_s).toString().contains(o.value(u"display"_s).toString())
                || o.value(u"talk"_s) != u"0:04"_s)
                return QStringList{u"not as a panel reads it: "_s + line};
            line = u"%1 %2 %3 %4"_s.arg(o.value(u"text"_s).toString(),
                                        o.value(u"class"_s).toString())
                       .arg(o.value(u"percentage"_s).toInt())
                       .arg(o.value(u"state"_s).toString());
        }
        return lines;
    };
    KELNA_WAIT_COMPARE(seen().size(), 1, u"kelna --status --follow printed no first line"_s);
    // It follows with Qt Core and the bus: nothing of a window is loaded.
    QCOMPARE(graphicalLibraries(*follower), QStringList());
    int shown = 1;
    for (const Step& step : talkFromStartToReset()) {
        step.drive(served.clock);
        if (step.changed.isEmpty())
            continue;
        ++shown;
        KELNA_WAIT_COMPARE(seen().size(), shown, QString::fromLatin1(step.what));
        QVERIFY2(seen().last() == expected.value(shown - 1),
                 qPrintable(QString::fromLatin1(step.what) + u": "_s + seen().last()));
    }
    QCOMPARE(seen(), expected);

    served.end();
    KELNA_REACHED(follower->ended());
    QCOMPARE(follower->exitCode(), 0);
    QCOMPARE(follower->errors(), QString());
}

void tst_Panel::commandsWithoutDisplay_data()
{
    QTest::addColumn<Drive>("before");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("stageOpen");
    QTest::addColumn<bool>("broughtForward"); // hidden or minimised before, shown after

    const Drive fresh = [](ClockFixture&) {};
    const Drive started = [](ClockFixture& c) { c.pressStart(); };
    const Drive minimised = [](ClockFixture& c) { c->showMinimized(); };
    const Drive hidden = [](ClockFixture& c) { c->hide(); };
    const QString line = u"state=start display=0:04 talk=0:04 bell1=0:02 bell2=0:03"_s;
    QTest::newRow("--status") << fresh << QStringList{u"--status"_s} << line << u"start"_s << false << false;
    QTest::newRow("--status --json")
        << fresh << QStringList{u"--status"_s, u"--json"_s} << u"{"_s << u"start"_s << false << false;
    QTest::newRow("--toggle") << fresh << QStringList{u"--toggle"_s} << QString() << u"valid"_s << false
                              << false;
    QTest::newRow("--reset") << started << QStringList{u"--reset"_s} << QString() << u"start"_s << false
                             << false;
    QTest::newRow("--show, the window minimised")
        << minimised << QStringList{u"--show"_s} << QString() << u"start"_s << false << true;
    QTest::newRow("--show, the window hidden")
        << hidden << QStringList{u"--show"_s} << QString() << u"start"_s << false << true;
    QTest::newRow("--stage") << started << QStringList{u"--stage"_s} << QString() << u"valid"_s << true
                             << false;
    QTest::newRow("no options, the window minimised")
        << minimised << QStringList{} << QString() << u"start"_s << false << true;
    QTest::newRow("no options, the window hidden")
        << hidden << QStringList{} << QString() << u"start"_s << false << true;
    QTest::newRow("presets") << fresh << QStringList{u"--talk"_s, u"12"_s, u"--start"_s} << QString()
                             << u"valid"_s << false << false;
}

// Against a running clock each command needs the bus and nothing else.
void tst_Panel::commandsWithoutDisplay()
{
    QFETCH(Drive, before);
    QFETCH(QStringList, arguments);
    QFETCH(QString, out);
    QFETCH(QString, state);
    QFETCH(bool, stageOpen);
    QFETCH(bool, broughtForward);
    ServedClock served;
    QVERIFY(served.registered);
    const auto shownNormally = [&] { return served.clock->isVisible() && !served.clock->isMinimized(); };
    before(served.clock);
    QCOMPARE(shownNormally(), !broughtForward);

    const std::unique_ptr<RunningKelna> command = kelna(arguments);
    KELNA_REACHED(command->ended());
    QCOMPARE(command->errors(), QString());
    QCOMPARE(command->exitCode(), 0);
    if (out.startsWith(u'{'))
        QCOMPARE(QJsonDocument::fromJson(command->lines().value(0).toUtf8())
                     .object()
                     .value(u"state"_s)
                     .toString(),
                 state);
    else
        QCOMPARE(command->lines().value(0), out);
    QCOMPARE(served.clock->timerState, state);
    QCOMPARE(served.clock->findChild<Stage*>()->isOpen(), stageOpen);
    // Whatever it was asked, the window is there to be seen afterwards.
    QVERIFY2(shownNormally(),
             served.clock->isVisible() ? "the window is still minimised" : "the window is hidden");
}

void tst_Panel::noClockRunning_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");

    // Asked of a running clock only: said at once, with the bus alone.
    QTest::newRow("--status") << QStringList{u"--status"_s} << noClock;
    QTest::newRow("--status --follow --json")
        << QStringList{u"--status"_s, u"--follow"_s, u"--json"_s} << noClock;
    QTest::newRow("--reset") << QStringList{u"--reset"_s} << noClock;
    QTest::newRow("--message") << QStringList{u"--message"_s, u"まとめてください"_s} << noClock;
    // These start a clock, and only that needs a display.
    QTest::newRow("--toggle") << QStringList{u"--toggle"_s} << noDisplay;
    QTest::newRow("--show") << QStringList{u"--show"_s} << noDisplay;
    QTest::newRow("--stage") << QStringList{u"--stage"_s} << noDisplay;
}

void tst_Panel::noClockRunning()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    const std::unique_ptr<RunningKelna> command = kelna(arguments);
    KELNA_REACHED(command->ended());
    QCOMPARE(command->exitCode(), 1);
    QCOMPARE(command->errors(), error);
    QCOMPARE(command->lines(), QStringList());
}

void tst_Panel::panelExamplesAsWritten_data()
{
    QTest::addColumn<QString>("panel");
    QTest::addColumn<QStringList>("shown"); // after the start and each of four ticks

    QTest::newRow("waybar") << u"waybar"_s
                            << QStringList{u"0:04 white"_s, u"0:03 white"_s, u"0:02 green"_s,
                                           u"0:01 yellow"_s, u"0:00 red"_s};
    QTest::newRow("polybar") << u"polybar"_s
                             << QStringList{u"%{F-}0:04%{F-}"_s, u"%{F-}0:03%{F-}"_s,
                                            u"%{F#00ff00}0:02%{F-}"_s, u"%{F#ffff00}0:01%{F-}"_s,
                                            u"%{F#ff0000}0:00%{F-}"_s};
}

// The README's panel examples, run as a panel runs them: the countdown in its
// colours, from a served clock whose ticks the test fires.
void tst_Panel::panelExamplesAsWritten()
{
    QFETCH(QString, panel);
    QFETCH(QStringList, shown);
    QString command;
    QStringList styled;
    if (panel == u"waybar") {
        const QJsonObject module =
            QJsonDocument::fromJson((u'{' + readmeBlock(u"json"_s, u"custom/kelna"_s) + u'}').toUtf8())
                .object()
                .value(u"custom/kelna"_s)
                .toObject();
        QCOMPARE(module.value(u"return-type"_s).toString(), u"json"_s);
        command = module.value(u"exec"_s).toString();
        const QString style = readmeBlock(u"css"_s, u"#custom-kelna"_s);
        for (const QString& colour : {u"green"_s, u"yellow"_s, u"red"_s})
            if (style.contains(u"#custom-kelna."_s + colour + u' '))
                styled << colour;
        QCOMPARE(styled, (QStringList{u"green"_s, u"yellow"_s, u"red"_s}));
    } else {
        if (QStandardPaths::findExecutable(u"jq"_s).isEmpty())
            QSKIP("jq (package jq; scripts/setup.sh installs it) is not installed");
        const QString module = readmeBlock(u"ini"_s, u"[module/kelna]"_s);
        QVERIFY(module.contains(u"tail = true"_s));
        for (const QString& line : module.split(u'\n'))
            if (line.startsWith(u"exec = "_s))
                command = line.mid(7);
    }
    QVERIFY2(command.startsWith(u"kelna --status --follow"_s), qPrintable(command));

    ServedClock served;
    QVERIFY(served.registered);
    const std::unique_ptr<RunningKelna> bar = shell(command);
    const auto last = [&] {
        const QString line = bar->lines().value(bar->lines().size() - 1);
        if (panel == u"polybar")
            return line;
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        return o.value(u"text"_s).toString() + u' ' + o.value(u"class"_s).toString();
    };
    KELNA_WAIT_COMPARE(last(), shown.first(), u"the panel's command printed no first line"_s);
    served.clock.pressStart();
    for (int tick = 1; tick < shown.size(); ++tick) {
        served.clock.ticks(1);
        KELNA_WAIT_COMPARE(last(), shown.at(tick), u"the panel's line after tick %1"_s.arg(tick));
    }
    served.end();
    KELNA_REACHED(bar->ended());
    QCOMPARE(bar->exitCode(), 0);
}

// The bus's message action and kelna --message set the message and ""
// clears it, each change signalled once with Message alone; a reset that
// ends the talk clears it in the one signal of the reset. What is not one
// text of at most 60 characters is refused, and changes nothing.
void tst_Panel::messageFromTheDesktop()
{
    ServedClock served;
    QVERIFY(served.registered);
    kelnabus::Listener listener(session->busAddress());
    QVERIFY(listener.listening);
    // The clock answers on this thread: its answer is waited for with the loop running.
    const QDBusConnection bus = kelnabus::connection(session->busAddress());
    const auto say = [&](const QVariantList& parameter) {
        QDBusMessage call = QDBusMessage::createMethodCall(appId, kelnabus::objectPath,
                                                           kelnabus::applicationInterface, u"ActivateAction"_s);
        call << u"message"_s << QVariant::fromValue(parameter) << QVariantMap();
        return bus.call(call, QDBus::BlockWithGui, waiting::readyMs);
    };
    const auto text = [](const QString& text) { return QVariant::fromValue(QDBusVariant(text)); };
    const auto run = [&](const QStringList& arguments) {
        const std::unique_ptr<RunningKelna> command = kelna(arguments);
        const QString slow = command->ended();
        return slow.isEmpty() ? u"%1 %2"_s.arg(command->exitCode()).arg(command->errors()) + command->lines().join(u'\n')
                              : slow;
    };

    QCOMPARE(say({text(u"まとめてください"_s)}).type(), QDBusMessage::ReplyMessage);
    KELNA_WAIT_COMPARE(listener.signalled.size(), 1, u"the message's signal"_s);
    QCOMPARE(listener.signalled.last(), (QVariantMap{{u"Message"_s, u"まとめてください"_s}}));

    const std::pair<QVariantList, QString> refused[] = {
        {{}, u"org.freedesktop.DBus.Error.InvalidArgs"_s},
        {{QVariant::fromValue(QDBusVariant(5))}, u"org.freedesktop.DBus.Error.InvalidArgs"_s},
        {{text(u"a"_s), text(u"b"_s)}, u"org.freedesktop.DBus.Error.InvalidArgs"_s},
        {{text(QString(61, u'x'))}, u"io.github.kelna.Kelna.Error.Refused"_s},
    };
    for (const auto& [parameter, error] : refused) {
        const QDBusMessage reply = say(parameter);
        QCOMPARE(reply.errorName(), error);
        QVERIFY2(!reply.errorMessage().isEmpty(), qPrintable(error));
    }
    QCOMPARE(say({text(QString(61, u'x'))}).errorMessage(),
             u"a message is at most 60 characters; this one has 61"_s);
    QCOMPARE(served.service->status().message, u"まとめてください"_s);

    // From a kelna with no display: the text on one line, as text.
    const QString sent = u"<b>時間です</b>\n\"至急\" \\"_s;
    const QString kept = u"<b>時間です</b> \"至急\" \\"_s;
    QCOMPARE(run({u"--message"_s, sent}), u"0 "_s);
    KELNA_WAIT_COMPARE(listener.signalled.size(), 2, u"the signal of kelna --message"_s);
    QCOMPARE(listener.signalled.last(), (QVariantMap{{u"Message"_s, kept}}));
    QCOMPARE(run({u"--status"_s}), u"0 state=start display=0:04 talk=0:04 bell1=0:02 bell2=0:03 "_s
                                       u"message=\"<b>時間です</b> \\\"至急\\\" \\\\\""_s);
    const QString json = run({u"--status"_s, u"--json"_s});
    QCOMPARE(QJsonDocument::fromJson(json.mid(2).toUtf8()).object().value(u"message"_s).toString(), kept);

    // A reset that ends the talk: one signal, the message cleared in it.
    served.clock.pressStart();
    ClockFixture::click(served.clock->Button2);
    KELNA_WAIT_COMPARE(listener.signalled.size(), 4, u"the reset's signal"_s);
    QCOMPARE(listener.signalled.last().value(u"State"_s).toString(), u"start"_s);
    QCOMPARE(listener.signalled.last().value(u"Message"_s), QVariant(QString()));

    QCOMPARE(say({text(u"あと1分です"_s)}).type(), QDBusMessage::ReplyMessage);
    QCOMPARE(run({u"--message="_s}), u"0 "_s);
    KELNA_WAIT_COMPARE(listener.signalled.size(), 6, u"the signal of kelna --message=\"\""_s);
    QCOMPARE(listener.textsOf(u"Message"_s),
             (QStringList{u"まとめてください"_s, kept, QString(), u"あと1分です"_s, QString()}));
    QCOMPARE(run({u"--status"_s}), u"0 state=start display=0:04 talk=0:04 bell1=0:02 bell2=0:03"_s);
}

// How far the room runs behind its programme changes each second while the
// clock stands: each second of it is signalled, alone, and printed by
// --status --follow, though the clock shows the same; once the programme is
// over, BehindKnown says there is none and the line ends as without one.
void tst_Panel::behindFollowedWhileTheClockStands()
{
    QDateTime wallClock(QDate(2025, 6, 1), QTime(8, 59));
    programme::Talks talks{{u"Ada"_s, 4, {true, 2}, {true, 3}}};
    talks.front().start = 9 * 60 * 60;
    ServedClock served([&](TForm1& form) { new programme::Programme(form, talks, [&] { return wallClock; }); });
    QVERIFY(served.registered);
    kelnabus::Listener listener(session->busAddress());
    QVERIFY(listener.listening);
    const std::unique_ptr<RunningKelna> follower = kelna({u"--status"_s, u"--follow"_s});
    const QString talk = u"talk=0:04 bell1=0:02 bell2=0:03 title=\"Ada\""_s;
    KELNA_WAIT_COMPARE(follower->lines(), QStringList{u"state=start display=0:04 "_s + talk + u" behind=-60"_s},
                       u"the first line"_s);
    auto* followUp = served.clock->findChild<QTimer*>(u"behindFollowUp"_s);
    QVERIFY(followUp && followUp->isActive());

    wallClock = wallClock.addSecs(1);
    QVERIFY(QMetaObject::invokeMethod(followUp, "timeout"));
    KELNA_WAIT_COMPARE(listener.signalled.size(), 1, u"a second on"_s);
    QCOMPARE(listener.signalled.last(), (QVariantMap{{u"Behind"_s, -59}}));
    KELNA_WAIT_COMPARE(follower->lines().size(), 2, u"a second on, printed"_s);
    QCOMPARE(follower->lines().last(), u"state=start display=0:04 "_s + talk + u" behind=-59"_s);

    // Started as it stands: as early as before, and only the state changes.
    served.clock.pressStart();
    KELNA_WAIT_COMPARE(listener.signalled.size(), 2, u"the start"_s);
    QCOMPARE(listener.signalled.last(), (QVariantMap{{u"State"_s, u"valid"_s}}));
    QVERIFY(!followUp->isActive());
    // Its reset ends the programme, and with it the follow-up.
    ClockFixture::click(served.clock->Button2);
    QVERIFY(!followUp->isActive());
    KELNA_WAIT_FOR(listener.heard({}).value(u"BehindKnown"_s) == QVariant(false), u"the programme over"_s);
    QCOMPARE(listener.heard({}).value(u"Behind"_s), QVariant(0));
    KELNA_WAIT_COMPARE(follower->lines().last(), u"state=start display=0:04 talk=0:04 bell1=0:02 bell2=0:03"_s,
                       u"the programme over, printed"_s);
}

QTEST_MAIN(tst_Panel)
#include "tst_panel.moc"
