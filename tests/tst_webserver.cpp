// The browser view's server in this process, on the loopback address: what
// every kind of request gets, the state its stream carries as the clock is
// driven, and each of its limits reached while the clock is driven on and
// its viewers are still served.
#include "brokenlibrary.h"
#include "clockfixture.h"
#include "japanese.h"
#include "language/language.h"
#include "remote/remote.h"
#include "web/browserview.h"
#include "web/server.h"
#include "webclient.h"

#include <QDeadlineTimer>
#include <QRandomGenerator>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/resource.h>

using namespace Qt::StringLiterals;
using web::Limits;
using web::Server;
using webclient::portAndPath;
using webclient::Reply;
using webclient::serverThreads;
using webclient::Viewer;

namespace {

desktop::ClockStatus clockAt(const QString& display, const QString& heading = u"講演残り時間"_s)
{
    desktop::ClockStatus status;
    status.state = u"valid"_s;
    status.display = display;
    status.talk = 600;
    status.heading = heading;
    return status;
}

// The view page's own words, as its stream gives them in each language.
const QJsonObject japaneseWords{{u"title"_s, u"ケルナ"_s},
                                {u"minutes"_s, u"分"_s},
                                {u"seconds"_s, u"秒"_s},
                                {u"waiting"_s, u"時計に接続しています…"_s},
                                {u"lost"_s, u"時計から応答がありません"_s},
                                {u"lostDetail"_s, u"いまの残り時間はわかりません。再接続しています…"_s},
                                {u"next"_s, u"次: "_s}};
const QJsonObject englishWords{{u"title"_s, u"Kelna"_s},
                               {u"minutes"_s, u"min"_s},
                               {u"seconds"_s, u"sec"_s},
                               {u"waiting"_s, u"Connecting to the clock…"_s},
                               {u"lost"_s, u"No answer from the clock"_s},
                               {u"lostDetail"_s, u"The time left is not known now. Reconnecting…"_s},
                               {u"next"_s, u"Next: "_s}};

std::unique_ptr<Server> serve(const Limits& limits = {})
{
    web::Failure why;
    std::unique_ptr<Server> server = Server::start(0, clockAt(u"10:00"_s), &why, limits);
    if (!server)
        qWarning("not serving: %s", qPrintable(why.english));
    return server;
}

QString lastDisplay(const Viewer& viewer)
{
    return viewer.messages().isEmpty() ? QString()
                                       : viewer.messages().last().value(u"display"_s).toString();
}

// Whether the viewer's last message comes to show display, within the
// bound for what must come.
bool comesToShow(const Viewer& viewer, const QString& display)
{
    return QTest::qWaitFor([&] { return lastDisplay(viewer) == display; }, waiting::readyMs);
}

using Drive = std::function<void(ClockFixture&)>;
// What floods the server while the clock is driven, on a thread of its own:
// it sets ready once under way, done once its share is sent (or it was told
// to stop), and counts any request that got the page, its stream or a
// change of protocol.
struct FloodState {
    std::atomic<bool> stop{false};
    std::atomic<bool> ready{false};
    std::atomic<bool> done{false};
    std::atomic<int> served{0};

    void tellToStop()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            stop = true;
        }
        m_stopped.notify_all();
    }
    // For a flood that holds its connections until the test has seen enough.
    void waitToBeStopped()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_stopped.wait(lock, [this] { return stop.load(); });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_stopped;
};
using Flood = std::function<void(quint16 port, const QByteArray& page, FloodState& state)>;

// A flood on a thread of its own, told to stop and waited for when it goes.
struct Flooding {
    FloodState& state;
    std::thread thread;
    ~Flooding()
    {
        state.tellToStop();
        if (thread.joinable())
            thread.join();
    }
};

// One host (127.0.0.1) that keeps as many connections as it can get, a
// thousand open or waiting, starts a request on each and never finishes it,
// and opens another for each one the server closes. started counts the
// requests begun, reopened the connections opened again.
void crowd(quint16 port, FloodState& state, std::atomic<int>& started, std::atomic<int>& reopened)
{
    constexpr int most = 1000;
    const sockaddr_in address = webclient::loopback(port);
    const auto open = [&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd >= 0)
            ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        return pollfd{fd, POLLOUT, 0};
    };
    std::vector<pollfd> sockets;
    for (int i = 0; i < most; ++i)
        sockets.push_back(open());
    // Bounded in time by the test, and in count here.
    while (!state.stop && reopened < 10'000'000) {
        ::poll(sockets.data(), sockets.size(), 50);
        for (pollfd& socket : sockets) {
            if (socket.fd < 0) {
                socket = open();
            } else if (socket.events == POLLOUT && socket.revents == POLLOUT) {
                ::send(socket.fd, "GET / HTTP/1.1\r\nHost: x\r\n", 26, MSG_NOSIGNAL | MSG_DONTWAIT);
                socket.events = POLLIN;
                ++started;
            } else if (socket.revents != 0) {
                // Closed by the server (or refused): another in its place.
                ::close(socket.fd);
                socket = open();
                ++reopened;
            }
        }
    }
    for (const pollfd& socket : sockets)
        if (socket.fd >= 0)
            ::close(socket.fd);
    state.done = true;
}

// The large digits after n ticks of the fixture's ten-minute talk.
QString remaining(int ticks)
{
    const int left = 600 - ticks;
    return u"%1:%2"_s.arg(left / 60).arg(left % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

Q_DECLARE_METATYPE(Drive)
Q_DECLARE_METATYPE(Flood)

class tst_WebServer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void requests_data();
    void requests();
    void keys_data();
    void keys();
    void everyStartHasItsOwnKey();
    void pageInTheSpeakersLanguage();
    void streamFollowsTheClock_data();
    void streamFollowsTheClock();
    void standingClockIsStillHeard();
    void newsGoesOutAtOnce();
    void connectionLimit();
    void connectionsPerAddress();
    void addressShares_data();
    void addressShares();
    void oneAddressCannotCrowdOutAnother();
    void requestTimeLimit_data();
    void requestTimeLimit();
    void stalledViewerIsDropped();
    void clockDrivenThroughFloods_data();
    void clockDrivenThroughFloods();
    void stoppingClosesEverything();
    void loopEndsOnAnError();
};

void tst_WebServer::initTestCase()
{
    // A thousand connections at once need a thousand descriptors.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 4096) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4096);
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
}

// Every request gets the page, a refusal that is the same for every wrong
// key and unknown path, or nothing; never anything that changes the clock,
// which the server cannot reach.
void tst_WebServer::requests_data()
{
    QTest::addColumn<QByteArray>("request"); // {page} stands for "/KEY/", {key} for the key
    QTest::addColumn<int>("status");         // 0: no answer
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<bool>("hasBody");

    using webclient::get;
    const QByteArray html = "text/html; charset=utf-8";
    const QByteArray plain = "text/plain; charset=utf-8";
    const auto row = [](const char* tag, const QByteArray& request, int status, const QByteArray& type,
                        bool hasBody = true) { QTest::newRow(tag) << request << status << type << hasBody; };
    row("the page", get("{page}"), 200, html);
    row("its script", get("{page}page.js"), 200, "text/javascript; charset=utf-8");
    row("the script it shares with the chair's page", get("{page}clock.js"), 200, "text/javascript; charset=utf-8");
    row("its style", get("{page}page.css"), 200, "text/css; charset=utf-8");
    row("the page's head alone", "HEAD {page} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 200, html,
        false);
    row("the page with a query", get("{page}?from=qr"), 200, html);
    row("the page over HTTP/1.0", "GET {page} HTTP/1.0\r\n\r\n", 200, html);
    row("the key without its slash", get("/{key}"), 308, plain, false);
    row("headers of 7 KiB", get("{page}", "X-Padding: " + QByteArray(7 * 1024, 'a') + "\r\n"), 200, html);

    // The one refusal.
    row("the root", get("/"), 404, plain);
    row("a wrong key", get("/AAAAAAAAAAAAAAAAAAAAAA/"), 404, plain);
    row("the key one character short", get("/{key-1}/"), 404, plain);
    row("the key and one more character", get("/{key}x/"), 404, plain);
    row("the key's last character changed", get("/{key~}/"), 404, plain);
    row("the key as a query", get("/?key={key}"), 404, plain);
    row("the key after another folder", get("/x/{key}/"), 404, plain);
    row("an unknown path under the key", get("{page}admin"), 404, plain);
    row("a folder above the page", get("{page}../"), 404, plain);
    row("the icon browsers ask for", get("/favicon.ico"), 404, plain);
    row("an absolute address", get("http://127.0.0.1{page}"), 404, plain);
    for (const char* method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS", "TRACE", "BREW"})
        QTest::addRow("%s to the page", method)
            << QByteArray(method) + " {page} HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
            << 404 << plain << true;
    row("POST to the stream", "POST {page}events HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 404, plain);
    row("a body announced and never sent",
        "POST {page} HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n", 404, plain);
    row("the stream's head alone", "HEAD {page}events HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 404,
        plain, false);

    // Too large.
    row("headers past 8 KiB", get("{page}", "X-Padding: " + QByteArray(8 * 1024, 'a') + "\r\n"), 431, plain);
    row("headers of 64 KiB", get("{page}", "X-Padding: " + QByteArray(64 * 1024, 'a') + "\r\n"), 431,
        QByteArray());
    row("a thousand headers", get("{page}", QByteArray("X-A: b\r\n").repeated(1000)), 431, QByteArray());
    row("an address of 20 KiB", get("{page}?" + QByteArray(20 * 1024, 'a')), 414, QByteArray());

    // Malformed: refused by libmicrohttpd before the key is looked at.
    row("a line of garbage", "GARBAGE\r\n\r\n", 0, QByteArray());
    row("no version", "GET {page}\r\n\r\n", 400, QByteArray());
    row("an unknown version", "GET {page} HTTP/9.9\r\nHost: x\r\n\r\n", 505, QByteArray());
    row("a header without a colon", get("{page}", "NoColonHere\r\n"), 400, QByteArray());
    row("HTTP/2's preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 505, QByteArray());
    row("a TLS greeting", QByteArray::fromHex("16030100c4010000c00303"), 0, QByteArray());
    row("nul bytes in the path", QByteArray("GET /\0\0\0 HTTP/1.1\r\nHost: x\r\n\r\n", 31), 404, plain);
}

void tst_WebServer::requests()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(QByteArray, type);
    QFETCH(bool, hasBody);

    Limits limits;
    limits.requestMs = 1000; // what never ends is closed soon
    const std::unique_ptr<Server> server = serve(limits);
    QVERIFY(server);
    const QByteArray key = server->pagePath().mid(1).chopped(1);
    QByteArray changed = key;
    changed.back() = changed.back() == 'A' ? 'B' : 'A';
    request.replace("{page}", server->pagePath())
        .replace("{key-1}", key.chopped(1))
        .replace("{key~}", changed)
        .replace("{key}", key);

    const Reply reply = webclient::exchange(server->port(), request);
    QCOMPARE(reply.status, status);
    if (status == 0)
        return;
    if (!type.isEmpty())
        QCOMPARE(reply.header("Content-Type"), type);
    QCOMPARE(!reply.body.isEmpty(), hasBody);
    // The server's own answers; the others are libmicrohttpd's, before any path is read.
    if (!type.isEmpty()) {
        QCOMPARE(reply.header("Cache-Control"), "no-store");
        QCOMPARE(reply.header("Referrer-Policy"), "no-referrer");
        QCOMPARE(reply.header("X-Content-Type-Options"), "nosniff");
        QCOMPARE(reply.header("Content-Security-Policy"),
                 "default-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
    }
    if (status == 308)
        QCOMPARE(reply.header("Location"), server->pagePath());
    // Every refusal is the refusal of the root, word for word.
    if (status == 404 && hasBody) {
        const Reply root = webclient::exchange(server->port(), webclient::get("/"));
        QCOMPARE(reply.body, root.body);
        if (request.startsWith("GET "))
            QCOMPARE(reply.withoutDate(), root.withoutDate());
    }
    if (status == 200 && hasBody && type == "text/html; charset=utf-8") {
        // Everything the page needs is its own: nothing from elsewhere.
        QVERIFY(reply.body.contains("src=\"page.js\""));
        QVERIFY(!reply.body.contains("http:") && !reply.body.contains("https:") && !reply.body.contains("//"));
    }
}

void tst_WebServer::keys_data()
{
    QTest::addColumn<QByteArray>("given");
    QTest::addColumn<bool>("same");
    const QByteArray key = "0123456789abcdefghijkl";
    QTest::newRow("the key") << key << true;
    QTest::newRow("its first byte changed") << QByteArray("x" + key.mid(1)) << false;
    QTest::newRow("its last byte changed") << QByteArray(key.chopped(1) + "x") << false;
    QTest::newRow("shorter") << key.chopped(1) << false;
    QTest::newRow("longer") << QByteArray(key + "m") << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("the key with a nul after it") << QByteArray(key + '\0') << false;
}

void tst_WebServer::keys()
{
    QFETCH(QByteArray, given);
    QFETCH(bool, same);
    QCOMPARE(web::sameKey(given.constData(), std::size_t(given.size()), "0123456789abcdefghijkl"), same);
}

// 128 bits each time, and the old key gets the refusal.
void tst_WebServer::everyStartHasItsOwnKey()
{
    QByteArray before;
    for (int i = 0; i < 3; ++i) {
        const std::unique_ptr<Server> server = serve();
        QVERIFY(server);
        const QByteArray key = server->pagePath().mid(1).chopped(1);
        QCOMPARE(key.size(), 22); // 16 bytes in base64url
        QCOMPARE(QByteArray::fromBase64(key, QByteArray::Base64UrlEncoding).size(), 16);
        QVERIFY(key != before);
        if (!before.isEmpty())
            QCOMPARE(webclient::exchange(server->port(), webclient::get('/' + before + '/')).status, 404);
        before = key;
    }
}

// The page comes in the language of the talk now, before its stream has
// said anything: an audience in English sees no Japanese while it waits
// for the clock. Every language's page has all its words.
void tst_WebServer::pageInTheSpeakersLanguage()
{
    ClockFixture clock;
    QString speaker = u"en"_s;
    desktop::ClockHooks::of(*clock).language = [&speaker] { return speaker; };
    web::BrowserView view(clock.form.get());
    QCOMPARE(view.start(0), std::nullopt);
    const auto [port, path] = portAndPath(view.address());
    const auto page = [port = port, path = path] {
        const Reply reply = webclient::exchange(port, webclient::get(path));
        return reply.status == 200 ? QString::fromUtf8(reply.body) : QString();
    };
    const QString english = page();
    QVERIFY(english.contains(u"<html lang=\"en\">"_s));
    QVERIFY(english.contains(u"<title>Kelna</title>"_s));
    QVERIFY(english.contains(u">Connecting to the clock…<"_s));
    QVERIFY(english.contains(u">min<"_s) && english.contains(u">sec<"_s));
    QVERIFY2(japanese::in(english).isEmpty(), qPrintable(japanese::in(english)));

    // The next talk is in Japanese: so is the page asked for from then on.
    speaker = u"ja"_s;
    emit clock->changed();
    const QString inJapanese = page();
    QVERIFY(inJapanese.contains(u"<html lang=\"ja\">"_s));
    QVERIFY(inJapanese.contains(u"<title>ケルナ</title>"_s));
    QVERIFY(inJapanese.contains(u">時計に接続しています…<"_s));
    QVERIFY(inJapanese.contains(u">分<"_s) && inJapanese.contains(u">秒<"_s));

    for (const QString& code : language::languages()) {
        const QByteArray each = web::viewPage(code);
        QVERIFY2(!each.contains("{{"), qPrintable(code));
        QVERIFY2(each.contains("<html lang=\"" + code.toUtf8() + "\">"), qPrintable(code));
    }
    QCOMPARE(web::viewPage(u"en"_s), english.toUtf8());
}

void tst_WebServer::streamFollowsTheClock_data()
{
    QTest::addColumn<Drive>("drive");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("heading");
    QTest::addColumn<QString>("colour");
    QTest::addColumn<int>("progress");
    QTest::addColumn<QString>("message"); // to the speaker; empty: none, and no field
    QTest::addColumn<QString>("language"); // the speaker's

    const auto start = [](int ticks) {
        return Drive([ticks](ClockFixture& c) {
            c.pressStart();
            c.ticks(ticks);
        });
    };
    QTest::newRow("before the start") << Drive([](ClockFixture&) {}) << u"start"_s << u"10:00"_s
                                      << u"講演残り時間"_s << u"white"_s << 100 << QString() << u"ja"_s;
    QTest::newRow("the start") << start(0) << u"valid"_s << u"10:00"_s << u"講演残り時間"_s << u"white"_s << 100
        << QString() << u"ja"_s;
    QTest::newRow("a tick") << start(1) << u"valid"_s << u"9:59"_s << u"講演残り時間"_s << u"white"_s << 99
        << QString() << u"ja"_s;
    QTest::newRow("the first bell") << start(300) << u"valid"_s << u"5:00"_s << u"講演残り時間"_s << u"green"_s
                                    << 50 << QString() << u"ja"_s;
    QTest::newRow("the second bell") << start(420) << u"valid"_s << u"3:00"_s << u"講演残り時間"_s
                                     << u"yellow"_s << 30 << QString() << u"ja"_s;
    QTest::newRow("the end") << start(600) << u"over"_s << u"0:00"_s << u"超過時間"_s << u"red"_s << 0
        << QString() << u"ja"_s;
    QTest::newRow("overtime") << start(605) << u"over"_s << u"0:05"_s << u"超過時間"_s << u"red"_s << 0
        << QString() << u"ja"_s;
    QTest::newRow("a pause") << Drive([](ClockFixture& c) {
        c.pressStart();
        c.ticks(10);
        c.pressStart();
    }) << u"validStop"_s << u"9:50"_s
                             << u"講演残り時間 - 中断中"_s << u"white"_s << 98 << QString() << u"ja"_s;
    QTest::newRow("a reset") << Drive([](ClockFixture& c) {
        c.pressStart();
        c.ticks(610);
        c.pressStart();
        ClockFixture::click(c->Button2);
    }) << u"start"_s << u"10:00"_s
                             << u"講演時間"_s << u"white"_s << 0
                             << QString() << u"ja"_s; // the bar stays empty, as on the window
    const auto say = [](const QString& text) {
        return [text](ClockFixture& c) { QCOMPARE(desktop::ClockRemote(*c).setMessage(text), std::nullopt); };
    };
    QTest::newRow("a message") << Drive([say](ClockFixture& c) {
        c.pressStart();
        say(u"<b>まとめて</b>\nください"_s)(c);
    }) << u"valid"_s << u"10:00"_s
                               << u"講演残り時間"_s << u"white"_s << 100 << u"<b>まとめて</b> ください"_s << u"ja"_s;
    QTest::newRow("a message cleared") << Drive([say](ClockFixture& c) {
        say(u"時間です"_s)(c);
        say(QString())(c);
    }) << u"start"_s << u"10:00"_s
                                       << u"講演残り時間"_s << u"white"_s << 100 << QString() << u"ja"_s;
    QTest::newRow("a message, then a reset") << Drive([say](ClockFixture& c) {
        c.pressStart();
        c.ticks(1);
        say(u"あと1分です"_s)(c);
        ClockFixture::click(c->Button2);
    }) << u"start"_s << u"10:00"_s
                                             << u"講演時間"_s << u"white"_s << 99 << QString() << u"ja"_s;

    // A talk in English: the heading and a fixed message as its speaker
    // reads them, the chair's own words as they were typed.
    const auto inEnglish = [](const Drive& drive) {
        return Drive([drive](ClockFixture& c) {
            desktop::ClockHooks::of(*c).language = [] { return u"en"_s; };
            emit c->changed(); // as the programme's step to the talk does
            drive(c);
        });
    };
    QTest::newRow("in English, before the start") << inEnglish([](ClockFixture&) {}) << u"start"_s << u"10:00"_s
                                                  << u"Time left"_s << u"white"_s << 100 << QString() << u"en"_s;
    QTest::newRow("in English, a pause") << inEnglish([](ClockFixture& c) {
        c.pressStart();
        c.ticks(10);
        c.pressStart();
    }) << u"validStop"_s << u"9:50"_s << u"Time left - paused"_s << u"white"_s << 98 << QString() << u"en"_s;
    QTest::newRow("in English, overtime") << inEnglish(start(605)) << u"over"_s << u"0:05"_s << u"Overtime"_s
                                          << u"red"_s << 0 << QString() << u"en"_s;
    QTest::newRow("in English, a fixed message") << inEnglish([say](ClockFixture& c) {
        c.pressStart();
        say(u"まとめてください"_s)(c);
    }) << u"valid"_s << u"10:00"_s << u"Time left"_s << u"white"_s << 100 << u"Please wrap up"_s << u"en"_s;
    QTest::newRow("in English, the chair's own words") << inEnglish([say](ClockFixture& c) {
        c.pressStart();
        say(u"<b>まとめて</b>\nください"_s)(c);
    }) << u"valid"_s << u"10:00"_s << u"Time left"_s << u"white"_s << 100 << u"<b>まとめて</b> ください"_s << u"en"_s;
}

// A viewer that came before the talk follows it to each of these points,
// and one that comes then is given the same at once.
void tst_WebServer::streamFollowsTheClock()
{
    QFETCH(Drive, drive);
    QFETCH(QString, state);
    QFETCH(QString, display);
    QFETCH(QString, heading);
    QFETCH(QString, colour);
    QFETCH(int, progress);
    QFETCH(QString, message);
    QFETCH(QString, language);

    ClockFixture clock;
    web::BrowserView view(clock.form.get());
    QCOMPARE(view.start(0), std::nullopt);
    const auto [port, page] = portAndPath(view.address());
    Viewer early(port, page);
    KELNA_WAIT_COMPARE(early.messages().size(), 1, u"the early viewer's first message"_s);
    drive(clock);

    Viewer late(port, page);
    QJsonObject expected{{u"state"_s, state},   {u"display"_s, display},   {u"heading"_s, heading},
                         {u"colour"_s, colour}, {u"progress"_s, progress}};
    if (!message.isEmpty())
        expected.insert(u"message"_s, message);
    expected.insert(u"language"_s, language);
    expected.insert(u"words"_s, language == u"en" ? englishWords : japaneseWords);
    KELNA_WAIT_COMPARE(late.messages().value(0), expected, u"the late viewer's first message"_s);
    KELNA_WAIT_COMPARE(early.messages().last(), expected, u"the early viewer's news"_s);
    QCOMPARE(early.head().split('\n').value(0).trimmed(), "HTTP/1.1 200 OK");
    QVERIFY(early.head().contains("Content-Type: text/event-stream"));
    QVERIFY(early.head().contains("Cache-Control: no-store"));
    QCOMPARE(view.viewers(), 2);
}

// While nothing changes the viewers keep hearing the state, so that a
// page can tell a standing clock from a lost one.
void tst_WebServer::standingClockIsStillHeard()
{
    Limits limits;
    limits.heartbeatMs = 100;
    const std::unique_ptr<Server> server = serve(limits);
    QVERIFY(server);
    Viewer viewer(server->port(), server->pagePath());
    KELNA_WAIT_FOR(viewer.messages().size() >= 4, u"four heartbeats"_s);
    for (const QJsonObject& message : viewer.messages())
        QCOMPARE(message.value(u"display"_s).toString(), u"10:00"_s);
    server->publish(clockAt(u"9:59"_s));
    QVERIFY(comesToShow(viewer, u"9:59"_s));
}

// News goes out at once, not at the next heartbeat: with a heartbeat of a
// minute, each change reaches the viewer well before one could be due.
void tst_WebServer::newsGoesOutAtOnce()
{
    Limits limits;
    limits.heartbeatMs = 60'000;
    limits.stalledSeconds = 600; // a quiet stream is not closed meanwhile
    const std::unique_ptr<Server> server = serve(limits);
    QVERIFY(server);
    Viewer viewer(server->port(), server->pagePath());
    KELNA_WAIT_COMPARE(viewer.messages().size(), 1, u"the viewer's first message"_s);
    for (const QString& display : {u"9:59"_s, u"9:58"_s, u"9:57"_s}) {
        server->publish(clockAt(display));
        QVERIFY2(QTest::qWaitFor([&] { return lastDisplay(viewer) == display; }, 20'000),
                 qPrintable(u"%1 not heard within 20 s of its change; last %2"_s.arg(display,
                                                                                      lastDisplay(viewer))));
    }
    QCOMPARE(viewer.messages().size(), 4); // and nothing else meanwhile
}

// 256 connections at once, viewers included, from hosts that each keep to
// their share: one more waits unanswered, the viewers keep their stream, and
// once some go the one waiting is served.
void tst_WebServer::connectionLimit()
{
    const std::unique_ptr<Server> server = serve();
    QVERIFY(server);
    Viewer viewer(server->port(), server->pagePath());
    KELNA_WAIT_COMPARE(server->viewers(), 1, u"the viewer counted"_s);
    const Limits limits;
    std::vector<int> idle;
    for (unsigned i = 1; i < limits.connections; ++i) {
        // Eight more hosts, 127.0.0.2 to 127.0.0.9, none past its share.
        const QByteArray from = "127.0.0." + QByteArray::number(2 + i / limits.perAddress);
        const int fd = webclient::connectTo(server->port(), from.constData());
        QVERIFY2(fd >= 0, from.constData());
        idle.push_back(fd);
    }
    const int beyond = webclient::connectTo(server->port(), "127.0.1.1");
    QVERIFY(beyond >= 0);
    QVERIFY(webclient::sendAll(beyond, webclient::get(server->pagePath())));
    QCOMPARE(webclient::readUntilClosed(beyond, 500), QByteArray());

    server->publish(clockAt(u"9:59"_s));
    QVERIFY(comesToShow(viewer, u"9:59"_s));
    for (const int fd : idle)
        ::close(fd);
    const Reply waited = webclient::parse(webclient::readUntilClosed(beyond, waiting::readyMs));
    ::close(beyond);
    QCOMPARE(waited.status, 200);
    QCOMPARE(server->viewers(), 1);
}

// A host that has its share of connections: one more from it is closed at
// once, not kept waiting, while another host is served; once one of its
// own goes, it is served again.
void tst_WebServer::connectionsPerAddress()
{
    Limits limits;
    // Nothing here is closed for being slow, only for being one too many.
    limits.requestMs = 120'000;
    limits.stalledSeconds = 120;
    const std::unique_ptr<Server> server = serve(limits);
    QVERIFY(server);
    std::vector<int> held;
    for (unsigned i = 0; i < limits.perAddress; ++i) {
        const int fd = webclient::connectTo(server->port(), "127.0.0.2");
        QVERIFY(fd >= 0);
        QVERIFY(webclient::sendAll(fd, "GET / HTTP/1.1\r\nHost: x\r\n"));
        held.push_back(fd);
    }
    // Taken after those, as the port's queue is first come, first served.
    const int oneTooMany = webclient::connectTo(server->port(), "127.0.0.2");
    QVERIFY(oneTooMany >= 0);
    bool closed = false;
    const QByteArray answer = webclient::readUntilClosed(oneTooMany, 5000, &closed);
    ::close(oneTooMany);
    QVERIFY2(closed, "the connection beyond the host's share is still open after 5 s");
    QCOMPARE(answer, QByteArray());
    const QByteArray page = webclient::get(server->pagePath());
    QCOMPARE(webclient::exchange(server->port(), page, waiting::readyMs, "127.0.0.3").status, 200);
    for (const int fd : held)
        QVERIFY2(webclient::readUntilClosed(fd, 0).isEmpty(), "a connection within the share was closed");

    ::close(held.back());
    held.pop_back();
    KELNA_WAIT_COMPARE(webclient::exchange(server->port(), page, waiting::readyMs, "127.0.0.2").status, 200,
                       u"the host served again once one of its own went"_s);
    for (const int fd : held)
        ::close(fd);
}

// What counts toward one share: an IPv4 address, whether it comes as one
// or as IPv6 maps it; an IPv6 address's /64, which one device may fill
// with as many addresses as it likes; and every link-local address.
void tst_WebServer::addressShares_data()
{
    QTest::addColumn<QString>("one");
    QTest::addColumn<QString>("other");
    QTest::addColumn<bool>("same");

    QTest::newRow("IPv4: two hosts") << u"192.168.1.20"_s << u"192.168.1.21"_s << false;
    QTest::newRow("IPv4: the same host") << u"192.168.1.20"_s << u"192.168.1.20"_s << true;
    QTest::newRow("IPv4 and the same mapped into IPv6") << u"10.0.0.7"_s << u"::ffff:10.0.0.7"_s << true;
    QTest::newRow("IPv4 and another mapped into IPv6") << u"10.0.0.7"_s << u"::ffff:10.0.0.8"_s << false;
    QTest::newRow("IPv6: two addresses in one /64")
        << u"2001:db8:1:2:1111:2222:3333:4444"_s << u"2001:db8:1:2:ffff:eeee:dddd:1"_s << true;
    QTest::newRow("IPv6: two /64s of one /48") << u"2001:db8:1:2::1"_s << u"2001:db8:1:3::1"_s << false;
    QTest::newRow("link-local: two devices alike") << u"fe80::1"_s << u"fe80::abcd:ef01:2345:6789"_s << true;
    QTest::newRow("link-local: across the whole fe80::/10") << u"fe80::1"_s << u"febf:1:2:3::4"_s << true;
    QTest::newRow("link-local and a global address") << u"fe80::1"_s << u"2001:db8::1"_s << false;
    QTest::newRow("IPv4 and IPv6 that end alike") << u"0.0.0.1"_s << u"::1"_s << false;
}

void tst_WebServer::addressShares()
{
    QFETCH(QString, one);
    QFETCH(QString, other);
    QFETCH(bool, same);
    const auto share = [](const QString& text) {
        sockaddr_storage address{};
        if (::inet_pton(AF_INET, text.toLatin1().constData(), &reinterpret_cast<sockaddr_in*>(&address)->sin_addr) == 1)
            address.ss_family = AF_INET;
        else if (::inet_pton(AF_INET6, text.toLatin1().constData(),
                             &reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr) == 1)
            address.ss_family = AF_INET6;
        return web::addressShare(reinterpret_cast<const sockaddr*>(&address));
    };
    QVERIFY(!share(one).isEmpty() && !share(other).isEmpty());
    QCOMPARE(share(one) == share(other), same);
}

// One host keeps every connection it can get, reopening each that is
// closed; a viewer at another address still opens the page, and follows
// the clock on its stream.
void tst_WebServer::oneAddressCannotCrowdOutAnother()
{
    ClockFixture clock;
    web::BrowserView view(clock.form.get());
    QCOMPARE(view.start(0), std::nullopt);
    const auto [port, page] = portAndPath(view.address());
    FloodState state;
    std::atomic<int> started{0}, reopened{0};
    Flooding flooding{state, std::thread([&, port = port] { crowd(port, state, started, reopened); })};
    // Under way once it has had more connections than the server has places.
    KELNA_WAIT_FOR(started > int(Limits{}.connections), u"the crowd getting going"_s);

    clock.pressStart();
    for (int i = 0; i < 4; ++i) {
        const Reply reply = webclient::exchange(port, webclient::get(page), 5000, "127.0.0.2");
        QVERIFY2(reply.status == 200,
                 qPrintable(u"page request %1 of 4 not answered within 5 s (%2)"_s.arg(i + 1).arg(reply.status)));
    }
    Viewer viewer(port, page, u"127.0.0.2"_s);
    for (int ticks = 1; ticks <= 5; ++ticks) {
        clock.ticks(1);
        QVERIFY2(comesToShow(viewer, remaining(ticks)),
                 qPrintable(u"tick %1 not seen; last %2"_s.arg(ticks).arg(lastDisplay(viewer))));
    }
    QCOMPARE(view.viewers(), 1);
    const int during = started;
    KELNA_WAIT_FOR(started > during, u"the crowd going on to the end"_s);
}

void tst_WebServer::requestTimeLimit_data()
{
    QTest::addColumn<QByteArray>("first");    // sent at once
    QTest::addColumn<QByteArray>("drip");     // then a byte of this every 50 ms
    QTest::addColumn<int>("status");          // what came back before the close
    QTest::newRow("a client that sends nothing") << QByteArray() << QByteArray() << 0;
    QTest::newRow("a request that never ends, a byte at a time")
        << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n") << QByteArray("X-Drip: abcdefghijklmnopqrstuvwxyz") << 0;
    QTest::newRow("a connection kept open after its answer")
        << QByteArray("GET {page} HTTP/1.1\r\nHost: x\r\n\r\n") << QByteArray() << 200;
}

// The request must be whole within the time, however busily it is sent.
void tst_WebServer::requestTimeLimit()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, drip);
    QFETCH(int, status);

    Limits limits;
    limits.requestMs = 400;
    const std::unique_ptr<Server> server = serve(limits);
    QVERIFY(server);
    const int fd = webclient::connectTo(server->port());
    QVERIFY(fd >= 0);
    QVERIFY(webclient::sendAll(fd, first.replace("{page}", server->pagePath())));
    QByteArray received;
    bool closed = false;
    const QDeadlineTimer deadline(5000);
    for (int i = 0; !closed && !deadline.hasExpired(); ++i) {
        if (!drip.isEmpty())
            webclient::sendAll(fd, drip.mid(i % drip.size(), 1));
        received += webclient::readUntilClosed(fd, 50, &closed);
    }
    ::close(fd);
    QVERIFY2(closed, "the connection is still open");
    QCOMPARE(webclient::parse(received).status, status);
}

// A viewer that takes nothing is dropped, with no more than its socket's
// buffers ever waiting for it; the one that reads gets every change.
void tst_WebServer::stalledViewerIsDropped()
{
    Limits limits;
    limits.stalledSeconds = 1;
    const std::unique_ptr<Server> server = serve(limits);
    QVERIFY(server);
    Viewer reader(server->port(), server->pagePath());
    KELNA_WAIT_COMPARE(server->viewers(), 1, u"the reader counted"_s);

    const int stalled = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    ::setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const sockaddr_in address = webclient::loopback(server->port());
    QCOMPARE(::connect(stalled, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    QVERIFY(webclient::sendAll(stalled, "GET " + server->pagePath() + "events HTTP/1.1\r\nHost: x\r\n\r\n"));
    KELNA_WAIT_COMPARE(server->viewers(), 2, u"the stalled viewer counted"_s);

    // Each message about a kilobyte; 300 of them, each seen by the reader.
    const QString longHeading(300, u'講');
    qint64 published = 0;
    for (int i = 0; i < 300; ++i) {
        const desktop::ClockStatus status = clockAt(u"%1:00"_s.arg(i), longHeading);
        server->publish(status);
        published += web::viewMessage(status).size();
        QVERIFY(comesToShow(reader, status.display));
    }
    KELNA_WAIT_COMPARE(server->viewers(), 1, u"the stalled viewer dropped"_s);
    bool closed = false;
    const QByteArray waited = webclient::readUntilClosed(stalled, waiting::readyMs, &closed);
    ::close(stalled);
    QVERIFY(closed);
    QVERIFY2(waited.size() < 96 * 1024, qPrintable(u"%1 bytes waited"_s.arg(waited.size())));
    QVERIFY(published > 3 * waited.size());
    QCOMPARE(reader.messages().size(), 301);
}

void tst_WebServer::clockDrivenThroughFloods_data()
{
    QTest::addColumn<Flood>("flood");
    using webclient::connectTo;
    using webclient::sendAll;

    // Requests one after the other: each sent whole, the sending side shut,
    // and whatever comes back read to its end.
    const auto requests = [](std::function<QByteArray(int)> request, int count) {
        return Flood([=](quint16 port, const QByteArray& page, FloodState& state) {
            state.ready = true;
            for (int i = 0; i < count && !state.stop; ++i) {
                const int fd = connectTo(port);
                if (fd < 0)
                    continue;
                QByteArray bytes = request(i);
                sendAll(fd, bytes.replace("{page}", page));
                ::shutdown(fd, SHUT_WR);
                state.served += webclient::parse(webclient::readUntilClosed(fd, 300)).status == 200;
                ::close(fd);
            }
            state.done = true;
        });
    };
    QTest::newRow("10,000 requests with a wrong key")
        << requests([](int i) { return webclient::get("/wrong" + QByteArray::number(i) + "/"); }, 10000);
    QTest::newRow("oversized headers")
        << requests([](int) { return webclient::get("{page}", "X-Big: " + QByteArray(60000, 'x') + "\r\n"); },
                    500);
    QTest::newRow("malformed requests") << requests(
        [](int i) {
            QRandomGenerator random{quint32(i)};
            QByteArray bytes(1 + int(random.bounded(2000)), Qt::Uninitialized);
            for (char& byte : bytes)
                byte = char(random.bounded(256));
            return i % 2 ? bytes : "GET /" + bytes + " HTTP/1.1\r\n" + bytes + "\r\n\r\n";
        },
        2000);
    // Made without waiting for the server to take them, as many as it will
    // take and more, each with the start of a request, then held.
    QTest::newRow("1,000 connections that never finish their request")
        << Flood([](quint16 port, const QByteArray&, FloodState& state) {
               std::vector<int> open;
               const sockaddr_in address = webclient::loopback(port);
               for (int i = 0; i < 1000; ++i) {
                   const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                   if (fd < 0)
                       break;
                   ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
                   open.push_back(fd);
               }
               // The start of a request on each as soon as it is connected;
               // those the port's queue has no room for are left connecting.
               std::vector<pollfd> connecting;
               for (const int fd : open)
                   connecting.push_back({fd, POLLOUT, 0});
               const QDeadlineTimer deadline(1000);
               while (!connecting.empty()
                      && ::poll(connecting.data(), connecting.size(), int(deadline.remainingTime())) > 0) {
                   for (const pollfd& socket : connecting)
                       if (socket.revents & POLLOUT)
                           ::send(socket.fd, "GET / HTTP/1.1\r\nHost: x\r\n", 26, MSG_NOSIGNAL | MSG_DONTWAIT);
                   connecting.erase(std::remove_if(connecting.begin(), connecting.end(),
                                                   [](const pollfd& socket) { return socket.revents != 0; }),
                                    connecting.end());
               }
               state.ready = true;
               state.done = true;
               state.waitToBeStopped();
               for (const int fd : open)
                   ::close(fd);
           });
    // A viewer that talks back on its stream, as a WebSocket's client would:
    // it is not switched to WebSocket, and what it sends changes nothing.
    QTest::newRow("frames from a viewer on its stream") << Flood([](quint16 port, const QByteArray& page,
                                                                     FloodState& state) {
        const int fd = connectTo(port);
        sendAll(fd, "GET " + page
                        + "events HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        const Reply reply = webclient::parse(webclient::readUntilClosed(fd, 300));
        state.served += reply.status == 101;
        state.ready = true;
        // Masked binary frames of 1 KiB, up to 4 MiB of them while they are taken.
        const QByteArray frame = QByteArray::fromHex("82fe0400") + "mask" + QByteArray(1024, 'f');
        timeval limit{0, 200'000};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        for (int i = 0; i < 4096 && !state.stop; ++i)
            if (::send(fd, frame.constData(), std::size_t(frame.size()), MSG_NOSIGNAL) <= 0)
                break;
        state.done = true;
        state.waitToBeStopped();
        ::close(fd);
    });
}

// Whatever arrives, the clock is driven on, and every tick reaches the
// viewer that was watching before it all began.
void tst_WebServer::clockDrivenThroughFloods()
{
    QFETCH(Flood, flood);

    ClockFixture clock;
    web::BrowserView view(clock.form.get());
    QCOMPARE(view.start(0), std::nullopt);
    const auto [port, page] = portAndPath(view.address());
    Viewer viewer(port, page);
    KELNA_WAIT_COMPARE(viewer.messages().size(), 1, u"the viewer's first message"_s);
    clock.pressStart();

    FloodState state;
    Flooding flooding{state, std::thread([&, port = port, page = page] { flood(port, page, state); })};
    KELNA_WAIT_FOR(state.ready.load(), u"the flood getting under way"_s);
    // A tick at a time, each seen by the viewer, for as long as the flood lasts.
    int ticks = 0;
    while (ticks < 5 || (!state.done && ticks < 590)) {
        clock.ticks(1);
        ++ticks;
        QVERIFY2(comesToShow(viewer, remaining(ticks)), qPrintable(lastDisplay(viewer)));
    }
    KELNA_WAIT_FOR(state.done.load(), u"the flood's end"_s);
    state.tellToStop();
    flooding.thread.join();

    QCOMPARE(state.served.load(), 0);
    KELNA_WAIT_COMPARE(view.viewers(), 1, u"the flood's connections let go"_s);
    KELNA_WAIT_COMPARE(webclient::exchange(port, webclient::get(page)).status, 200,
                       u"the page served again"_s);
    clock.ticks(1);
    QVERIFY(comesToShow(viewer, remaining(ticks + 1)));
}

// Stopped, the server leaves nothing: no stream, no port, no thread; and
// before it started there was none.
void tst_WebServer::stoppingClosesEverything()
{
    ClockFixture clock;
    web::BrowserView view(clock.form.get());
    QCOMPARE(serverThreads(), 0);
    QCOMPARE(view.start(0), std::nullopt);
    QCOMPARE(serverThreads(), 1);
    const auto [port, page] = portAndPath(view.address());
    Viewer viewer(port, page);
    KELNA_WAIT_COMPARE(view.viewers(), 1, u"the viewer counted"_s);

    view.stop();
    KELNA_WAIT_COMPARE(viewer.socket().state(), QAbstractSocket::UnconnectedState, u"the viewer let go"_s);
    QCOMPARE(webclient::connectTo(port), -1);
    QCOMPARE(serverThreads(), 0);
    QCOMPARE(view.address(), QString());
}

// A server whose loop fails ends by itself while its streams wait for news:
// it says so once (at once to one who asks only afterwards), lets every
// viewer go, closes its port and ends its thread, and is then let go as any
// other without aborting the program.
void tst_WebServer::loopEndsOnAnError()
{
    QVERIFY(brokenlibrary::library());
    Limits limits;
    limits.heartbeatMs = 60'000; // every stream waits, suspended, when the loop fails
    web::Failure why;
    std::unique_ptr<Server> server =
        Server::start(0, clockAt(u"10:00"_s), &why, limits, brokenlibrary::library());
    QVERIFY2(server, qPrintable(why.english));
    const quint16 port = server->port();
    Viewer first(port, server->pagePath());
    Viewer second(port, server->pagePath());
    KELNA_WAIT_COMPARE(server->viewers(), 2, u"both viewers counted"_s);
    KELNA_WAIT_FOR(first.messages().size() == 1 && second.messages().size() == 1,
                   u"both viewers' first messages"_s);

    std::atomic<int> told{0};
    web::Failure said;
    server->onEnded([&](const web::Failure& failure) {
        said = failure;
        ++told;
    });
    struct Mend {
        ~Mend() { brokenlibrary::failing = false; }
    } mend;
    brokenlibrary::failing = true;
    // Woken by a connection, not by news: no stream has anything to send.
    ::close(webclient::connectTo(port));
    KELNA_WAIT_COMPARE(told.load(), 1, u"the server's end told"_s);
    QVERIFY(!said.english.isEmpty());
    QVERIFY2(said.japanese.contains(u"エラー"_s), qPrintable(said.japanese));
    KELNA_WAIT_COMPARE(first.socket().state(), QAbstractSocket::UnconnectedState,
                       u"the first viewer let go"_s);
    KELNA_WAIT_COMPARE(second.socket().state(), QAbstractSocket::UnconnectedState,
                       u"the second viewer let go"_s);
    QCOMPARE(webclient::connectTo(port), -1);
    KELNA_WAIT_COMPARE(serverThreads(), 0, u"the server's thread's end"_s);

    std::atomic<int> toldLate{0};
    server->onEnded([&](const web::Failure&) { ++toldLate; });
    QCOMPARE(toldLate.load(), 1);
    server.reset();
    QCOMPARE(told.load(), 1);
}

QTEST_MAIN(tst_WebServer)
#include "tst_webserver.moc"
