// The chair's phone against the real program: kelna --web-control, its
// control page in headless Chromium at a phone's size, through a proxy of
// the test's own on the loopback address that records every byte. What the
// page does is read where a person reads it: the main window's heading,
// digits and buttons and the speaker's display, as a screen reader reads
// them over AT-SPI (the program on the test's own Xvfb). A session of talks
// run from the page leaves the record that the same clicks on the main
// window leave; a flood of junk commands, and junk from a page of another
// site in the chair's own browser, change nothing and delay none of the
// chair's presses on a slow link; and the page's main path also works in
// WebKitGTK. A session of talks in Japanese and in English reads in each
// talk's language on the speaker's display and the view, and in Japanese on
// the main window throughout.
#include "atspi.h"
#include "controlpage.h"
#include "desktopsession.h"
#include "devtools.h"
#include "japanese.h"
#include "kelnabus.h"
#include "kelnarun.h"
#include "webclient.h"
#include "webkit.h"

#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <sys/eventfd.h>

using namespace Qt::StringLiterals;
using namespace controlpage;

namespace {

std::unique_ptr<TestSession> session; // a bus, an X display and an accessibility bus
std::unique_ptr<DevTools> browser;
std::unique_ptr<AtSpi> reader;

const QString mainWindow = u"ケルナ"_s;
const QString stageWindow = u"スピーカー表示 - ケルナ"_s;
const QString stageWindowInEnglish = u"Speaker's display - Kelna"_s;

// The real program with the chair's control switched on from its command
// line, on a free port, in the test's session (on the offscreen platform
// unless an environment is given).
class ControlledClock {
public:
    explicit ControlledClock(const QStringList& arguments, const QProcessEnvironment& environment = {})
        : kelna(*session, QStringLiteral(KELNA_PROGRAM), QStringList{u"--web-control"_s, u"--web=0"_s} + arguments,
                environment.isEmpty() ? offscreenEnvironment(*session) : environment)
    {
    }
    ~ControlledClock() { kelnabus::disconnect(connectionName()); }
    ControlledClock(const ControlledClock&) = delete;
    ControlledClock& operator=(const ControlledClock&) = delete;

    // "" once it has printed its two addresses and answers on the bus, else which stage was slow.
    QString started()
    {
        if (const QString why = kelna.printedAddress(); !why.isEmpty())
            return why;
        control = kelna.line();
        if (!control.contains(u'#'))
            return u"the program did not print its control address, but: "_s + control;
        return kelna.answersOnBus();
    }

    // The test's connection to its clock on the bus, and a property there.
    QDBusConnection bus() const { return kelnabus::connection(kelna.busAddress(), connectionName()); }
    QVariant property(const QString& name) const { return kelnabus::property(bus(), name); }
    QString state() const { return property(u"State"_s).toString(); }

    RunningKelna kelna;
    QString control; // its control address

private:
    QString connectionName() const { return u"chair-%1"_s.arg(quintptr(this)); }
};

// A site of the test's own on another loopback address, as a page of
// another site that the chair's browser has open: every request gets one
// blank page.
class OtherSite {
public:
    OtherSite()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = webclient::loopback(0);
        ::inet_pton(AF_INET, "127.0.0.2", &address.sin_addr);
        socklen_t length = sizeof address;
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(m_listen, 16) != 0
            || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        m_thread = std::thread([this] { run(); });
    }
    ~OtherSite()
    {
        if (m_thread.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(m_stop, &one, sizeof one);
            m_thread.join();
        }
        for (const int fd : {m_listen, m_stop})
            if (fd >= 0)
                ::close(fd);
    }
    OtherSite(const OtherSite&) = delete;
    OtherSite& operator=(const OtherSite&) = delete;

    QString url() const { return u"http://127.0.0.2:%1/"_s.arg(m_port); }

private:
    void run()
    {
        const QByteArray page = "<!DOCTYPE html><title>Wi-Fi</title><p>Welcome</p>";
        const QByteArray answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: "
                                  + QByteArray::number(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
        for (;;) {
            pollfd watched[2] = {{m_stop, POLLIN, 0}, {m_listen, POLLIN, 0}};
            if (::poll(watched, 2, -1) < 0)
                continue;
            if (watched[0].revents)
                return;
            const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            timeval limit{5, 0};
            ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            char request[4096];
            [[maybe_unused]] const ssize_t got = ::recv(client, request, sizeof request, 0);
            webclient::sendAll(client, answer);
            ::close(client);
        }
    }

    int m_listen = -1;
    int m_stop = -1;
    quint16 m_port = 0;
    std::thread m_thread;
};

// The chair's phone: the control page of a clock in a tab of a phone's
// size, through a recording proxy (which holds each way for delayMs), once
// it has heard the clock.
class Phone {
public:
    explicit Phone(const QString& controlAddress, int delayMs = 0)
        : control(partsOf(controlAddress)), proxy(control.port, delayMs),
          tab(*browser, pageAt(proxy.port(), control), waiting::readyMs)
    {
        if (!tab.failure.isEmpty()) {
            failure = tab.failure;
            return;
        }
        if (!browser->command(u"Emulation.setDeviceMetricsOverride"_s,
                              {{u"width"_s, 390}, {u"height"_s, 844}, {u"deviceScaleFactor"_s, 3}, {u"mobile"_s, true}},
                              tab.id, waiting::readyMs))
            failure = u"the browser did not take a phone's size: "_s + browser->error();
        else
            failure = tab.heardTheClock();
    }

    // What it shows now.
    QJsonObject now() const { return browser->evaluate(tab.id, u"("_s + readControl + u")()"_s).toObject(); }
    QJsonValue value(const char16_t* field) const { return now().value(QString::fromUtf16(field)); }
    // Runs a press (controlpage.h); whether it ran.
    bool press(const QString& script) const { return browser->evaluate(tab.id, script).toBool(); }
    // The value of a script that gives a promise, once it has settled.
    QJsonValue awaited(const QString& expression) const
    {
        return browser
            ->call(u"Runtime.evaluate"_s,
                   {{u"expression"_s, expression}, {u"awaitPromise"_s, true}, {u"returnByValue"_s, true}}, tab.id,
                   waiting::readyMs)
            .value(u"result"_s)
            .toObject()
            .value(u"value"_s);
    }

    Address control;
    RecordingProxy proxy;
    DevToolsTab tab;
    QString failure;
};

// The windows of a clock as a screen reader reads them.
struct Windows {
    AtSpi::Window main;
    AtSpi::Window stage;
    QString unread; // why they could not be read, if so

    QString described() const
    {
        if (!unread.isEmpty())
            return u"the windows could not be read: "_s + unread;
        return u"the main window reads %1 with the buttons %2; the speaker's display reads %3"_s.arg(
            main.labels.mid(0, 4).join(u' '), main.buttons.join(u' '), stage.labels.join(u' '));
    }
};
Windows windowsOf(const RunningKelna& kelna)
{
    reader->setError({});
    const QMap<QString, AtSpi::Window> windows = reader->read(kelna.pid());
    QString unread = reader->error();
    if (unread.isEmpty() && !windows.contains(mainWindow))
        unread = u"no window of process %1 among %2"_s.arg(kelna.pid()).arg(QStringList(windows.keys()).join(u", "_s));
    return {windows.value(mainWindow), windows.value(stageWindow, windows.value(stageWindowInEnglish)), unread};
}

// Waits until the main window's heading reads heading, its digits read
// digits (any, when none is given) and its first button caption, and the
// speaker's display the same heading and digits: "" then, else what they
// read instead.
QString windowsShow(const RunningKelna& kelna, const QString& heading, const QString& digits,
                    const QString& caption)
{
    Windows seen;
    const auto shown = [&] {
        seen = windowsOf(kelna);
        const QString showing = seen.main.digits();
        return seen.main.labels.value(0) == heading && seen.main.buttons.value(0) == caption
               && (digits.isEmpty() ? !showing.isEmpty() : showing == digits)
               && seen.stage.labels.contains(heading) && seen.stage.digits() == showing;
    };
    if (QTest::qWaitFor(shown, waiting::readyMs))
        return {};
    return waiting::overran(u"the windows did not show %1 %2 %3"_s.arg(heading, digits, caption)) + u": "_s
           + seen.described();
}

// The page's press answered: it says words (or nothing), and the clock shows state.
QString pageSays(const Phone& phone, const QString& words)
{
    if (QTest::qWaitFor([&] { return phone.value(u"answer").toString() == words; }, waiting::readyMs))
        return {};
    return waiting::overran(u"the page did not say \""_s + words + u'"') + u": it says \""_s
           + phone.value(u"answer").toString() + u'"';
}

QString writeFile(const QTemporaryDir& folder, const QString& name, const QByteArray& contents)
{
    QFile file(folder.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        return {};
    return file.fileName();
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The rows of a record, each time column replaced by its form once it has
// it: the wall-clock times by T, the time talked by M:SS.
QStringList recordShapes(const QByteArray& record)
{
    const QString stamp = u"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d"_s;
    const QRegularExpression row(u"^(\"[^\"]*\",\\d+:\\d\\d),"_s + stamp + u',' + stamp
                                 + u",\\d+:\\d\\d,(\\d+:\\d\\d,\\d+,[-+]?\\d+:\\d\\d)$"_s);
    QStringList shapes;
    for (const QString& line : QString::fromUtf8(record).split(u'\n', Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = row.match(line);
        shapes << (match.hasMatch() ? match.captured(1) + u",T,T,M:SS,"_s + match.captured(2) : line);
    }
    return shapes;
}

} // namespace

class tst_Chair : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void chairRunsATalk();
    void sessionOfThreeTalks();
    void messagesReachTheSpeaker();
    void floodAndAnotherSiteOnASlowLink();
    void talksInTheirSpeakersLanguage();
    void webKit();

private:
    // The record a session leaves, run from the chair's phone or by the
    // same clicks on the main window; its rows' shapes.
    QStringList runSession(bool fromPhone);
};

// One session, one browser and one reader for the whole program; the
// browser's first start has twice the bound.
void tst_Chair::initTestCase()
{
    session = std::make_unique<TestSession>();
    KELNA_SESSION_STARTED(session->startBus());
    KELNA_SESSION_STARTED(session->startX(u"1280x1024x24"_s));
    KELNA_SESSION_STARTED(session->startAccessibility());
    reader = std::make_unique<AtSpi>();
    KELNA_DRIVER_STARTED(*reader, reader->start(*session));
    browser = std::make_unique<DevTools>();
    KELNA_DRIVER_STARTED(*browser,
                         browser->start(session->environment().toStringList(), 2 * waiting::readyMs));
}

void tst_Chair::cleanupTestCase()
{
    browser.reset();
    reader.reset();
    session.reset();
}

// スタート, 停止, 再開, リセット (with its second question), and the
// programme stepped back and on, each from the page and each read on the
// main window and the speaker's display; a double tap and a retried press
// act once; a recorded command sent again, as it was or changed, does
// nothing; and the key is in none of the bytes that crossed.
void tst_Chair::chairRunsATalk()
{
    QTemporaryDir folder;
    const QString programme = writeFile(folder, u"session.csv"_s, "title,talk\nAda,15\nBabbage,20\n");
    ControlledClock clock({u"--stage"_s, u"--programme"_s, programme}, session->accessibleEnvironment());
    KELNA_REACHED(clock.started());
    const RunningKelna& kelna = clock.kelna;
    Phone phone(clock.control);
    QVERIFY2(phone.failure.isEmpty(), qPrintable(phone.failure));
    KELNA_WAIT_COMPARE(phone.value(u"toggle").toString(), u"スタート"_s, u"the page's first state"_s);
    QCOMPARE(phone.value(u"display").toString(), u"15:00"_s);
    QCOMPARE(phone.value(u"title").toString(), u"Ada"_s);
    KELNA_REACHED(windowsShow(kelna, u"講演残り時間"_s, u"15:00"_s, u"スタート"_s));

    QVERIFY(phone.press(tap(u"#toggle"_s)));
    KELNA_REACHED(windowsShow(kelna, u"講演残り時間"_s, {}, u"停止"_s));
    KELNA_WAIT_COMPARE(phone.value(u"toggle").toString(), u"停止"_s, u"the page's 停止"_s);
    QVERIFY(phone.press(tap(u"#toggle"_s)));
    KELNA_REACHED(windowsShow(kelna, u"講演残り時間 - 中断中"_s, {}, u"再開"_s));
    // Paused, the page's digits are the windows' own.
    const QString paused = windowsOf(kelna).main.digits();
    KELNA_WAIT_COMPARE(phone.value(u"display").toString(), paused, u"the paused digits on the page"_s);
    KELNA_REACHED(windowsShow(kelna, u"講演残り時間 - 中断中"_s, paused, u"再開"_s));
    QVERIFY(phone.press(tap(u"#toggle"_s)));
    KELNA_REACHED(windowsShow(kelna, u"講演残り時間"_s, {}, u"停止"_s));
    KELNA_WAIT_COMPARE(phone.value(u"toggle").toString(), u"停止"_s, u"the page's 停止 once resumed"_s);
    QVERIFY(phone.press(tap(u"#toggle"_s)));
    KELNA_REACHED(windowsShow(kelna, u"講演残り時間 - 中断中"_s, {}, u"再開"_s));

    // リセット asks once more, and sends nothing until it is answered.
    KELNA_WAIT_FOR(phone.value(u"reset").toBool(), u"リセット offered during the pause"_s);
    const qsizetype sent = recordedCommands(phone.proxy, phone.control).size();
    QVERIFY(phone.press(tap(u"#reset"_s)));
    QVERIFY(phone.value(u"confirm").toBool() && !phone.value(u"reset").toBool());
    QVERIFY(phone.press(tap(u"#reset-yes"_s)));
    KELNA_REACHED(windowsShow(kelna, u"講演時間"_s, u"20:00"_s, u"スタート"_s));
    QCOMPARE(recordedCommands(phone.proxy, phone.control).size(), sent + 1);
    QVERIFY2(windowsOf(kelna).stage.labels.join(u' ').contains(u"Babbage"_s), qPrintable(windowsOf(kelna).described()));
    KELNA_WAIT_COMPARE(phone.value(u"title").toString(), u"Babbage"_s, u"the next talk on the page"_s);

    QVERIFY(phone.press(tap(u"#previous"_s)));
    KELNA_REACHED(windowsShow(kelna, u"講演時間"_s, u"15:00"_s, u"スタート"_s));
    KELNA_WAIT_FOR(phone.value(u"next").toBool() && !phone.value(u"previous").toBool(), u"次の講演 alone offered"_s);
    QVERIFY(phone.press(tap(u"#next-talk"_s)));
    KELNA_REACHED(windowsShow(kelna, u"講演時間"_s, u"20:00"_s, u"スタート"_s));

    // A double tap starts the talk once: the second press is refused, and says why.
    KELNA_WAIT_COMPARE(phone.value(u"title").toString(), u"Babbage"_s, u"the page back at the second talk"_s);
    QVERIFY(phone.press(tap(u"#toggle"_s, 2)));
    KELNA_REACHED(pageSays(phone, changed));
    KELNA_REACHED(windowsShow(kelna, u"講演残り時間"_s, {}, u"停止"_s));
    QCOMPARE(clock.state(), u"valid"_s);
    // A press sent again after its answer was lost, as it was: done once.
    KELNA_WAIT_COMPARE(phone.value(u"toggle").toString(), u"停止"_s, u"the page's 停止 after the double tap"_s);
    QCOMPARE(phone.awaited(u"(async () => { const seen = seenNow(); "
                           "return [await send('toggle', seen), await send('toggle', seen)]; })()"_s),
             QJsonValue(QJsonArray{true, false}));
    KELNA_REACHED(windowsShow(kelna, u"講演残り時間 - 中断中"_s, {}, u"再開"_s));

    // Recorded commands sent again, straight to the clock, as they were and changed.
    const QList<QByteArray> recorded = recordedCommands(phone.proxy, phone.control);
    QVERIFY2(recorded.size() >= 7, qPrintable(u"%1 commands recorded"_s.arg(recorded.size())));
    for (QByteArray command : recorded) {
        // As it was, but asking the server to close once it has answered.
        command.replace("Connection: keep-alive\r\n", "Connection: close\r\n");
        QVERIFY2(command.contains("Connection: close\r\n"), command.constData());
        QCOMPARE(webclient::exchange(phone.control.port, command).status, 404);
        QByteArray altered = command;
        altered[altered.size() - 3] = altered[altered.size() - 3] == 'A' ? 'B' : 'A';
        QCOMPARE(webclient::exchange(phone.control.port, altered).status, 404);
    }
    QCOMPARE(clock.state(), u"validStop"_s);
    const QString crossed = keyCrossed(phone.proxy, phone.control);
    QVERIFY2(crossed.isEmpty(), qPrintable(crossed));
    QCOMPARE(browser->takeEvents(u"Runtime.exceptionThrown"_s).size(), 0);
    QCOMPARE(clock.kelna.errors(), QString());
}

QStringList tst_Chair::runSession(bool fromPhone)
{
    QTemporaryDir folder;
    const QString programme = writeFile(folder, u"session.csv"_s,
                                        "title,talk,bell1,bell2\nAda,15,12,14\nBabbage,20,15,18\nCobb,10,8,9\nDee,5,,\n");
    const QString record = folder.filePath(u"times.csv"_s);
    ControlledClock clock({u"--programme"_s, programme, u"--record"_s, record}, session->accessibleEnvironment());
    const QString notStarted = clock.started();
    if (!notStarted.isEmpty())
        return {notStarted};
    std::unique_ptr<Phone> phone;
    if (fromPhone) {
        phone = std::make_unique<Phone>(clock.control);
        if (!phone->failure.isEmpty())
            return {phone->failure};
    }
    // Each step, and the clock and the talk it leaves; the page's buttons
    // for it, or the main window's button (by its caption before the step)
    // or bus action that the same click is.
    struct Step {
        const char* press;
        QString state, title;
    };
    const Step steps[] = {
        {"toggle", u"valid"_s, u"Ada"_s},     {"toggle", u"validStop"_s, u"Ada"_s},
        {"reset", u"start"_s, u"Babbage"_s},  {"next", u"start"_s, u"Cobb"_s},
        {"previous", u"start"_s, u"Babbage"_s}, {"next", u"start"_s, u"Cobb"_s},
        {"toggle", u"valid"_s, u"Cobb"_s},    {"toggle", u"validStop"_s, u"Cobb"_s},
        {"toggle", u"valid"_s, u"Cobb"_s},    {"toggle", u"validStop"_s, u"Cobb"_s},
        {"reset", u"start"_s, u"Dee"_s},      {"toggle", u"valid"_s, u"Dee"_s},
        {"reset", u"start"_s, QString()},
    };
    const auto reached = [&](const Step& step) {
        return clock.state() == step.state && clock.property(u"Title"_s).toString() == step.title
               && (!phone
                   || (phone->value(u"title").toString() == step.title
                       && phone->value(u"toggle").toString()
                              == (step.state == u"valid"_s ? u"停止"_s : step.state == u"start"_s ? u"スタート"_s : u"再開"_s)));
    };
    for (const Step& step : steps) {
        const QString press = QString::fromLatin1(step.press);
        bool pressed = false;
        if (phone && press == u"reset")
            pressed = phone->press(tap(u"#reset"_s)) && phone->press(tap(u"#reset-yes"_s));
        else if (phone)
            pressed = phone->press(tap(press == u"toggle" ? u"#toggle"_s
                                       : press == u"next" ? u"#next-talk"_s
                                                          : u"#previous"_s));
        else if (press == u"toggle" || press == u"reset")
            pressed = reader->press(clock.kelna.pid(), mainWindow,
                                    press == u"reset" ? u"リセット"_s : windowsOf(clock.kelna).main.buttons.value(0));
        else
            pressed = kelnabus::action(clock.bus(), press).type() == QDBusMessage::ReplyMessage;
        if (!pressed || !QTest::qWaitFor([&] { return reached(step); }, waiting::readyMs))
            return {waiting::overran(u"%1 did not leave the clock at %2 %3"_s.arg(press, step.state, step.title))
                    + u", but at "_s + clock.state() + u' ' + clock.property(u"Title"_s).toString()};
    }
    // The last talk's row, once its リセット has written it.
    if (!QTest::qWaitFor([&] { return recordShapes(contents(record)).size() == 4; }, waiting::readyMs))
        return {waiting::overran(u"the record did not get its rows"_s) + u": "_s + QString::fromUtf8(contents(record))};
    if (const QString why = clock.kelna.quit(); !why.isEmpty())
        return {why};
    if (phone && !keyCrossed(phone->proxy, phone->control).isEmpty())
        return {keyCrossed(phone->proxy, phone->control)};
    return recordShapes(contents(record));
}

// The chair runs a session of three talks from the phone, skipping one
// talk of the programme and stepping back and on between them: every row
// of the record is as the same clicks on the main window leave it.
void tst_Chair::sessionOfThreeTalks()
{
    const QStringList expected{
        u"title,talk,started,ended,talked,overtime,pauses,corrected"_s,
        u"\"Ada\",15:00,T,T,M:SS,0:00,1,0:00"_s,
        u"\"Cobb\",10:00,T,T,M:SS,0:00,2,0:00"_s,
        u"\"Dee\",5:00,T,T,M:SS,0:00,0,0:00"_s,
    };
    const QStringList clicked = runSession(false);
    QCOMPARE(clicked, expected);
    const QStringList fromPhone = runSession(true);
    QCOMPARE(fromPhone, clicked);
}

// The chair's messages, a fixed one, one of their own (markup, shown as
// the text it is) and none, each on the speaker's display as a screen
// reader reads it and on a viewer's page, never on the main window; and a
// message is gone once the talk is reset.
void tst_Chair::messagesReachTheSpeaker()
{
    ControlledClock clock({u"--stage"_s, u"--talk=10"_s, u"--start"_s}, session->accessibleEnvironment());
    KELNA_REACHED(clock.started());
    const RunningKelna& kelna = clock.kelna;
    Phone phone(clock.control);
    QVERIFY2(phone.failure.isEmpty(), qPrintable(phone.failure));
    DevToolsTab viewer(*browser, webclient::onLoopback(kelna.address()), waiting::readyMs);
    QVERIFY2(viewer.failure.isEmpty(), qPrintable(viewer.failure));
    KELNA_REACHED(viewer.heardTheClock());
    const auto viewerShows = [&] {
        return browser
            ->evaluate(viewer.id, u"(() => { const m = document.getElementById('message'); "
                                  "return m.hidden ? null : [m.textContent, m.children.length]; })()"_s);
    };
    KELNA_WAIT_COMPARE(phone.value(u"shown").toString(), u"なし"_s, u"the page's first state"_s);
    const QStringList mainBefore = windowsOf(kelna).main.labels;

    const QString markup = u"<b>終</b> & <img src=x onerror=alert(1)>"_s;
    struct Sent {
        QString press, text;
    };
    const Sent messages[] = {
        {tap(u"#messages .fixed button:nth-child(2)"_s), u"まとめてください"_s},
        {say(markup), markup},
        {tap(u"#clear"_s), QString()},
        {tap(u"#messages .fixed button:nth-child(3)"_s), u"時間です"_s},
    };
    QString last;
    for (const Sent& sent : messages) {
        QVERIFY(phone.press(sent.press));
        const auto shown = [&] {
            const Windows seen = windowsOf(kelna);
            const bool onStage = sent.text.isEmpty() ? !seen.stage.labels.contains(last)
                                                     : seen.stage.labels.contains(sent.text);
            const QJsonValue page = viewerShows();
            const bool onPage = sent.text.isEmpty() ? page.isNull()
                                                    : page == QJsonValue(QJsonArray{sent.text, 0});
            return onStage && onPage && clock.property(u"Message"_s).toString() == sent.text
                   && phone.value(u"shown").toString() == (sent.text.isEmpty() ? u"なし"_s : sent.text);
        };
        KELNA_WAIT_FOR(shown(), u"the message \""_s + sent.text + u"\" did not reach the speaker: "_s
                                    + windowsOf(kelna).described() + u"; the viewer's page shows "_s
                                    + QString::fromUtf8(QJsonDocument(QJsonArray{viewerShows()}).toJson()));
        QCOMPARE(windowsOf(kelna).main.labels.mid(0, 1), mainBefore.mid(0, 1));
        QVERIFY2(!windowsOf(kelna).main.labels.contains(sent.text) || sent.text.isEmpty(),
                 qPrintable(windowsOf(kelna).described()));
        last = sent.text;
    }

    // A reset ends the talk and its message.
    QVERIFY(phone.press(tap(u"#toggle"_s)));
    KELNA_REACHED(windowsShow(kelna, u"講演残り時間 - 中断中"_s, {}, u"再開"_s));
    KELNA_WAIT_FOR(phone.value(u"reset").toBool(), u"リセット offered during the pause"_s);
    QVERIFY(phone.press(tap(u"#reset"_s)) && phone.press(tap(u"#reset-yes"_s)));
    KELNA_REACHED(windowsShow(kelna, u"講演時間"_s, u"10:00"_s, u"スタート"_s));
    KELNA_WAIT_FOR(viewerShows().isNull() && !windowsOf(kelna).stage.labels.contains(last)
                       && clock.property(u"Message"_s).toString().isEmpty(),
                   u"the message stayed after the reset: "_s + windowsOf(kelna).described());
    QCOMPARE(browser->takeEvents(u"Runtime.exceptionThrown"_s).size(), 0);
    QCOMPARE(clock.kelna.errors(), QString());
}

// While the talk runs, 16 addresses send the clock sealed-looking junk and
// ask it for nonces as fast as it answers, and a page of another site, open
// in the chair's own browser, sends the control 15 junk commands. The
// chair's phone is 30 ms away each way. Every press of the chair's acts at
// its first tap, with one command each; none of the junk is answered but
// with the refusal; and a viewer hears every second.
void tst_Chair::floodAndAnotherSiteOnASlowLink()
{
    ControlledClock clock({u"--talk=10"_s, u"--stage"_s}, session->accessibleEnvironment());
    KELNA_REACHED(clock.started());
    const RunningKelna& kelna = clock.kelna;
    const auto [port, path] = webclient::portAndPath(kelna.address());
    webclient::Viewer viewer(port, path);
    KELNA_WAIT_FOR(!viewer.messages().isEmpty(), u"the viewer's first state"_s);
    Phone phone(clock.control, 30);
    QVERIFY2(phone.failure.isEmpty(), qPrintable(phone.failure));
    KELNA_WAIT_COMPARE(phone.value(u"toggle").toString(), u"スタート"_s, u"the page's first state"_s);

    // A page of another site in the same browser, posting junk to the
    // control's path as no-cors requests, which need no preflight.
    OtherSite otherSite;
    DevToolsTab other(*browser, otherSite.url(), waiting::readyMs);
    QVERIFY2(other.failure.isEmpty(), qPrintable(other.failure));
    const QString commandUrl = pageAt(phone.proxy.port(), phone.control).section(u'#', 0, 0) + u"command"_s;
    const QJsonValue posted = browser->call(
        u"Runtime.evaluate"_s,
        {{u"expression"_s, u"(async () => { let done = 0; for (let i = 0; i < 15; ++i) { "
                           "await fetch(%1, { method: 'POST', mode: 'no-cors', body: 'AAAA.' + 'B'.repeat(40 + i) }); "
                           "++done; } return done; })()"_s.arg(literal(commandUrl))},
         {u"awaitPromise"_s, true}, {u"returnByValue"_s, true}},
        other.id, waiting::readyMs).value(u"result"_s).toObject().value(u"value"_s);
    QCOMPARE(posted, QJsonValue(15));

    std::atomic<int> sent{0}, answered{0}, floodsOver{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> flood;
    for (int address = 0; address < 16; ++address)
        flood.emplace_back([&, address, port = phone.control.port, path = phone.control.path] {
            QRandomGenerator random(quint32(25 + address));
            const QByteArray from = "127.0.0." + QByteArray::number(10 + address);
            // Until the test is done, and bounded whatever happens to it.
            for (int i = 0; i < 20000 && !stop; ++i) {
                QByteArray junk(17 + int(random.bounded(300)), Qt::Uninitialized);
                for (char& byte : junk)
                    byte = char(random.bounded(256));
                const QByteArray request =
                    i % 2 ? controlclient::post(path + "nonce", {})
                          : controlclient::post(path + "command",
                                                controlclient::freshNonce() + '.' + controlclient::base64url(junk));
                answered += webclient::exchange(port, request, 3000, from.constData()).status != 404;
                ++sent;
            }
            floodsOver += !stop;
        });
    struct Join {
        std::vector<std::thread>& threads;
        std::atomic<bool>& stop;
        ~Join()
        {
            stop = true;
            for (std::thread& thread : threads)
                thread.join();
        }
    } join{flood, stop};
    KELNA_WAIT_FOR(sent >= 200, u"the flood under way"_s);

    // Each press at its first tap: one command each, the clock changed,
    // and the page says nothing of a failure.
    const qsizetype before = recordedCommands(phone.proxy, phone.control).size();
    struct Press {
        QString tap, state, caption;
    };
    const Press presses[] = {
        {tap(u"#toggle"_s), u"valid"_s, u"停止"_s},
        {tap(u"#toggle"_s), u"validStop"_s, u"再開"_s},
        {tap(u"#toggle"_s), u"valid"_s, u"停止"_s},
        {tap(u"#messages .fixed button:nth-child(1)"_s), u"valid"_s, u"停止"_s},
        {tap(u"#toggle"_s), u"validStop"_s, u"再開"_s},
    };
    int pressed = 0;
    for (const Press& press : presses) {
        KELNA_WAIT_COMPARE(phone.value(u"toggle").toString(), windowsOf(kelna).main.buttons.value(0),
                           u"the page showing the main window's button before press %1"_s.arg(pressed + 1));
        QVERIFY(phone.press(press.tap));
        ++pressed;
        KELNA_WAIT_FOR(recordedCommands(phone.proxy, phone.control).size() == before + pressed
                           && clock.state() == press.state && windowsOf(kelna).main.buttons.value(0) == press.caption,
                       u"press %1 acting at its first tap, after %2 requests of the flood; the page says \""_s.arg(pressed).arg(sent.load())
                           + phone.value(u"answer").toString() + u'"');
        QVERIFY2(phone.value(u"answer").toString() != notSent, qPrintable(u"press %1"_s.arg(pressed)));
    }
    KELNA_WAIT_COMPARE(clock.property(u"Message"_s).toString(), u"あと1分です"_s, u"the message shown"_s);
    QCOMPARE(recordedCommands(phone.proxy, phone.control).size(), before + pressed);
    // The flood went on the whole time.
    QCOMPARE(floodsOver.load(), 0);
    stop = true;
    QCOMPARE(answered.load(), 0);

    // Every second from the first state heard to the last, none skipped.
    QStringList seconds;
    for (const QJsonObject& message : viewer.messages())
        if (seconds.isEmpty() || seconds.last() != message.value(u"display"_s).toString())
            seconds << message.value(u"display"_s).toString();
    const auto count = [](const QString& display) {
        return display.section(u':', 0, 0).toInt() * 60 + display.section(u':', 1).toInt();
    };
    for (qsizetype i = 1; i < seconds.size(); ++i)
        QVERIFY2(count(seconds[i - 1]) - count(seconds[i]) == 1, qPrintable(seconds.join(u' ')));
    QCOMPARE(browser->takeEvents(u"Runtime.exceptionThrown"_s).size(), 0);
    QCOMPARE(clock.kelna.errors(), QString());
}

// A session of a talk in Japanese, one in English and one that the
// programme gives no language, with --language en. Each talk's speaker
// reads the display and a viewer's page in that talk's language: in
// English nothing in Japanese but the chair's own words, a fixed message
// in English; the chair's page, the bus and the main window in Japanese
// throughout.
void tst_Chair::talksInTheirSpeakersLanguage()
{
    QTemporaryDir folder;
    const QString programme =
        writeFile(folder, u"session.csv"_s, "title,talk,language\nAda,15,ja\nBabbage,20,en\nCobb,10,\n");
    ControlledClock clock({u"--stage"_s, u"--programme"_s, programme, u"--language"_s, u"en"_s},
                          session->accessibleEnvironment());
    KELNA_REACHED(clock.started());
    const RunningKelna& kelna = clock.kelna;
    Phone phone(clock.control);
    QVERIFY2(phone.failure.isEmpty(), qPrintable(phone.failure));
    DevToolsTab viewer(*browser, webclient::onLoopback(kelna.address()), waiting::readyMs);
    QVERIFY2(viewer.failure.isEmpty(), qPrintable(viewer.failure));
    KELNA_REACHED(viewer.heardTheClock());
    const auto page = [&] {
        return browser
            ->evaluate(viewer.id, uR"js((() => ({ lang: document.documentElement.lang, title: document.title,
                heading: document.getElementById('heading').textContent, text: document.body.innerText,
                message: document.getElementById('message').hidden ? null
                                                                    : document.getElementById('message').textContent }))())js"_s)
            .toObject();
    };

    struct Talk {
        QString title, language;
        QString heading, running, minutes; // the display's heading set up and under way, its minutes' unit
    };
    const Talk talks[] = {
        {u"Ada"_s, u"ja"_s, u"講演残り時間"_s, u"講演残り時間"_s, u"分"_s},
        {u"Babbage"_s, u"en"_s, u"Talk length"_s, u"Time left"_s, u"min"_s},
        {u"Cobb"_s, u"en"_s, u"Talk length"_s, u"Time left"_s, u"min"_s},
    };
    const auto reads = [&](const Talk& talk, const QString& mainHeading, const QString& stageHeading,
                           const QString& caption, const QString& chairsOwn = QString()) -> QString {
        Windows seen;
        QJsonObject shown;
        const auto inItsLanguage = [&] {
            seen = windowsOf(kelna);
            shown = page();
            // All they read, but the chair's own words.
            const auto read = [&](QString text) { return chairsOwn.isEmpty() ? text : text.replace(chairsOwn, QString()); };
            const QString onStage = read(seen.stage.labels.join(u' '));
            const QString onPage = read(shown.value(u"text"_s).toString());
            const bool english = talk.language == u"en";
            return seen.main.labels.value(0) == mainHeading && seen.main.buttons.value(0) == caption
                   && !seen.main.digits().isEmpty()
                   && (!english || (!seen.main.labels.contains(stageHeading) && !seen.main.labels.contains(talk.minutes)))
                   && seen.stage.labels.contains(stageHeading) && seen.stage.labels.join(u' ').contains(talk.title)
                   && seen.stage.digits(talk.minutes) == seen.main.digits()
                   && shown.value(u"lang"_s).toString() == talk.language
                   && shown.value(u"heading"_s).toString() == stageHeading
                   && (!english || (japanese::in(onStage).isEmpty() && japanese::in(onPage).isEmpty()
                                    && shown.value(u"title"_s).toString() == u"Kelna"_s));
        };
        if (QTest::qWaitFor(inItsLanguage, waiting::readyMs))
            return {};
        return waiting::overran(u"%1 in %2: the main window %3, the display %4"_s.arg(talk.title, talk.language,
                                                                                        mainHeading, stageHeading))
               + u": "_s + seen.described() + u"; the page shows "_s
               + QString::fromUtf8(QJsonDocument(shown).toJson(QJsonDocument::Compact));
    };

    bool first = true;
    for (const Talk& talk : talks) {
        KELNA_WAIT_COMPARE(phone.value(u"title").toString(), talk.title, u"the page at the talk "_s + talk.title);
        // The main window's heading when a talk is set up: as it first shows, then as a reset leaves it.
        const QString setUp = first ? u"講演残り時間"_s : u"講演時間"_s;
        KELNA_REACHED(reads(talk, setUp, first ? talk.running : talk.heading, u"スタート"_s));
        first = false;
        KELNA_WAIT_COMPARE(phone.value(u"toggle").toString(), u"スタート"_s, u"the page's スタート"_s);
        QVERIFY(phone.press(tap(u"#toggle"_s)));
        KELNA_REACHED(reads(talk, u"講演残り時間"_s, talk.running, u"停止"_s));
        if (talk.title == u"Babbage") {
            // Under each fixed message on the chair's page, what the speaker reads.
            const QJsonArray fixed = phone.value(u"fixed").toArray();
            QCOMPARE(fixed.at(1).toArray(), (QJsonArray{u"まとめてください"_s, u"まとめてください"_s, u"Please wrap up"_s}));
            QVERIFY(phone.press(tap(u"#messages .fixed button:nth-child(2)"_s)));
            KELNA_WAIT_FOR(page().value(u"message"_s).toString() == u"Please wrap up"_s
                               && windowsOf(kelna).stage.labels.contains(u"Please wrap up"_s),
                           u"the fixed message in English: "_s + windowsOf(kelna).described());
            KELNA_REACHED(reads(talk, u"講演残り時間"_s, talk.running, u"停止"_s));
            // The status, the chair and the main window keep the Japanese.
            QCOMPARE(clock.property(u"Message"_s).toString(), u"まとめてください"_s);
            QCOMPARE(phone.value(u"shown").toString(), u"まとめてください"_s);
            QCOMPARE(phone.value(u"shownReads").toString(), u"Please wrap up"_s);
            QVERIFY(!windowsOf(kelna).main.labels.contains(u"Please wrap up"_s));

            const QString own = u"質問は2つまで"_s;
            QVERIFY(phone.press(say(own)));
            KELNA_WAIT_FOR(page().value(u"message"_s).toString() == own && windowsOf(kelna).stage.labels.contains(own),
                           u"the chair's own words as typed: "_s + windowsOf(kelna).described());
            KELNA_REACHED(reads(talk, u"講演残り時間"_s, talk.running, u"停止"_s, own));
        }
        // Each press on the state the page shows, as a chair presses.
        KELNA_WAIT_COMPARE(phone.value(u"toggle").toString(), u"停止"_s, u"the page's 停止"_s);
        QVERIFY(phone.press(tap(u"#toggle"_s)));
        KELNA_WAIT_FOR(phone.value(u"reset").toBool() && phone.value(u"toggle").toString() == u"再開"_s,
                       u"リセット offered during the pause"_s);
        QVERIFY(phone.press(tap(u"#reset"_s)) && phone.press(tap(u"#reset-yes"_s)));
        KELNA_WAIT_COMPARE(clock.state(), u"start"_s, u"the talk reset"_s);
    }
    // After the last talk the clock is as without a programme: --language's.
    KELNA_WAIT_COMPARE(page().value(u"lang"_s).toString(), u"en"_s, u"the page after the programme"_s);
    QCOMPARE(browser->takeEvents(u"Runtime.exceptionThrown"_s).size(), 0);
    QCOMPARE(clock.kelna.errors(), QString());
}

// The page's main path in WebKitGTK on a phone's size against the real
// program: it follows the clock, starts and pauses the talk, and the key
// stays off the wire.
void tst_Chair::webKit()
{
    WebKit webkit;
    KELNA_DRIVER_STARTED(webkit, webkit.start(*session));
    ControlledClock clock({u"--talk=12"_s});
    KELNA_REACHED(clock.started());
    const Address control = partsOf(clock.control);
    RecordingProxy proxy(control.port);
    const QString notOpened = webkit.open(pageAt(proxy.port(), control));
    QVERIFY2(notOpened.isEmpty(), qPrintable(notOpened));
    const auto now = [&] {
        return webkit.run(u"return ("_s + readControl + u")();"_s).value_or(QJsonValue()).toObject();
    };
    KELNA_WAIT_COMPARE(now().value(u"toggle"_s).toString(), u"スタート"_s, u"WebKit's page following the clock"_s);
    QCOMPARE(now().value(u"display"_s).toString(), u"12:00"_s);

    QVERIFY2(webkit.run(u"return "_s + tap(u"#toggle"_s) + u';'), qPrintable(webkit.error()));
    KELNA_WAIT_COMPARE(clock.state(), u"valid"_s, u"the talk started from WebKit"_s);
    KELNA_WAIT_COMPARE(now().value(u"toggle"_s).toString(), u"停止"_s, u"WebKit's page showing 停止"_s);
    QVERIFY2(webkit.run(u"return "_s + tap(u"#toggle"_s) + u';'), qPrintable(webkit.error()));
    KELNA_WAIT_COMPARE(clock.state(), u"validStop"_s, u"the talk paused from WebKit"_s);
    KELNA_WAIT_COMPARE(now().value(u"toggle"_s).toString(), u"再開"_s, u"WebKit's page showing 再開"_s);
    const QString crossed = keyCrossed(proxy, control);
    QVERIFY2(crossed.isEmpty(), qPrintable(crossed));
}

QTEST_GUILESS_MAIN(tst_Chair)
#include "tst_chair.moc"
