// The chair's control page in real browsers: headless Chromium (over its
// DevTools protocol) and WebKitGTK, the engine of Safari on iPhones, each
// through a recording proxy of the test's own, against the server in this
// process with a clock of the test's that answers the commands as the
// window would. A press acts once, a double tap once, a recorded command
// sent again is refused, and the key is in none of the bytes that crossed.
#include "controlpage.h"
#include "desktopsession.h"
#include "devtools.h"
#include "waiting.h"
#include "web/server.h"
#include "webkit.h"

#include <QJsonArray>
#include <QMetaObject>
#include <QTest>
#include <memory>

using namespace Qt::StringLiterals;
using web::ControlAction;
using web::ControlCommand;
using namespace controlpage;

namespace {

std::unique_ptr<TestSession> session;
std::unique_ptr<DevTools> browser;

// A clock of the test's own behind the server's control: it keeps a state
// as the main window would, acts on each command whose `seen` still holds
// as the bus action of that name would, refuses the others, and publishes
// what the page shows. Each command comes on the server's thread and is
// queued to the test's, as the window's owner does.
class Clock : public QObject {
public:
    // talks: of a programme, none without one.
    explicit Clock(int talks = 0) : talk(talks > 0 ? 0 : -1), m_talks(talks)
    {
        web::Failure why;
        server = web::Server::start(0, status(), &why);
        if (!server) {
            failure = u"not serving: "_s + why.english;
            return;
        }
        server->onCommand([this](const ControlCommand& command, quint64, web::ControlReply reply) {
            QMetaObject::invokeMethod(this, [this, command, reply] { reply(act(command)); }, Qt::QueuedConnection);
        });
        control = server->startControl().value_or(web::ControlAddress{});
        proxy = std::make_unique<RecordingProxy>(server->port());
        if (control.path.isEmpty() || proxy->port() == 0)
            failure = u"no control to drive"_s;
        publish();
    }

    // The control address, through the proxy.
    QString url() const { return pageAt(proxy->port(), address()); }
    Address address() const { return {server->port(), control.path, control.fragment}; }
    QString keyCrossed() const { return controlpage::keyCrossed(*proxy, address()); }

    std::unique_ptr<web::Server> server;
    web::ControlAddress control;
    std::unique_ptr<RecordingProxy> proxy;
    QString failure;

    QString state = u"start"_s;
    int talk = -1;
    QString message;
    std::optional<std::int32_t> behind; // of its programme, with a planned start
    QString language;                   // its speaker's; empty: ja
    QList<ControlCommand> commands; // all that reached it
    int acted = 0;

    void publish()
    {
        web::ControlState shown;
        shown.toggle = state == u"start"_s ? u"スタート"_s : state == u"valid"_s ? u"停止"_s : u"再開"_s;
        shown.reset = state == u"validStop"_s;
        shown.next = state == u"start"_s && talk >= 0 && talk + 1 < m_talks;
        shown.previous = state == u"start"_s && talk > 0;
        shown.talk = talk;
        desktop::ClockStatus now = status();
        now.message = message;
        now.behind = behind;
        server->publish(now, shown, language);
    }

private:
    std::optional<QString> act(const ControlCommand& command)
    {
        commands << command;
        if (command.seenState != state || command.seenTalk != talk)
            return changed;
        switch (command.action) {
        case ControlAction::Toggle:
            state = state == u"valid"_s ? u"validStop"_s : u"valid"_s;
            break;
        case ControlAction::Reset:
            state = u"start"_s;
            message.clear();
            break;
        case ControlAction::Next:
        case ControlAction::Previous:
            talk += command.action == ControlAction::Next ? 1 : -1;
            break;
        case ControlAction::Message:
            message = command.text;
            break;
        }
        ++acted;
        publish();
        return std::nullopt;
    }

    desktop::ClockStatus status() const
    {
        desktop::ClockStatus status;
        status.state = state;
        status.display = u"10:00"_s;
        status.talk = 600;
        status.heading = state == u"start"_s ? u"講演時間"_s
                         : state == u"valid"_s ? u"講演残り時間"_s
                                               : u"講演残り時間 - 中断中"_s;
        if (talk >= 0)
            status.title = u"講演 %1"_s.arg(talk + 1);
        return status;
    }

    const int m_talks;
};

QJsonObject pageNow(const QString& tab)
{
    return browser->evaluate(tab, u"("_s + readControl + u")()"_s).toObject();
}

} // namespace

class tst_ControlPage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void pressesActOnce();
    void messagesAndTalks();
    void whatTheSpeakerReads();
    void keyLeavesTheAddress();
    void webKit();
};

// One browser for the whole program; its first start has twice the bound.
void tst_ControlPage::initTestCase()
{
    session = std::make_unique<TestSession>();
    browser = std::make_unique<DevTools>();
    KELNA_DRIVER_STARTED(*browser,
                         browser->start(session->environment().toStringList(), 2 * waiting::readyMs));
}

void tst_ControlPage::cleanupTestCase()
{
    browser.reset();
    session.reset();
}

// A phone's tab: one tap starts the talk with one command; a double tap
// sends two, of which one pauses and the other is refused and says why;
// リセット asks once more before it sends anything. A recorded command sent
// again, as it was or changed, is refused before the clock hears of it.
void tst_ControlPage::pressesActOnce()
{
    Clock clock;
    QVERIFY2(clock.failure.isEmpty(), qPrintable(clock.failure));
    DevToolsTab tab(*browser, clock.url(), waiting::readyMs);
    QVERIFY2(tab.failure.isEmpty(), qPrintable(tab.failure));
    QVERIFY(browser->command(u"Emulation.setDeviceMetricsOverride"_s,
                             {{u"width"_s, 390}, {u"height"_s, 844}, {u"deviceScaleFactor"_s, 3}, {u"mobile"_s, true}},
                             tab.id, waiting::readyMs));
    const QString notHeard = tab.heardTheClock();
    QVERIFY2(notHeard.isEmpty(), qPrintable(notHeard));
    KELNA_WAIT_COMPARE(pageNow(tab.id).value(u"toggle"_s).toString(), u"スタート"_s, u"the page's first state"_s);
    QJsonObject now = pageNow(tab.id);
    QCOMPARE(now.value(u"display"_s).toString(), u"10:00"_s);
    QCOMPARE(now.value(u"heading"_s).toString(), u"講演時間"_s);
    QVERIFY(!now.value(u"reset"_s).toBool() && !now.value(u"next"_s).toBool() && !now.value(u"previous"_s).toBool());
    QCOMPARE(now.value(u"maxLength"_s).toInt(), 60);

    QVERIFY(browser->evaluate(tab.id, tap(u"#toggle"_s)).toBool());
    KELNA_WAIT_COMPARE(pageNow(tab.id).value(u"toggle"_s).toString(), u"停止"_s, u"the talk started by a tap"_s);
    QCOMPARE(clock.commands.size(), 1);
    QCOMPARE(clock.commands.first(), (ControlCommand{ControlAction::Toggle, u"start"_s, -1, {}}));

    QVERIFY(browser->evaluate(tab.id, tap(u"#toggle"_s, 2)).toBool());
    KELNA_WAIT_COMPARE(pageNow(tab.id).value(u"answer"_s).toString(), changed, u"the double tap's second answer"_s);
    QCOMPARE(clock.commands.size(), 3);
    QCOMPARE(clock.acted, 2);
    QCOMPARE(clock.state, u"validStop"_s);
    KELNA_WAIT_COMPARE(pageNow(tab.id).value(u"toggle"_s).toString(), u"再開"_s, u"the pause shown"_s);

    KELNA_WAIT_FOR(pageNow(tab.id).value(u"reset"_s).toBool(), u"リセット offered during the pause"_s);
    QVERIFY(browser->evaluate(tab.id, tap(u"#reset"_s)).toBool());
    now = pageNow(tab.id);
    QVERIFY(now.value(u"confirm"_s).toBool() && !now.value(u"reset"_s).toBool());
    QVERIFY(browser->evaluate(tab.id, tap(u"#reset-yes"_s)).toBool());
    KELNA_WAIT_COMPARE(pageNow(tab.id).value(u"toggle"_s).toString(), u"スタート"_s, u"the reset shown"_s);
    QCOMPARE(clock.commands.size(), 4); // the first tap on リセット sent nothing
    QCOMPARE(clock.commands.last(), (ControlCommand{ControlAction::Reset, u"validStop"_s, -1, {}}));
    QVERIFY(!pageNow(tab.id).value(u"confirm"_s).toBool());
    QCOMPARE(browser->takeEvents(u"Runtime.exceptionThrown"_s).size(), 0);

    const QByteArray recorded = recordedCommands(*clock.proxy, clock.address()).value(0);
    QVERIFY2(!recorded.isEmpty(), "no command in what the proxy recorded");
    QCOMPARE(webclient::exchange(clock.server->port(), recorded, 2000).status, 404);
    QByteArray altered = recorded;
    altered[altered.size() - 3] = altered[altered.size() - 3] == 'A' ? 'B' : 'A';
    QCOMPARE(webclient::exchange(clock.server->port(), altered, 2000).status, 404);
    QCOMPARE(clock.commands.size(), 4);

    const QString crossed = clock.keyCrossed();
    QVERIFY2(crossed.isEmpty(), qPrintable(crossed));
}

// A programme's talks stepped from the page, how far the room runs behind,
// the fixed messages, one's own text and 消す, each shown back from the
// clock's stream; and with the control switched off, a press says it could
// not be sent.
void tst_ControlPage::messagesAndTalks()
{
    Clock clock(3);
    QVERIFY2(clock.failure.isEmpty(), qPrintable(clock.failure));
    DevToolsTab tab(*browser, clock.url(), waiting::readyMs);
    QVERIFY2(tab.failure.isEmpty(), qPrintable(tab.failure));
    const QString notHeard = tab.heardTheClock();
    QVERIFY2(notHeard.isEmpty(), qPrintable(notHeard));
    KELNA_WAIT_FOR(pageNow(tab.id).value(u"next"_s).toBool(), u"次の講演 offered"_s);
    QVERIFY(!pageNow(tab.id).value(u"previous"_s).toBool());

    QVERIFY(browser->evaluate(tab.id, tap(u"#next-talk"_s)).toBool());
    KELNA_WAIT_FOR(pageNow(tab.id).value(u"previous"_s).toBool(), u"前の講演 offered at the second talk"_s);
    QCOMPARE(pageNow(tab.id).value(u"title"_s).toString(), u"講演 2"_s);
    QCOMPARE(clock.commands.last(), (ControlCommand{ControlAction::Next, u"start"_s, 0, {}}));

    // How far the room runs behind, in words under the time, while the talk has a planned start.
    QVERIFY(pageNow(tab.id).value(u"behind"_s).isNull());
    const std::pair<std::optional<std::int32_t>, QString> behinds[] = {
        {200, u"3分20秒遅れ late"_s}, {-60, u"1分早い early"_s}, {0, u"定刻 "_s}, {std::nullopt, QString()}};
    for (const auto& [behind, shownAs] : behinds) {
        clock.behind = behind;
        clock.publish();
        const auto seen = [&] {
            const QJsonObject now = pageNow(tab.id);
            return now.value(u"behind"_s).isNull()
                       ? QString()
                       : now.value(u"behind"_s).toString() + u' ' + now.value(u"behindClass"_s).toString();
        };
        KELNA_WAIT_COMPARE(seen(), shownAs, u"how far the room runs behind"_s);
    }

    QVERIFY(browser->evaluate(tab.id, tap(u"button.say:nth-of-type(2)"_s)).toBool());
    KELNA_WAIT_COMPARE(pageNow(tab.id).value(u"shown"_s).toString(), u"まとめてください"_s, u"a fixed message shown"_s);
    QCOMPARE(clock.commands.last(), (ControlCommand{ControlAction::Message, u"start"_s, 1, u"まとめてください"_s}));

    const QString own = u"<b>質問は</b> 2 つまで & \"短く\""_s;
    QVERIFY(browser->evaluate(tab.id, say(own)).toBool());
    KELNA_WAIT_COMPARE(pageNow(tab.id).value(u"shown"_s).toString(), own, u"one's own text shown as text"_s);
    QCOMPARE(clock.message, own);
    QCOMPARE(browser->evaluate(tab.id, u"document.querySelectorAll('#shown *').length"_s).toInt(), 0);

    QVERIFY(browser->evaluate(tab.id, tap(u"#clear"_s)).toBool());
    KELNA_WAIT_COMPARE(pageNow(tab.id).value(u"shown"_s).toString(), u"なし"_s, u"the message cleared"_s);
    QCOMPARE(clock.message, QString());

    clock.server->stopControl();
    QVERIFY(browser->evaluate(tab.id, tap(u"#next-talk"_s)).toBool());
    KELNA_WAIT_COMPARE(pageNow(tab.id).value(u"answer"_s).toString(), notSent, u"a press refused plainly"_s);
    QCOMPARE(clock.talk, 1);
    QCOMPARE(browser->takeEvents(u"Runtime.exceptionThrown"_s).size(), 0);
    const QString crossed = clock.keyCrossed();
    QVERIFY2(crossed.isEmpty(), qPrintable(crossed));
}

// The chair reads the fixed messages in Japanese, and under each what the
// speaker of a talk in English reads; the one sent is the Japanese, which
// the page also shows with the speaker's words under it. The chair's own
// words have nothing under them, and a talk in Japanese nothing anywhere.
void tst_ControlPage::whatTheSpeakerReads()
{
    Clock clock;
    clock.language = u"en"_s;
    clock.publish();
    QVERIFY2(clock.failure.isEmpty(), qPrintable(clock.failure));
    DevToolsTab tab(*browser, clock.url(), waiting::readyMs);
    QVERIFY2(tab.failure.isEmpty(), qPrintable(tab.failure));
    const QString notHeard = tab.heardTheClock();
    QVERIFY2(notHeard.isEmpty(), qPrintable(notHeard));
    const auto fixed = [](std::initializer_list<const char16_t*> reads) {
        const QString japanese[] = {u"あと1分です"_s, u"まとめてください"_s, u"時間です"_s, u"質疑応答に移ってください"_s};
        QJsonArray buttons;
        const char16_t* const* read = reads.begin();
        for (const QString& text : japanese) {
            buttons.append(QJsonArray{text, text, *read ? QJsonValue(QString::fromUtf16(*read)) : QJsonValue()});
            ++read;
        }
        return buttons;
    };
    const QJsonArray english = fixed({u"One minute left", u"Please wrap up", u"Time's up", u"Please move on to questions"});
    KELNA_WAIT_COMPARE(pageNow(tab.id).value(u"fixed"_s).toArray(), english, u"the fixed messages as the speaker reads them"_s);
    QCOMPARE(pageNow(tab.id).value(u"heading"_s).toString(), u"講演時間"_s);

    QVERIFY(browser->evaluate(tab.id, tap(u"button.say:nth-of-type(2)"_s)).toBool());
    KELNA_WAIT_COMPARE(pageNow(tab.id).value(u"shown"_s).toString(), u"まとめてください"_s, u"a fixed message shown"_s);
    QCOMPARE(clock.commands.last().text, u"まとめてください"_s);
    QCOMPARE(pageNow(tab.id).value(u"shownReads"_s).toString(), u"Please wrap up"_s);

    QVERIFY(browser->evaluate(tab.id, say(u"質問は2つまで"_s)).toBool());
    KELNA_WAIT_COMPARE(pageNow(tab.id).value(u"shown"_s).toString(), u"質問は2つまで"_s, u"one's own text shown"_s);
    QCOMPARE(pageNow(tab.id).value(u"shownReads"_s), QJsonValue(QJsonValue::Null));

    // The next talk is in Japanese.
    clock.language = u"ja"_s;
    QVERIFY(browser->evaluate(tab.id, tap(u"button.say:nth-of-type(3)"_s)).toBool());
    KELNA_WAIT_COMPARE(pageNow(tab.id).value(u"fixed"_s).toArray(), fixed({nullptr, nullptr, nullptr, nullptr}),
                       u"nothing under the fixed messages for a talk in Japanese"_s);
    KELNA_WAIT_COMPARE(pageNow(tab.id).value(u"shown"_s).toString(), u"時間です"_s, u"a fixed message shown"_s);
    QCOMPARE(pageNow(tab.id).value(u"shownReads"_s), QJsonValue(QJsonValue::Null));
    QCOMPARE(browser->takeEvents(u"Runtime.exceptionThrown"_s).size(), 0);
}

// Once the page has read its key, the key is in neither its address nor
// the tab's history, and a reload still works the clock from the key the
// tab kept; a press sealed over a token gone stale (a phone that slept) is
// sealed again over the one the clock answers with, and acts at that tap;
// and the same address opened in another tab without its key has none.
void tst_ControlPage::keyLeavesTheAddress()
{
    Clock clock;
    QVERIFY2(clock.failure.isEmpty(), qPrintable(clock.failure));
    const QByteArray key = clock.control.fragment;
    auto tab = std::make_unique<DevToolsTab>(*browser, clock.url(), waiting::readyMs);
    QVERIFY2(tab->failure.isEmpty(), qPrintable(tab->failure));
    const QString notHeard = tab->heardTheClock();
    QVERIFY2(notHeard.isEmpty(), qPrintable(notHeard));
    KELNA_WAIT_COMPARE(pageNow(tab->id).value(u"toggle"_s).toString(), u"スタート"_s, u"the page's first state"_s);
    const auto addresses = [&] {
        QStringList seen{browser->evaluate(tab->id, u"location.href"_s).toString()};
        const QJsonArray entries =
            browser->call(u"Page.getNavigationHistory"_s, {}, tab->id).value(u"entries"_s).toArray();
        for (const QJsonValue& entry : entries)
            seen << entry.toObject().value(u"url"_s).toString();
        return seen;
    };
    const QStringList seen = addresses();
    QVERIFY2(seen.size() >= 2, qPrintable(seen.join(u' ')));
    for (const QString& address : seen)
        QVERIFY2(!address.contains(QString::fromLatin1(key)) && !address.contains(u'#'), qPrintable(address));
    QVERIFY2(seen.first().endsWith(QString::fromLatin1(clock.control.path)), qPrintable(seen.first()));

    QVERIFY(browser->command(u"Page.reload"_s, {}, tab->id, waiting::readyMs));
    QVERIFY2(browser->waitForEvent(u"Page.loadEventFired"_s, tab->id, waiting::readyMs), qPrintable(browser->error()));
    KELNA_WAIT_COMPARE(pageNow(tab->id).value(u"toggle"_s).toString(), u"スタート"_s, u"the reloaded page's state"_s);
    QVERIFY(browser->evaluate(tab->id, tap(u"#toggle"_s)).toBool());
    KELNA_WAIT_COMPARE(clock.state, u"valid"_s, u"the talk started from the reloaded page"_s);
    for (const QString& address : addresses())
        QVERIFY2(!address.contains(QString::fromLatin1(key)) && !address.contains(u'#'), qPrintable(address));

    // The page pressed on what it shows, once it shows the talk under way.
    KELNA_WAIT_COMPARE(pageNow(tab->id).value(u"toggle"_s).toString(), u"停止"_s, u"the page's 停止"_s);
    const qsizetype sent = recordedCommands(*clock.proxy, clock.address()).size();
    // In one go, so that no news from the stream comes between.
    QVERIFY(browser->evaluate(tab->id, u"token = 'AAAAAAAAAAAAAAAAAAAAAA', "_s + tap(u"#toggle"_s)).toBool());
    KELNA_WAIT_COMPARE(clock.state, u"validStop"_s, u"the talk paused by a press over a stale token"_s);
    QCOMPARE(recordedCommands(*clock.proxy, clock.address()).size(), sent + 2);
    QCOMPARE(pageNow(tab->id).value(u"answer"_s).toString(), QString());
    QCOMPARE(clock.acted, 2);
    QCOMPARE(browser->takeEvents(u"Runtime.exceptionThrown"_s).size(), 0);

    DevToolsTab without(*browser, clock.url().section(u'#', 0, 0), waiting::readyMs);
    QVERIFY2(without.failure.isEmpty(), qPrintable(without.failure));
    KELNA_WAIT_COMPARE(pageNow(without.id).value(u"body"_s).toString(), u"nokey"_s, u"another tab without the key"_s);
    const QString crossed = clock.keyCrossed();
    QVERIFY2(crossed.isEmpty(), qPrintable(crossed));
}

// The page's main path in WebKitGTK on a phone's size: it follows the clock,
// a tap starts the talk once, a message is sent, and the key stays off the wire.
void tst_ControlPage::webKit()
{
    TestSession desktop;
    KELNA_SESSION_STARTED(desktop.startX(u"1024x900x24"_s));
    WebKit webkit;
    KELNA_DRIVER_STARTED(webkit, webkit.start(desktop));
    Clock clock;
    QVERIFY2(clock.failure.isEmpty(), qPrintable(clock.failure));
    const QString notOpened = webkit.open(clock.url());
    QVERIFY2(notOpened.isEmpty(), qPrintable(notOpened));
    const auto now = [&] {
        return webkit.run(u"return ("_s + readControl + u")();"_s).value_or(QJsonValue()).toObject();
    };
    KELNA_WAIT_COMPARE(now().value(u"toggle"_s).toString(), u"スタート"_s, u"WebKit's page following the clock"_s);
    QCOMPARE(now().value(u"display"_s).toString(), u"10:00"_s);

    QVERIFY2(webkit.run(u"return "_s + tap(u"#toggle"_s) + u';'), qPrintable(webkit.error()));
    KELNA_WAIT_COMPARE(now().value(u"toggle"_s).toString(), u"停止"_s, u"the talk started from WebKit"_s);
    QCOMPARE(clock.commands.size(), 1);
    QCOMPARE(clock.commands.first(), (ControlCommand{ControlAction::Toggle, u"start"_s, -1, {}}));

    QVERIFY2(webkit.run(u"return "_s + tap(u"button.say"_s) + u';'), qPrintable(webkit.error()));
    KELNA_WAIT_COMPARE(now().value(u"shown"_s).toString(), u"あと1分です"_s, u"a message sent from WebKit"_s);
    QCOMPARE(clock.commands.size(), 2);
    const QString crossed = clock.keyCrossed();
    QVERIFY2(crossed.isEmpty(), qPrintable(crossed));
}

QTEST_GUILESS_MAIN(tst_ControlPage)
#include "tst_controlpage.moc"
