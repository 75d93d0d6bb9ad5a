// The chair's control: a session's key, nonces and sealed commands on their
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

    // A command sealed over a fresh nonce for `from`.
    QByteArray sealed(const QByteArray& plaintext, const QByteArray& from = "a")
    {
        return seal(key, session->issueNonce(from), plaintext);
    }
};

const QByteArray toggle = controlclient::command(u"toggle"_s);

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

const QByteArray jsonType = "application/json; charset=utf-8";

} // namespace

using Forge = std::function<QByteArray(Session&, const QByteArray& good)>;
Q_DECLARE_METATYPE(Forge)
Q_DECLARE_METATYPE(ControlCommand)

class tst_WebControl : public QObject {
    Q_OBJECT
private slots:
    void freshKeyAndPath();
    void commandsThatOpen_data();
    void commandsThatOpen();
    void oneRefusalForEverythingElse_data();
    void oneRefusalForEverythingElse();
    void nonceUsedOnce();
    void noncesOutstanding();
    void refusalsPerAddress();
    void endWipesTheKey();

    void controlRequests_data();
    void controlRequests();
    void controlStream();
    void commandsReachTheOwner();
    void switchingOffEndsEveryController();
    void junkCommandsChangeNothing();
};

// 32 bytes of key and 16 of path id, new for every session.
void tst_WebControl::freshKeyAndPath()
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
    const QByteArray nonce = first->issueNonce("a");
    QCOMPARE(controlclient::fromBase64url(nonce).size(), 24);
    QVERIFY(nonce != first->issueNonce("a"));
}

void tst_WebControl::commandsThatOpen_data()
{
    QTest::addColumn<QByteArray>("plaintext");
    QTest::addColumn<qint64>("afterMs"); // from the nonce's issue to the command
    QTest::addColumn<ControlCommand>("expected");

    const QString sixty = QString(u"講演者へ"_s).repeated(10) + QString(u"🔔"_s).repeated(20);
    const QString empty;
    using controlclient::command;
    QTest::newRow("toggle") << command(u"toggle"_s) << 0ll
                            << ControlCommand{ControlAction::Toggle, u"start"_s, -1, {}};
    QTest::newRow("reset of a paused overtime") << command(u"reset"_s, u"overStop"_s) << 0ll
                                                << ControlCommand{ControlAction::Reset, u"overStop"_s, -1, {}};
    QTest::newRow("next, at the third talk") << command(u"next"_s, u"start"_s, 2) << 0ll
                                             << ControlCommand{ControlAction::Next, u"start"_s, 2, {}};
    QTest::newRow("previous") << command(u"previous"_s, u"start"_s, 1) << 0ll
                              << ControlCommand{ControlAction::Previous, u"start"_s, 1, {}};
    QTest::newRow("a message of 60 characters, 20 beyond 16 bits")
        << command(u"message"_s, u"valid"_s, -1, &sixty) << 0ll
        << ControlCommand{ControlAction::Message, u"valid"_s, -1, sixty};
    QTest::newRow("an empty message, which clears") << command(u"message"_s, u"over"_s, 0, &empty) << 0ll
                                                    << ControlCommand{ControlAction::Message, u"over"_s, 0, {}};
    QTest::newRow("ten seconds after its nonce") << command(u"toggle"_s, u"validStop"_s) << 10'000ll
                                                 << ControlCommand{ControlAction::Toggle, u"validStop"_s, -1, {}};
}

void tst_WebControl::commandsThatOpen()
{
    QFETCH(QByteArray, plaintext);
    QFETCH(qint64, afterMs);
    QFETCH(ControlCommand, expected);
    Session session;
    QVERIFY(session.session);
    const QByteArray body = session.sealed(plaintext);
    session.now += afterMs;
    const std::optional<ControlCommand> opened = session->open(body, "a");
    QVERIFY(opened);
    QCOMPARE(opened->action, expected.action);
    QCOMPARE(opened->seenState, expected.seenState);
    QCOMPARE(opened->seenTalk, expected.seenTalk);
    QCOMPARE(opened->text, expected.text);
}

// Whatever is wrong, the same: nothing. Where the box did not open, its
// nonce is still good for the command it was issued for.
void tst_WebControl::oneRefusalForEverythingElse_data()
{
    QTest::addColumn<Forge>("forge");
    QTest::addColumn<bool>("nonceStaysGood");

    const auto row = [](const char* name, bool staysGood, Forge forge) {
        QTest::newRow(name) << forge << staysGood;
    };
    // What the page would send, changed on the way.
    row("a byte of the box changed", true,
        [](Session&, const QByteArray& good) { return flipped(good, good.size() - 10); });
    row("the box cut short", true, [](Session&, const QByteArray& good) { return good.chopped(4); });
    row("a nonce one bit off", true, [](Session&, const QByteArray& good) {
        const QByteArray nonce = controlclient::fromBase64url(noncePart(good));
        return controlclient::base64url(flipped(nonce, 3)) + '.' + boxPart(good);
    });
    row("a nonce never issued", true, [](Session& s, const QByteArray&) {
        return seal(s.key, controlclient::base64url(QByteArray(24, 'n')), toggle);
    });
    row("sealed over another nonce that is outstanding", true, [](Session& s, const QByteArray& good) {
        return s->issueNonce("a") + '.' + boxPart(good);
    });
    row("a stale nonce", false, [](Session& s, const QByteArray& good) {
        s.now += s.limits.nonceMs + 1;
        return good;
    });
    row("a wrong key", true, [](Session&, const QByteArray& good) {
        return seal(QByteArray(32, 'k'), noncePart(good), toggle);
    });
    // Malformed bodies.
    row("empty", true, [](Session&, const QByteArray&) { return QByteArray(); });
    row("no dot", true, [](Session&, const QByteArray& good) { return noncePart(good) + boxPart(good); });
    row("two dots", true, [](Session&, const QByteArray& good) { return good + ".AAAA"; });
    row("the nonce with padding", true,
        [](Session&, const QByteArray& good) { return noncePart(good) + "=." + boxPart(good); });
    // 67 bytes of box: standard base64 pads them, base64url as written does not.
    row("the box in standard base64", true, [](Session& s, const QByteArray& good) {
        const QByteArray box = boxPart(seal(s.key, noncePart(good), toggle + ' '));
        return noncePart(good) + '.' + controlclient::fromBase64url(box).toBase64();
    });
    row("a space after it", true, [](Session&, const QByteArray& good) { return good + ' '; });
    row("a box no longer than its tag", true, [](Session&, const QByteArray& good) {
        return noncePart(good) + '.' + controlclient::base64url(QByteArray(16, 't'));
    });
    row("past 4 KiB", true, [](Session&, const QByteArray& good) { return good + QByteArray(4096, 'A'); });
    // Boxes that open, but hold no command: the key's holder sent them, so
    // the nonce is used up, and nothing else happens.
    const auto sealedPlaintext = [](const QByteArray& plaintext) {
        return Forge([plaintext](Session& s, const QByteArray& good) {
            return seal(s.key, noncePart(good), plaintext);
        });
    };
    using controlclient::command;
    const QString text = u"まとめてください"_s;
    const QString tooLong(61, u'あ');
    row("not JSON", false, sealedPlaintext("do toggle"));
    row("JSON cut short", false, sealedPlaintext(toggle.chopped(1)));
    row("JSON, but an array", false, sealedPlaintext("[\"toggle\"]"));
    row("an unknown command", false, sealedPlaintext(command(u"explode"_s)));
    row("show, which no page sends", false, sealedPlaintext(command(u"show"_s)));
    row("no state seen", false, sealedPlaintext(R"({"do":"toggle"})"));
    row("an unknown state", false, sealedPlaintext(command(u"toggle"_s, u"paused"_s)));
    row("a talk that is no whole number", false,
        sealedPlaintext(R"({"do":"next","seen":{"state":"start","talk":1.5}})"));
    row("a talk as text", false, sealedPlaintext(R"({"do":"next","seen":{"state":"start","talk":"1"}})"));
    row("a talk below -1", false, sealedPlaintext(command(u"next"_s, u"start"_s, -2)));
    row("a text with a toggle", false, sealedPlaintext(command(u"toggle"_s, u"start"_s, -1, &text)));
    row("a message without its text", false, sealedPlaintext(command(u"message"_s)));
    row("a text that is no text", false,
        sealedPlaintext(R"({"do":"message","seen":{"state":"start","talk":-1},"text":5})"));
    row("a text of 61 characters", false, sealedPlaintext(command(u"message"_s, u"start"_s, -1, &tooLong)));
    row("a field more", false,
        sealedPlaintext(R"({"do":"toggle","seen":{"state":"start","talk":-1},"bell1":"1:00"})"));
    row("a field more in what was seen", false,
        sealedPlaintext(R"({"do":"toggle","seen":{"state":"start","talk":-1,"x":1}})"));
}

void tst_WebControl::oneRefusalForEverythingElse()
{
    QFETCH(Forge, forge);
    QFETCH(bool, nonceStaysGood);
    Session session;
    QVERIFY(session.session);
    const QByteArray good = session.sealed(toggle);
    QVERIFY(!session->open(forge(session, good), "a"));
    QCOMPARE(session->open(good, "a").has_value(), nonceStaysGood);
}

// A command opens once: sent again, it is refused, and a fresh nonce is
// needed for the next.
void tst_WebControl::nonceUsedOnce()
{
    Session session;
    QVERIFY(session.session);
    const QByteArray body = session.sealed(toggle);
    QVERIFY(session->open(body, "a"));
    QVERIFY(!session->open(body, "a"));
    QVERIFY(!session->open(body, "b"));
    QVERIFY(session->open(session.sealed(toggle), "a"));
}

// At most 64 outstanding, the oldest going first, and at most 8 of one
// address, so that another's stays good however many one asks for.
void tst_WebControl::noncesOutstanding()
{
    Session session;
    QVERIFY(session.session);
    const QByteArray chair = session.sealed(toggle, "chair");
    QList<QByteArray> mine;
    for (int i = 0; i < 9; ++i)
        mine << session.sealed(toggle, "guesser");
    QVERIFY(!session->open(mine.takeFirst(), "guesser")); // its ninth pushed its first out
    for (const QByteArray& body : mine)
        QVERIFY(session->open(body, "guesser"));
    QVERIFY(session->open(chair, "chair"));

    // 64 from eight addresses, then one more: the oldest of all goes.
    QList<QByteArray> all;
    for (int i = 0; i < 64; ++i)
        all << session.sealed(toggle, QByteArray::number(i % 8));
    const QByteArray last = session.sealed(toggle, "ninth");
    QVERIFY(!session->open(all.takeFirst(), "0"));
    for (const QByteArray& body : all)
        QVERIFY(session->open(body, "x"));
    QVERIFY(session->open(last, "ninth"));
}

// Ten refusals from an address in a minute, and its commands are refused
// unopened, their nonces still good, until the minute is over; another
// address goes on as before, and commands that open count for nothing.
void tst_WebControl::refusalsPerAddress()
{
    Session session;
    QVERIFY(session.session);
    for (int i = 0; i < 30; ++i)
        QVERIFY(session->open(session.sealed(toggle, "chair"), "chair"));
    for (int i = 0; i < 9; ++i)
        QVERIFY(!session->open("junk", "guesser"));
    QVERIFY(session->open(session.sealed(toggle, "guesser"), "guesser"));
    QVERIFY(!session->open("junk", "guesser")); // the tenth
    const QByteArray good = session.sealed(toggle, "guesser");
    QVERIFY(!session->open(good, "guesser"));
    session.now += 5'000;
    QVERIFY(session->open(session.sealed(toggle, "chair"), "chair"));
    // The nonce was not used up: the same command opens from elsewhere.
    QVERIFY(session->open(good, "chair"));

    session.now += session.limits.refusalMs - 5'000 - 1;
    QVERIFY(!session->open(session.sealed(toggle, "guesser"), "guesser"));
    session.now += 1;
    QVERIFY(session->open(session.sealed(toggle, "guesser"), "guesser"));
}

// Ended, the key is gone: its bytes are zero, the address has none, no
// nonce is issued and nothing sealed before opens.
void tst_WebControl::endWipesTheKey()
{
    Session session;
    QVERIFY(session.session);
    const QByteArray body = session.sealed(toggle);
    const QByteArray nonce = session->issueNonce("a");
    session->end();
    QVERIFY(session->ended());
    QCOMPARE(session->fragment(), QByteArray());
    QCOMPARE(session->issueNonce("a"), QByteArray());
    QVERIFY(!session->open(body, "a"));
    QVERIFY(!session->open(seal(QByteArray(32, '\0'), nonce, toggle), "a"));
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
    QTest::newRow("a nonce") << post("{control}nonce", {}) << 200 << jsonType;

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
    QTest::newRow("GET of a nonce") << get("{control}nonce") << 404 << plain;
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
    if (type == jsonType)
        QCOMPARE(controlclient::fromBase64url(
                     QJsonDocument::fromJson(reply.body).object().value(u"nonce"_s).toString().toLatin1())
                     .size(),
                 24);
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
// of what only the control shows.
void tst_WebControl::controlStream()
{
    const std::unique_ptr<web::Server> server = serve();
    QVERIFY(server);
    const std::optional<web::ControlAddress> control = server->startControl();
    QVERIFY(control);
    Viewer viewer(server->port(), server->pagePath());
    Viewer controller(server->port(), control->path);
    QTRY_COMPARE(server->viewers(), 1);
    QTRY_COMPARE(server->controllers(), 1);
    QTRY_VERIFY(!controller.messages().isEmpty() && !viewer.messages().isEmpty());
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
                               {u"message"_s, u""_s}};
    QTRY_COMPARE(controller.messages().last(), expected);
    QTRY_COMPARE(viewer.messages().last(),
                 QJsonDocument::fromJson(web::viewMessage(running)).object());
    const qsizetype viewed = viewer.messages().size();

    // What only the chair's page shows changes nothing for a viewer.
    state.reset = true;
    server->publish(running, state);
    QTRY_COMPARE(controller.messages().last().value(u"offers"_s).toObject().value(u"reset"_s), QJsonValue(true));
    running.message = u"まとめてください"_s;
    server->publish(running, state);
    QTRY_COMPARE(controller.messages().last().value(u"message"_s).toString(), u"まとめてください"_s);
    QTRY_COMPARE(viewer.messages().last().value(u"message"_s).toString(), u"まとめてください"_s);
    QCOMPARE(viewer.messages().size(), viewed + 1);
    QCOMPARE(server->viewers(), 1);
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
    const QByteArray key = controlclient::fromBase64url(control->fragment);
    const quint16 port = server->port();
    const QByteArray path = control->path;
    const auto sent = [&](const QByteArray& plaintext) {
        const QByteArray body = seal(key, controlclient::nonce(port, path), plaintext);
        // On a thread of its own, while this one answers for the owner.
        Reply reply;
        std::thread client([&] { reply = controlclient::send(port, path, body); });
        const bool answered = QTest::qWaitFor([&] { return reply.status != 0; }, 5000);
        client.join();
        if (!answered)
            qWarning("a command was not answered within 5 s");
        return std::pair(reply, body);
    };

    QCOMPARE(sent(toggle).first.status, 404); // no owner yet
    Owner owner(*server, [](const ControlCommand& command) -> std::optional<QString> {
        if (command.seenState != u"start"_s)
            return u"時計の状態が変わっていたため、何もしませんでした"_s;
        return std::nullopt;
    });
    const auto [done, body] = sent(toggle);
    QCOMPARE(done.status, 200);
    QCOMPARE(done.header("Content-Type"), jsonType);
    QCOMPARE(done.body, R"({"done":true})");
    QCOMPARE(owner.commands.size(), 1);
    QCOMPARE(owner.commands.first(), (ControlCommand{ControlAction::Toggle, u"start"_s, -1, {}}));
    QCOMPARE(owner.sessions.first(), control->session);

    const Reply refused = sent(controlclient::command(u"toggle"_s, u"valid"_s)).first;
    QCOMPARE(refused.status, 200);
    QCOMPARE(QJsonDocument::fromJson(refused.body).object(),
             QJsonObject({{u"refused"_s, u"時計の状態が変わっていたため、何もしませんでした"_s}}));
    QCOMPARE(owner.commands.size(), 2);

    // The same bytes again: refused before the owner hears of them.
    Reply replayed;
    std::thread client([&] { replayed = controlclient::send(port, path, body); });
    client.join();
    QCOMPARE(replayed.status, 404);
    // Anything the server had put in the owner's queue was there before it answered.
    QCoreApplication::processEvents();
    QCOMPARE(owner.commands.size(), 2);

    owner.hold = true;
    Reply dropped;
    const QByteArray third = seal(key, controlclient::nonce(port, path), toggle);
    std::thread waiting([&] { dropped = controlclient::send(port, path, third, 10000); });
    QTRY_COMPARE(owner.held.size(), 1);
    owner.held.clear(); // the reply let go unanswered
    waiting.join();
    QCOMPARE(dropped.status, 404);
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
        seal(controlclient::fromBase64url(control->fragment), controlclient::nonce(server->port(), control->path),
             toggle);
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

// Many addresses send sealed-looking junk, over nonces they asked for and
// over made-up ones, as the clock is driven: no command reaches the owner,
// every tick reaches the viewer, and the chair's command opens afterwards.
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
            const QByteArray nonce = i % 2 ? controlclient::nonce(port, path, from.constData())
                                           : controlclient::base64url(randomBytes(24, random));
            const QByteArray box = controlclient::base64url(randomBytes(17 + int(random.bounded(300)), random));
            const Reply reply = controlclient::send(port, path, nonce + '.' + box, 3000, from.constData());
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

    const QByteArray chair = seal(controlclient::fromBase64url(control->fragment),
                                  controlclient::nonce(server->port(), control->path), toggle);
    Reply reply;
    std::thread client([&] { reply = controlclient::send(server->port(), control->path, chair); });
    QTRY_COMPARE(owner.commands.size(), 1);
    client.join();
    QCOMPARE(reply.body, R"({"done":true})");
}

QTEST_MAIN(tst_WebControl)
#include "tst_webcontrol.moc"
