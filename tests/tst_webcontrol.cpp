// The chair's control: a session's key, token and sealed commands on their
// own, on a clock of the test's (no waiting for seconds to pass); then the
// server's control path on the loopback address, switched on and off, with
// an owner of the test's that answers the commands; and a flood of
// sealed-looking junk while the clock is driven.
#include "clockfixture.h"
#include "controlclient.h"
#include "remote/remote.h"
#include "web/control.h"
#include "web/server.h"
#include "webclient.h"

#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QRandomGenerator>
#include <QTest>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using controlclient::seal;
using web::ControlAction;
using web::ControlCommand;
using web::ControlSession;
using web::Opening;
using webclient::Reply;
using webclient::Viewer;

namespace {

// A session on a clock that moves only when the test moves it.
struct Session {
    qint64 now = 1'000'000;
    web::ControlLimits limits;
    std::unique_ptr<ControlSession> session;
    QByteArray key; // its raw bytes, as the page reads them from the address

    explicit Session(const web::ControlLimits& with = {}) : limits(with)
    {
        session = ControlSession::start(limits, [this] { return now; });
        if (session)
            key = controlclient::fromBase64url(session->fragment());
    }
    ControlSession* operator->() const { return session.get(); }

    // What the page sends for a toggle, over the token the stream shows now.
    QByteArray toggle() { return seal(key, controlclient::command(session->token(), u"toggle"_s)); }
    Opening::Kind opened(const QByteArray& body) { return session->open(body).kind; }
};

QByteArray flipped(QByteArray bytes, qsizetype at)
{
    bytes[at] = char(bytes[at] ^ 0x01);
    return bytes;
}

// The nonce part and the box part of a body.
QByteArray noncePart(const QByteArray& body)
{
    return body.left(body.indexOf('.'));
}
QByteArray boxPart(const QByteArray& body)
{
    return body.mid(body.indexOf('.') + 1);
}

QByteArray randomBytes(int size, QRandomGenerator& random)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = char(random.bounded(256));
    return bytes;
}

desktop::ClockStatus clockAt(const QString& state, const QString& display)
{
    desktop::ClockStatus status;
    status.state = state;
    status.display = display;
    status.talk = 600;
    status.heading = u"講演残り時間"_s;
    return status;
}

// An owner of the control as the window's would be: each command handed
// over on the server's thread is queued to this thread, kept, and answered
// from here by `decide` (nothing: done); or held, unanswered, when told to.
class Owner : public QObject {
public:
    using Decide = std::function<std::optional<QString>(const ControlCommand&)>;

    explicit Owner(web::Server& server, Decide decide = {}) : m_decide(std::move(decide))
    {
        server.onCommand([this](const ControlCommand& command, quint64 session, web::ControlReply reply) {
            QMetaObject::invokeMethod(
                this,
                [this, command, session, reply] {
                    commands << command;
                    sessions << session;
                    if (hold)
                        held << reply;
                    else
                        reply(m_decide ? m_decide(command) : std::nullopt);
                },
                Qt::QueuedConnection);
        });
    }

    QList<ControlCommand> commands;
    QList<quint64> sessions;
    bool hold = false;
    QList<web::ControlReply> held;

private:
    Decide m_decide;
};

std::unique_ptr<web::Server> serve(const web::Limits& limits = {})
{
    web::Failure why;
    std::unique_ptr<web::Server> server = web::Server::start(0, clockAt(u"start"_s, u"10:00"_s), &why, limits);
    if (!server)
        qWarning("not serving: %s", qPrintable(why.english));
    return server;
}

// A command sealed with a control's key over the token its stream shows
// now, sent on a thread of its own while this one answers for the owner;
// the answer and the body. more: headers the request carries beside its own.
std::pair<Reply, QByteArray> sendSealed(quint16 port, const web::ControlAddress& control, const QString& action,
                                        const QString& state = u"start"_s, const QByteArray& more = {})
{
    const QByteArray body = seal(controlclient::fromBase64url(control.fragment),
                                 controlclient::command(controlclient::token(port, control.path), action, state));
    QByteArray request = controlclient::post(control.path + "command", body);
    request.insert(request.indexOf("\r\n") + 2, more);
    Reply reply;
    std::atomic<bool> done{false};
    std::thread client([&] {
        reply = webclient::exchange(port, request);
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done.load(); }, waiting::readyMs))
        qWarning("a command was not answered within the bound");
    client.join();
    return {reply, body};
}

const QByteArray jsonType = "application/json; charset=utf-8";

} // namespace

using Forge = std::function<QByteArray(Session&, const QByteArray& good)>;
Q_DECLARE_METATYPE(Forge)
Q_DECLARE_METATYPE(ControlCommand)
Q_DECLARE_METATYPE(Opening::Kind)

class tst_WebControl : public QObject {
    Q_OBJECT
private slots:
    void freshKeyPathAndToken();
    void commandsThatOpen_data();
    void commandsThatOpen();
    void oneRefusalForEverythingElse_data();
    void oneRefusalForEverythingElse();
    void nonceOpensOnce();
    void tokenLife();
    void openedCommandsBounded();
    void endWipesTheKey();

    void controlRequests_data();
    void controlRequests();
    void controlStream();
    void commandsReachTheOwner();
    void staleTokenAnsweredWithAFreshOne();
    void commandsFromAnotherSite_data();
    void commandsFromAnotherSite();
    void switchingOffEndsEveryController();
    void junkCommandsChangeNothing();
};

// 32 bytes of key and 16 of path id, new for every session; a token that
// stays the one shown until it is due for renewal.
void tst_WebControl::freshKeyPathAndToken()
{
    Session first, second;
    QVERIFY(first.session && second.session);
    QCOMPARE(first->fragment().size(), 43);
    QCOMPARE(first.key.size(), 32);
    QCOMPARE(first->pathId().size(), 22);
    QCOMPARE(controlclient::fromBase64url(first->pathId()).size(), 16);
    QVERIFY(first->fragment() != second->fragment());
    QVERIFY(first->pathId() != second->pathId());
    QVERIFY(!first->ended());

    const QByteArray token = first->token();
    QCOMPARE(controlclient::fromBase64url(token).size(), 16);
    QVERIFY(token != second->token());
    first.now += first.limits.tokenRenewalMs - 1;
    QCOMPARE(first->token(), token);
    first.now += 1;
    QVERIFY(first->token() != token);
}

void tst_WebControl::commandsThatOpen_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("state");
    QTest::addColumn<int>("talk");
    QTest::addColumn<QString>("text"); // of a message
    QTest::addColumn<qint64>("afterMs"); // from the token's issue to the command

    const QString sixty = QString(u"講演者へ"_s).repeated(10) + QString(u"🔔"_s).repeated(20);
    QTest::newRow("toggle") << u"toggle"_s << u"start"_s << -1 << QString() << 0ll;
    QTest::newRow("reset of a paused overtime") << u"reset"_s << u"overStop"_s << -1 << QString() << 0ll;
    QTest::newRow("next, at the third talk") << u"next"_s << u"start"_s << 2 << QString() << 0ll;
    QTest::newRow("previous") << u"previous"_s << u"start"_s << 1 << QString() << 0ll;
    QTest::newRow("a message of 60 characters, 20 beyond 16 bits")
        << u"message"_s << u"valid"_s << -1 << sixty << 0ll;
    QTest::newRow("an empty message, which clears") << u"message"_s << u"over"_s << 0 << QString() << 0ll;
    QTest::newRow("fifteen seconds after its token, renewed meanwhile")
        << u"toggle"_s << u"validStop"_s << -1 << QString() << 15'000ll;
}

void tst_WebControl::commandsThatOpen()
{
    QFETCH(QString, action);
    QFETCH(QString, state);
    QFETCH(int, talk);
    QFETCH(QString, text);
    QFETCH(qint64, afterMs);
    Session session;
    QVERIFY(session.session);
    const bool message = action == u"message"_s;
    const QByteArray body =
        seal(session.key, controlclient::command(session->token(), action, state, talk, message ? &text : nullptr));
    session.now += afterMs;
    session->token(); // renewed, as the stream renews it
    const Opening opened = session->open(body);
    QCOMPARE(opened.kind, Opening::Opened);
    QCOMPARE(controlActionName(opened.command.action), action);
    QCOMPARE(opened.command.seenState, state);
    QCOMPARE(opened.command.seenTalk, talk);
    QCOMPARE(opened.command.text, text);
}

// Whatever is wrong, nothing happens and nothing is kept: the chair's
// command opens afterwards all the same. A box the key's holder sealed
// over a token that is not the session's is told so, to be sealed again.
void tst_WebControl::oneRefusalForEverythingElse_data()
{
    QTest::addColumn<Forge>("forge");
    QTest::addColumn<Opening::Kind>("comesTo");

    const auto row = [](const char* name, Forge forge, Opening::Kind kind = Opening::Refused) {
        QTest::newRow(name) << forge << kind;
    };
    // What the page would send, changed on the way.
    row("a byte of the box changed", [](Session&, const QByteArray& good) { return flipped(good, good.size() - 10); });
    row("the box cut short", [](Session&, const QByteArray& good) { return good.chopped(4); });
    row("a nonce one bit off", [](Session&, const QByteArray& good) {
        const QByteArray nonce = controlclient::fromBase64url(noncePart(good));
        return controlclient::base64url(flipped(nonce, 3)) + '.' + boxPart(good);
    });
    row("sealed over another nonce", [](Session&, const QByteArray& good) {
        return controlclient::freshNonce() + '.' + boxPart(good);
    });
    row("a wrong key", [](Session& s, const QByteArray& good) {
        return seal(QByteArray(32, 'k'), noncePart(good), controlclient::command(s->token(), u"toggle"_s));
    });
    // Malformed bodies.
    row("empty", [](Session&, const QByteArray&) { return QByteArray(); });
    row("no dot", [](Session&, const QByteArray& good) { return noncePart(good) + boxPart(good); });
    row("two dots", [](Session&, const QByteArray& good) { return good + ".AAAA"; });
    row("the nonce with padding", [](Session&, const QByteArray& good) { return noncePart(good) + "=." + boxPart(good); });
    row("a short nonce", [](Session&, const QByteArray& good) { return noncePart(good).chopped(4) + '.' + boxPart(good); });
    // 67 bytes of box: standard base64 pads them, base64url as written does not.
    row("the box in standard base64", [](Session& s, const QByteArray& good) {
        const QByteArray box = boxPart(seal(s.key, noncePart(good), controlclient::command(s->token(), u"toggle"_s) + ' '));
        return noncePart(good) + '.' + controlclient::fromBase64url(box).toBase64();
    });
    row("a space after it", [](Session&, const QByteArray& good) { return good + ' '; });
    row("a box no longer than its tag", [](Session&, const QByteArray& good) {
        return noncePart(good) + '.' + controlclient::base64url(QByteArray(16, 't'));
    });
    row("past 4 KiB", [](Session&, const QByteArray& good) { return good + QByteArray(4096, 'A'); });
    // Boxes that open, but hold no command: the key's holder sent them, and nothing happens.
    const auto sealedPlaintext = [](const QByteArray& plaintext) {
        return Forge([plaintext](Session& s, const QByteArray&) {
            return seal(s.key, QByteArray(plaintext).replace("{token}", s->token()));
        });
    };
    const QString text = u"まとめてください"_s;
    const QString tooLong(61, u'あ');
    const auto command = [](const QString& action, const QString& state = u"start"_s, int talk = -1,
                            const QString* text = nullptr) {
        return controlclient::command("{token}", action, state, talk, text);
    };
    row("not JSON", sealedPlaintext("do toggle"));
    row("JSON cut short", sealedPlaintext(command(u"toggle"_s).chopped(1)));
    row("JSON, but an array", sealedPlaintext("[\"toggle\"]"));
    row("an unknown command", sealedPlaintext(command(u"explode"_s)));
    row("show, which no page sends", sealedPlaintext(command(u"show"_s)));
    row("no state seen", sealedPlaintext(R"({"do":"toggle","token":"{token}"})"));
    row("no token", sealedPlaintext(R"({"do":"toggle","seen":{"state":"start","talk":-1}})"));
    row("a token that is no text", sealedPlaintext(R"({"do":"toggle","seen":{"state":"start","talk":-1},"token":7})"));
    row("an unknown state", sealedPlaintext(command(u"toggle"_s, u"paused"_s)));
    row("a talk that is no whole number",
        sealedPlaintext(R"({"do":"next","seen":{"state":"start","talk":1.5},"token":"{token}"})"));
    row("a talk as text", sealedPlaintext(R"({"do":"next","seen":{"state":"start","talk":"1"},"token":"{token}"})"));
    row("a talk below -1", sealedPlaintext(command(u"next"_s, u"start"_s, -2)));
    row("a text with a toggle", sealedPlaintext(command(u"toggle"_s, u"start"_s, -1, &text)));
    row("a message without its text", sealedPlaintext(command(u"message"_s)));
    row("a text that is no text",
        sealedPlaintext(R"({"do":"message","seen":{"state":"start","talk":-1},"token":"{token}","text":5})"));
    row("a text of 61 characters", sealedPlaintext(command(u"message"_s, u"start"_s, -1, &tooLong)));
    row("a field more",
        sealedPlaintext(R"({"do":"toggle","seen":{"state":"start","talk":-1},"token":"{token}","bell1":"1:00"})"));
    row("a field more in what was seen",
        sealedPlaintext(R"({"do":"toggle","seen":{"state":"start","talk":-1,"x":1},"token":"{token}"})"));
    // Sealed by the key's holder over a token this session never showed.
    row("a token made up", sealedPlaintext(command(u"toggle"_s).replace("{token}", "AAAAAAAAAAAAAAAAAAAAAA")),
        Opening::Stale);
    row("another session's token", [](Session& s, const QByteArray&) {
        Session other;
        return seal(s.key, controlclient::command(other->token(), u"toggle"_s));
    }, Opening::Stale);
}

void tst_WebControl::oneRefusalForEverythingElse()
{
    QFETCH(Forge, forge);
    QFETCH(Opening::Kind, comesTo);
    Session session;
    QVERIFY(session.session);
    const QByteArray good = session.toggle();
    const Opening forged = session->open(forge(session, good));
    QCOMPARE(forged.kind, comesTo);
    QCOMPARE(forged.command, ControlCommand{});
    QCOMPARE(session.opened(good), Opening::Opened);
}

// A nonce opens one box: the same body again, or another command that the
// key's holder sealed over it, is refused; a fresh nonce opens.
void tst_WebControl::nonceOpensOnce()
{
    Session session;
    QVERIFY(session.session);
    const QByteArray body = session.toggle();
    QCOMPARE(session.opened(body), Opening::Opened);
    QCOMPARE(session.opened(body), Opening::Refused);
    QCOMPARE(session.opened(seal(session.key, noncePart(body), controlclient::command(session->token(), u"reset"_s))),
             Opening::Refused);
    QCOMPARE(session.opened(session.toggle()), Opening::Opened);
    // Still refused just before its token goes; past it, stale, and never opened again.
    session.now += session.limits.tokenMs;
    QCOMPARE(session.opened(body), Opening::Refused);
    session.now += 1;
    QCOMPARE(session.opened(body), Opening::Stale);
}

// A token is good for its 15 seconds from its issue, whether newer ones
// were shown meanwhile or not; past them a command over it is stale, and
// the same command over the token shown now opens.
void tst_WebControl::tokenLife()
{
    Session session;
    QVERIFY(session.session);
    const QByteArray first = session->token();
    const auto over = [&](const QByteArray& token) {
        return seal(session.key, controlclient::command(token, u"toggle"_s));
    };
    for (qint64 at = 0; at < session.limits.tokenMs; at += 1000) {
        session->token(); // the stream renews it every few seconds
        session.now += 1000;
    }
    QVERIFY(session->token() != first);
    QCOMPARE(session.opened(over(first)), Opening::Opened);
    session.now += 1;
    QCOMPARE(session.opened(over(first)), Opening::Stale);
    QCOMPARE(session.opened(over(session->token())), Opening::Opened);
}

// Only the key's holder adds to what is remembered, and never more than
// the limit within a token's life: the one beyond is refused until older
// ones are forgotten with their tokens.
void tst_WebControl::openedCommandsBounded()
{
    web::ControlLimits limits;
    limits.openedCommands = 5;
    Session session(limits);
    QVERIFY(session.session);
    for (std::size_t i = 0; i < limits.openedCommands; ++i)
        QCOMPARE(session.opened(session.toggle()), Opening::Opened);
    QCOMPARE(session.opened(session.toggle()), Opening::Refused);
    session.now += limits.tokenMs + 1;
    QCOMPARE(session.opened(session.toggle()), Opening::Opened);
}

// Ended, the key is gone: its bytes are zero, the address has none, no
// token is shown and nothing sealed before opens.
void tst_WebControl::endWipesTheKey()
{
    Session session;
    QVERIFY(session.session);
    const QByteArray body = session.toggle();
    const QByteArray token = session->token();
    session->end();
    QVERIFY(session->ended());
    QCOMPARE(session->fragment(), QByteArray());
    QCOMPARE(session->token(), QByteArray());
    QCOMPARE(session.opened(body), Opening::Refused);
    QCOMPARE(session.opened(seal(QByteArray(32, '\0'), controlclient::command(token, u"toggle"_s))), Opening::Refused);
}

// ---------------------------------------------------------------------------

void tst_WebControl::controlRequests_data()
{
    QTest::addColumn<QByteArray>("request"); // {control} stands for "/<path id>/", {page} for the view's
    QTest::addColumn<int>("status"); // 0: closed unanswered
    QTest::addColumn<QByteArray>("type");

    using controlclient::post;
    using webclient::get;
    const QByteArray js = "text/javascript; charset=utf-8";
    QTest::newRow("the page") << get("{control}") << 200 << QByteArray("text/html; charset=utf-8");
    QTest::newRow("its script") << get("{control}control.js") << 200 << js;
    QTest::newRow("the script it shares with the view") << get("{control}clock.js") << 200 << js;
    QTest::newRow("tweetnacl") << get("{control}nacl-fast.min.js") << 200 << js;
    QTest::newRow("its style") << get("{control}control.css") << 200 << QByteArray("text/css; charset=utf-8");
    QTest::newRow("the view's style") << get("{control}page.css") << 200 << QByteArray("text/css; charset=utf-8");

    const QByteArray plain = "text/plain; charset=utf-8";
    QTest::newRow("a command of junk") << post("{control}command", "AAAA.AAAA") << 404 << plain;
    QTest::newRow("a command with no body") << post("{control}command", {}) << 404 << plain;
    QTest::newRow("a command past 4 KiB") << post("{control}command", QByteArray(4097, 'A')) << 404 << plain;
    // A request still under way once its time is up, closed unanswered.
    QTest::newRow("a command's body announced and never sent")
        << QByteArray("POST {control}command HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n") << 0
        << QByteArray();
    QTest::newRow("a command in chunks")
        << QByteArray("POST {control}command HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
                      "Connection: close\r\n\r\n4\r\nAAAA\r\n0\r\n\r\n")
        << 404 << plain;
    QTest::newRow("GET of a command") << get("{control}command") << 404 << plain;
    QTest::newRow("a nonce, which the page draws itself") << post("{control}nonce", {}) << 404 << plain;
    QTest::newRow("POST of the page") << post("{control}", {}) << 404 << plain;
    QTest::newRow("the view's script") << get("{control}page.js") << 404 << plain;
    QTest::newRow("the path id without its slash") << get("{control-}") << 404 << plain;
    QTest::newRow("an unknown path under it") << get("{control}admin") << 404 << plain;
    QTest::newRow("a nonce under the view's key") << post("{page}nonce", {}) << 404 << plain;
    QTest::newRow("the control page under the view's key") << get("{page}control.js") << 404 << plain;
}

// While control is on, its path answers; before, and once it is off, and
// with another session's path id, everything there gets the refusal of an
// unknown path, word for word; and every answer has the view's headers.
void tst_WebControl::controlRequests()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(QByteArray, type);

    web::Limits limits;
    limits.requestMs = 1000; // a body that never comes is closed soon
    const std::unique_ptr<web::Server> server = serve(limits);
    QVERIFY(server);
    const Reply refusal = webclient::exchange(server->port(), webclient::get("/"));
    QCOMPARE(refusal.status, 404);
    const auto at = [&](const QByteArray& path) {
        return QByteArray(request)
            .replace("{control-}", path.chopped(1))
            .replace("{control}", path)
            .replace("{page}", server->pagePath());
    };
    const auto refused = [&](const Reply& reply) {
        return reply.status == 404 && reply.body == refusal.body
               && (!request.startsWith("GET ") || reply.withoutDate() == refusal.withoutDate());
    };

    const std::optional<web::ControlAddress> first = server->startControl();
    QVERIFY(first);
    server->stopControl();
    QVERIFY2(refused(webclient::exchange(server->port(), at(first->path))), "answered before control was on");
    const std::optional<web::ControlAddress> control = server->startControl();
    QVERIFY(control);
    QVERIFY(control->path != first->path && control->fragment != first->fragment);

    const Reply reply = webclient::exchange(server->port(), at(control->path));
    QCOMPARE(reply.status, status);
    if (status == 0) {
        QVERIFY(reply.closed);
        return;
    }
    QCOMPARE(reply.header("Content-Type"), type);
    QCOMPARE(reply.header("Cache-Control"), "no-store");
    QCOMPARE(reply.header("Referrer-Policy"), "no-referrer");
    QCOMPARE(reply.header("X-Content-Type-Options"), "nosniff");
    QCOMPARE(reply.header("Content-Security-Policy"),
             "default-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
    if (status == 404)
        QVERIFY(refused(reply));
    else
        QVERIFY(!reply.body.isEmpty());
    if (status == 200 && request.contains(" {control} "))
        // Everything the page needs is its own; the key is nowhere in it.
        QVERIFY(!reply.body.contains("http:") && !reply.body.contains("//")
                && !reply.body.contains(control->fragment));

    QVERIFY2(refused(webclient::exchange(server->port(), at(first->path))), "answered under an old path id");
    server->stopControl();
    QVERIFY2(refused(webclient::exchange(server->port(), at(control->path))), "answered once control was off");
}

// The control's stream: the view's fields and what the page needs beside
// them; the view's own stream goes on exactly as before, and does not hear
// of what only the control shows (its offers, how far the room runs behind).
void tst_WebControl::controlStream()
{
    // No heartbeat within the test, so that every message a viewer is sent is counted as news.
    web::Limits limits;
    limits.heartbeatMs = 60'000;
    const std::unique_ptr<web::Server> server = serve(limits);
    QVERIFY(server);
    const std::optional<web::ControlAddress> control = server->startControl();
    QVERIFY(control);
    Viewer viewer(server->port(), server->pagePath());
    Viewer controller(server->port(), control->path);
    QTRY_COMPARE(server->viewers(), 1);
    QTRY_COMPARE(server->controllers(), 1);
    QTRY_VERIFY(!controller.messages().isEmpty() && !viewer.messages().isEmpty());
    const QString token = controller.messages().first().value(u"token"_s).toString();
    QCOMPARE(controlclient::fromBase64url(token.toLatin1()).size(), 16);
    QVERIFY(!viewer.messages().first().contains(u"token"_s));
    QVERIFY(controller.head().contains("Content-Type: text/event-stream"));
    QVERIFY(controller.head().contains("Cache-Control: no-store"));
    QCOMPARE(controller.messages().first().value(u"offers"_s).toObject(),
             QJsonObject({{u"reset"_s, false}, {u"next"_s, false}, {u"previous"_s, false}}));

    desktop::ClockStatus running = clockAt(u"valid"_s, u"9:59"_s);
    running.title = u"Lovelace"_s;
    running.next = u"Babbage"_s;
    web::ControlState state;
    state.toggle = u"停止"_s;
    state.talk = 0;
    server->publish(running, state);
    const QJsonObject expected{{u"state"_s, u"valid"_s},
                               {u"display"_s, u"9:59"_s},
                               {u"heading"_s, u"講演残り時間"_s},
                               {u"colour"_s, u"white"_s},
                               {u"progress"_s, 100},
                               {u"title"_s, u"Lovelace"_s},
                               {u"next"_s, u"Babbage"_s},
                               {u"offers"_s, QJsonObject{{u"toggle"_s, u"停止"_s},
                                                         {u"reset"_s, false},
                                                         {u"next"_s, false},
                                                         {u"previous"_s, false}}},
                               {u"talk"_s, 0},
                               {u"message"_s, u""_s},
                               // A speaker who reads Japanese reads each fixed message as the chair does.
                               {u"speakerReads"_s, QJsonObject{{u"あと1分です"_s, u"あと1分です"_s},
                                                                {u"まとめてください"_s, u"まとめてください"_s},
                                                                {u"時間です"_s, u"時間です"_s},
                                                                {u"質疑応答に移ってください"_s, u"質疑応答に移ってください"_s}}},
                               {u"token"_s, token}};
    QTRY_COMPARE(controller.messages().last(), expected);
    QTRY_COMPARE(viewer.messages().last(),
                 QJsonDocument::fromJson(web::viewMessage(running)).object());
    const qsizetype viewed = viewer.messages().size();

    // What only the chair's page shows changes nothing for a viewer.
    state.reset = true;
    server->publish(running, state);
    QTRY_COMPARE(controller.messages().last().value(u"offers"_s).toObject().value(u"reset"_s), QJsonValue(true));
    for (const std::int32_t behind : {200, 201, -60}) {
        running.behind = behind;
        server->publish(running, state);
        QTRY_COMPARE(controller.messages().last().value(u"behind"_s), QJsonValue(behind));
    }
    QCOMPARE(controller.messages().last().value(u"behindWords"_s).toString(), u"1分早い"_s);
    running.message = u"まとめてください"_s;
    server->publish(running, state);
    QTRY_COMPARE(controller.messages().last().value(u"message"_s).toString(), u"まとめてください"_s);
    QTRY_COMPARE(viewer.messages().last().value(u"message"_s).toString(), u"まとめてください"_s);
    QCOMPARE(viewer.messages().size(), viewed + 1);
    for (const QJsonObject& message : viewer.messages())
        QVERIFY(!message.contains(u"behind"_s) && !message.contains(u"behindWords"_s));
    QCOMPARE(server->viewers(), 1);

    // The talk is in English, and nothing else changed: the viewers hear of
    // it, in English; the chair reads on in Japanese, with what the speaker
    // reads beside each fixed message.
    server->publish(running, state, u"en"_s);
    QTRY_COMPARE(viewer.messages().last().value(u"message"_s).toString(), u"Please wrap up"_s);
    QCOMPARE(viewer.messages().size(), viewed + 2);
    QCOMPARE(viewer.messages().last().value(u"heading"_s).toString(), u"Time left"_s);
    QCOMPARE(viewer.messages().last().value(u"language"_s).toString(), u"en"_s);
    QTRY_COMPARE(controller.messages().last().value(u"speakerReads"_s).toObject().value(u"まとめてください"_s),
                 QJsonValue(u"Please wrap up"_s));
    QCOMPARE(controller.messages().last().value(u"message"_s).toString(), u"まとめてください"_s);
    QCOMPARE(controller.messages().last().value(u"heading"_s).toString(), u"講演残り時間"_s);
    QVERIFY(!controller.messages().last().contains(u"words"_s));
}

// A command that opens goes to the owner, on the server's thread, and its
// answer, from the owner's thread, comes back to the page; a command
// without an owner, or one its owner never answers, gets the refusal.
void tst_WebControl::commandsReachTheOwner()
{
    const std::unique_ptr<web::Server> server = serve();
    QVERIFY(server);
    const std::optional<web::ControlAddress> control = server->startControl();
    QVERIFY(control);
    const quint16 port = server->port();

    QCOMPARE(sendSealed(port, *control, u"toggle"_s).first.status, 404); // no owner yet
    Owner owner(*server, [](const ControlCommand& command) -> std::optional<QString> {
        if (command.seenState != u"start"_s)
            return u"時計の状態が変わっていたため、何もしませんでした"_s;
        return std::nullopt;
    });
    const auto [done, body] = sendSealed(port, *control, u"toggle"_s);
    QCOMPARE(done.status, 200);
    QCOMPARE(done.header("Content-Type"), jsonType);
    QCOMPARE(done.body, R"({"done":true})");
    QCOMPARE(owner.commands.size(), 1);
    QCOMPARE(owner.commands.first(), (ControlCommand{ControlAction::Toggle, u"start"_s, -1, {}}));
    QCOMPARE(owner.sessions.first(), control->session);

    const Reply refused = sendSealed(port, *control, u"toggle"_s, u"valid"_s).first;
    QCOMPARE(refused.status, 200);
    QCOMPARE(QJsonDocument::fromJson(refused.body).object(),
             QJsonObject({{u"refused"_s, u"時計の状態が変わっていたため、何もしませんでした"_s}}));
    QCOMPARE(owner.commands.size(), 2);

    // The same bytes again: refused before the owner hears of them.
    Reply replayed;
    std::thread client([&] { replayed = controlclient::send(port, control->path, body); });
    client.join();
    QCOMPARE(replayed.status, 404);
    // Anything the server had put in the owner's queue was there before it answered.
    QCoreApplication::processEvents();
    QCOMPARE(owner.commands.size(), 2);

    owner.hold = true;
    Reply dropped;
    const QByteArray third = seal(controlclient::fromBase64url(control->fragment),
                                  controlclient::command(controlclient::token(port, control->path), u"toggle"_s));
    std::thread waiting([&] { dropped = controlclient::send(port, control->path, third, 10000); });
    QTRY_COMPARE(owner.held.size(), 1);
    owner.held.clear(); // the reply let go unanswered
    waiting.join();
    QCOMPARE(dropped.status, 404);
}

// A command the key's holder sealed over a token gone stale is answered
// with the token shown now, and nothing else happens; sealed again over
// that one, it acts.
void tst_WebControl::staleTokenAnsweredWithAFreshOne()
{
    const std::unique_ptr<web::Server> server = serve();
    QVERIFY(server);
    const std::optional<web::ControlAddress> control = server->startControl();
    QVERIFY(control);
    Owner owner(*server);
    const QByteArray key = controlclient::fromBase64url(control->fragment);
    const quint16 port = server->port();
    Reply stale;
    std::thread client([&] {
        stale = controlclient::send(port, control->path,
                                    seal(key, controlclient::command("AAAAAAAAAAAAAAAAAAAAAA", u"toggle"_s)));
    });
    client.join();
    QCOMPARE(stale.status, 200);
    QCOMPARE(stale.header("Content-Type"), jsonType);
    const QByteArray fresh = QJsonDocument::fromJson(stale.body).object().value(u"token"_s).toString().toLatin1();
    QCOMPARE(fresh, controlclient::token(port, control->path));
    QCoreApplication::processEvents();
    QCOMPARE(owner.commands.size(), 0);

    Reply done;
    std::thread again([&] {
        done = controlclient::send(port, control->path, seal(key, controlclient::command(fresh, u"toggle"_s)));
    });
    QTRY_COMPARE(owner.commands.size(), 1);
    again.join();
    QCOMPARE(done.body, R"({"done":true})");
}

// A command is taken only from the control's own page: one that a page of
// another site sends from the chair's browser, which says so, is refused
// before it is read, however well it is sealed.
void tst_WebControl::commandsFromAnotherSite_data()
{
    QTest::addColumn<QByteArray>("headers"); // {host}: the Host the request names
    QTest::addColumn<bool>("acts");

    QTest::newRow("no browser's: says nothing") << QByteArray() << true;
    QTest::newRow("the control's page")
        << QByteArray("Origin: http://{host}\r\nSec-Fetch-Site: same-origin\r\n") << true;
    QTest::newRow("a browser that sends Origin alone") << QByteArray("Origin: http://{host}\r\n") << true;
    QTest::newRow("another site") << QByteArray("Origin: http://192.0.2.9\r\nSec-Fetch-Site: cross-site\r\n")
                                  << false;
    QTest::newRow("another port of the same host, same-site")
        << QByteArray("Origin: http://127.0.0.1:1\r\nSec-Fetch-Site: same-site\r\n") << false;
    QTest::newRow("cross-site, with the right Origin")
        << QByteArray("Origin: http://{host}\r\nSec-Fetch-Site: cross-site\r\n") << false;
    QTest::newRow("an Origin of another site alone") << QByteArray("Origin: http://192.0.2.9:8730\r\n") << false;
    QTest::newRow("an opaque origin") << QByteArray("Origin: null\r\n") << false;
    QTest::newRow("the right origin over https") << QByteArray("Origin: https://{host}\r\n") << false;
    QTest::newRow("typed by hand, which no press is") << QByteArray("Sec-Fetch-Site: none\r\n") << false;
}

void tst_WebControl::commandsFromAnotherSite()
{
    QFETCH(QByteArray, headers);
    QFETCH(bool, acts);
    const std::unique_ptr<web::Server> server = serve();
    QVERIFY(server);
    const std::optional<web::ControlAddress> control = server->startControl();
    QVERIFY(control);
    Owner owner(*server);
    // The request's own Host is 127.0.0.1 (controlclient::post).
    const Reply reply =
        sendSealed(server->port(), *control, u"toggle"_s, u"start"_s, headers.replace("{host}", "127.0.0.1")).first;
    QCOMPARE(reply.status, acts ? 200 : 404);
    QCoreApplication::processEvents();
    QCOMPARE(owner.commands.size(), acts ? 1 : 0);
    // Refused, it leaves no trace: the control's page is obeyed at once.
    if (!acts)
        QCOMPARE(sendSealed(server->port(), *control, u"toggle"_s).first.body, R"({"done":true})");
}

// Switched off, every controller goes: its stream is closed and the command
// that waits for its answer is refused, while the view goes on; and on or
// off, the control has no thread or descriptor of its own.
void tst_WebControl::switchingOffEndsEveryController()
{
    const std::unique_ptr<web::Server> server = serve();
    QVERIFY(server);
    const int threads = webclient::serverThreads();
    const int descriptors = webclient::openDescriptors();
    QCOMPARE(threads, 1);
    const std::optional<web::ControlAddress> control = server->startControl();
    QVERIFY(control);
    QCOMPARE(webclient::serverThreads(), threads);
    QCOMPARE(webclient::openDescriptors(), descriptors);

    Owner owner(*server);
    owner.hold = true;
    Viewer viewer(server->port(), server->pagePath());
    Viewer controller(server->port(), control->path);
    QTRY_COMPARE(server->controllers(), 1);
    QTRY_COMPARE(server->viewers(), 1);
    const QByteArray body =
        seal(controlclient::fromBase64url(control->fragment),
             controlclient::command(controlclient::token(server->port(), control->path), u"toggle"_s));
    Reply waited;
    std::thread waiting([&] { waited = controlclient::send(server->port(), control->path, body, 10000); });
    QTRY_COMPARE(owner.held.size(), 1);

    server->stopControl();
    waiting.join();
    QCOMPARE(waited.status, 404);
    QTRY_COMPARE(controller.socket().state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(server->controllers(), 0);
    owner.held.first()(std::nullopt); // the answer, too late: it goes nowhere
    owner.held.clear();
    server->publish(clockAt(u"valid"_s, u"9:59"_s));
    QTRY_COMPARE(viewer.messages().last().value(u"display"_s).toString(), u"9:59"_s);
    QCOMPARE(server->viewers(), 1);
    QCOMPARE(webclient::serverThreads(), threads);
    viewer.socket().abort();
    QTRY_COMPARE(webclient::openDescriptors(), descriptors);
}

// Many addresses send sealed-looking junk, and ask for the nonces that no
// page asks for any more, as the clock is driven: no command reaches the
// owner, every tick reaches the viewer, and the chair's command opens
// afterwards.
void tst_WebControl::junkCommandsChangeNothing()
{
    ClockFixture clock;
    const std::unique_ptr<web::Server> server = serve();
    QVERIFY(server);
    QObject::connect(clock.form.get(), &TForm1::changed, this,
                     [&] { server->publish(desktop::ClockRemote(*clock).status()); });
    const std::optional<web::ControlAddress> control = server->startControl();
    QVERIFY(control);
    Owner owner(*server);
    Viewer viewer(server->port(), server->pagePath());
    QTRY_COMPARE(viewer.messages().size(), 1);
    clock.pressStart();

    std::atomic<bool> stop{false};
    std::atomic<int> sent{0}, answered{0};
    std::thread flood([&, port = server->port(), path = control->path] {
        QRandomGenerator random(25);
        for (int i = 0; i < 4000 && !stop; ++i) {
            const QByteArray from = "127.0.0." + QByteArray::number(2 + i % 200);
            const QByteArray box = controlclient::base64url(randomBytes(17 + int(random.bounded(300)), random));
            const Reply reply =
                i % 3 == 0 ? webclient::exchange(port, controlclient::post(path + "nonce", {}), 3000, from.constData())
                           : controlclient::send(port, path, controlclient::freshNonce() + '.' + box, 3000,
                                                 from.constData());
            ++sent;
            answered += reply.status != 404;
        }
    });
    struct Join {
        std::thread& thread;
        std::atomic<bool>& stop;
        ~Join()
        {
            stop = true;
            if (thread.joinable())
                thread.join();
        }
    } join{flood, stop};

    int ticks = 0;
    const auto remaining = [](int ticks) {
        const int left = 600 - ticks;
        return u"%1:%2"_s.arg(left / 60).arg(left % 60, 2, 10, QLatin1Char('0'));
    };
    while (ticks < 5 || (sent < 4000 && ticks < 590)) {
        clock.ticks(1);
        ++ticks;
        QVERIFY2(QTest::qWaitFor([&] { return viewer.messages().last().value(u"display"_s) == remaining(ticks); },
                                 5000),
                 qPrintable(u"tick %1 not seen after %2 junk commands"_s.arg(ticks).arg(sent.load())));
    }
    QTRY_COMPARE_WITH_TIMEOUT(sent.load(), 4000, 60000);
    QCOMPARE(answered.load(), 0);
    QCOMPARE(owner.commands.size(), 0);
    QCOMPARE(clock->timerState, u"valid"_s);

    const QByteArray chair =
        seal(controlclient::fromBase64url(control->fragment),
             controlclient::command(controlclient::token(server->port(), control->path), u"toggle"_s, u"valid"_s));
    Reply reply;
    std::thread client([&] { reply = controlclient::send(server->port(), control->path, chair); });
    QTRY_COMPARE(owner.commands.size(), 1);
    client.join();
    QCOMPARE(reply.body, R"({"done":true})");
}

QTEST_MAIN(tst_WebControl)
#include "tst_webcontrol.moc"
