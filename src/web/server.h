#pragma once
// The browser view's server: one page, its script and style, and a stream
// of the clock's state, all under a key that is drawn afresh each time
// serving starts. Nothing it receives reaches the clock: the window's thread
// hands it a copy of the state after each change (publish), and the server
// only ever reads those copies, on a thread of its own that never touches
// the window.
//
// HTTP itself is libmicrohttpd's, run from that thread's own poll loop. A
// viewer's stream is pulled, not queued: whenever its socket can take more,
// it is given the newest state, so nothing piles up for a slow viewer, and
// one that takes nothing for a while is dropped.
//
// While the chair's control is switched on, a second path (its own random
// id) serves the control page, its stream, nonces and sealed commands
// (control.h). A command that opens is handed to the owner, which answers
// it; until then its connection waits, suspended. Switched off, that path
// gets the refusal again, as any unknown one does.
#include "control.h"
#include "remote/busformat.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

struct sockaddr;

namespace web {

// What the server allows any one client; the README lists them.
struct Limits {
    // Connections at once, viewers included. Any more wait unanswered in
    // the system's queue of the port, which holds this many more; beyond
    // that the system does not take them. The queue is large enough for all
    // that one host keeping a thousand connections under way can have in it
    // (see perAddress): with 64, such a host kept it full, and another's
    // connection was dropped and came a second later, at the system's retry.
    unsigned connections = 256;
    int waiting = 1024;
    // Connections at once from any one address, counted as networks hand
    // them out (addressShare). A browser opens at most six to a server, so
    // this leaves room for a few tabs, or a few phones behind one router;
    // and one host that takes all it can (a script, an app that keeps
    // retrying) leaves seven eighths of the places to the others. Since no
    // one address can fill the server, the server never stops taking
    // connections from the port's queue because of one: each connection
    // beyond this is taken and closed at once, so that the queue keeps
    // moving for everyone else.
    unsigned perAddress = 32;
    // The request line and headers together; larger ones are refused (431).
    std::size_t requestBytes = 8 * 1024;
    // libmicrohttpd's memory per connection, which holds the request as it
    // comes: one that overflows it is refused (431, 414) or closed unread.
    std::size_t connectionMemory = 16 * 1024;
    // From connecting, or from the end of the previous answer, to a whole
    // request line and headers.
    int requestMs = 10'000;
    // A connection on which nothing moves for this long is closed: a viewer
    // that takes nothing from its stream, a client that sends nothing.
    unsigned stalledSeconds = 10;
    // The socket's send buffer, fixed so that the system does not grow it:
    // what may wait for a viewer beyond the one message in the program.
    int sendBufferBytes = 8 * 1024;
    // A viewer hears the state at least this often, even while the clock stands.
    int heartbeatMs = 1500;
    // What is sent on a connection and not acknowledged for this long means
    // that its peer has gone (a phone asleep or off the Wi-Fi): the system
    // closes the connection (TCP_USER_TIMEOUT). Since a viewer is sent its
    // heartbeat, it is let go within this and two heartbeats of its going.
    unsigned goneMs = 10'000;
    // The chair's control, while it is switched on.
    ControlLimits control;
};

// Why serving cannot start, or ended by itself: in English for the standard
// error and the bus, in Japanese for the window.
struct Failure {
    QString english;
    QString japanese;
};

struct Microhttpd;

// The messages of the stream: the state as JSON, with the fields the page
// shows (and those it shows only while the clock has them: title, next and
// the message to the speaker), in the speaker's language (empty: ja): the
// heading and a fixed message in it, "language", and "words", the page's
// own words in it by the names index.html gives them.
QByteArray viewMessage(const desktop::ClockStatus& status, const QString& language = QString());
// The view's page in a language: index.html with its words.
QByteArray viewPage(const QString& language);
// The chair's page: control.html with the fixed messages' buttons.
QByteArray controlPage();

// What the chair's page needs beside the clock's state: the buttons the
// main window would offer now and where the programme stands. The view's
// stream carries neither.
struct ControlState {
    QString toggle;        // Button1's caption (スタート, 停止, 再開); empty: not offered
    bool reset = false;    // リセット, where a click could reach it
    bool next = false;     // 次の講演 and 前の講演: while the clock shows スタート with a programme
    bool previous = false;
    int talk = -1;         // the programme's talk set up or under way (from 0); -1 without one

    friend bool operator==(const ControlState& a, const ControlState& b)
    {
        return a.toggle == b.toggle && a.reset == b.reset && a.next == b.next && a.previous == b.previous
               && a.talk == b.talk;
    }
};

// The messages of the control's stream: the view's fields (in Japanese),
// and "offers" {"toggle": caption (absent when not offered), "reset", "next",
// "previous"}, "talk", "message", the token that commands are sealed over,
// with a planned start "behind" (seconds) and "behindWords" (「3分20秒遅れ」),
// and "speakerReads", each fixed message as the speaker reads it, in the
// speaker's language.
QByteArray controlMessage(const desktop::ClockStatus& status, const ControlState& control, const QByteArray& token,
                          const QString& language = QString());

// Where a control session that was switched on answers.
struct ControlAddress {
    QByteArray path;     // "/" + its path id + "/"
    QByteArray fragment; // its key, for after the '#' of the address
    quint64 session = 0; // which session: each switching on has its own number
};

// The answer to a command, from any thread, once: nothing when it was done,
// else why not, in Japanese, for the page to say. A command whose every
// copy of this goes unanswered gets the plain refusal.
using ControlReply = std::function<void(const std::optional<QString>& refused)>;
// Told of each command that opened, on the server's thread, with the
// session it came in (a command of a session switched off meanwhile may
// still be on its way to the owner, who then refuses it).
using ControlHandler = std::function<void(const ControlCommand& command, quint64 session, ControlReply reply)>;

class Server {
public:
    // Serves on every address of the machine, on the port given (0: one the
    // system chooses), from a fresh key; nullptr and why when it cannot.
    // library: libmicrohttpd's functions, the system's when none is given
    // (a test hands in its own to make one of them fail).
    static std::unique_ptr<Server> start(quint16 port, const desktop::ClockStatus& now,
                                         Failure* why, const Limits& limits = {},
                                         const Microhttpd* library = nullptr);
    // Stops: the port and every connection closed, the thread ended.
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    quint16 port() const { return m_port; }
    // Whether the port also takes IPv6.
    bool dualStack() const { return m_dualStack; }
    // The path of the page: "/" + key + "/".
    QByteArray pagePath() const { return '/' + m_key + '/'; }

    // From the window's thread, after each change of the clock, of what
    // the control's page shows beside it, or of the language the speaker
    // reads (empty: ja). The view's viewers hear of a change of status or
    // of language alone; its page is served in the language of now.
    void publish(const desktop::ClockStatus& status, const ControlState& control = {},
                 const QString& language = QString());

    // From the window's thread: switches the chair's control on with a
    // fresh key and path id (ending a session before, if any); nullopt when
    // no key can be made. Costs nothing while off: no socket, no thread.
    std::optional<ControlAddress> startControl();
    // Switches it off: the key wiped, every controller's stream closed,
    // every command waiting for its answer refused.
    void stopControl();
    // Called for each command that opened; without one, every command is refused.
    void onCommand(ControlHandler handler);

    // Browsers following the stream now.
    int viewers() const { return m_viewers.load(); }
    // Control pages following the control's stream now (not among viewers()).
    int controllers() const { return m_controllers.load(); }
    // Called on the server's thread whenever that number changes.
    void onViewersChanged(std::function<void(int)> changed);
    // Called on the server's thread once if serving ends by itself, on an
    // error, with why: by then the port and every connection are closed.
    void onEnded(std::function<void(const Failure&)> ended);

private:
    class Loop;
    Server() = default;

    QByteArray m_key;
    quint16 m_port = 0;
    bool m_dualStack = false;
    std::atomic<int> m_viewers{0};
    std::atomic<int> m_controllers{0};
    std::unique_ptr<Loop> m_loop;
};

// Sixteen bytes of the system's random source as 22 characters of base64url;
// empty when the source fails.
QByteArray freshKey();
// Whether given is key, in time that does not depend on where they differ.
bool sameKey(const char* given, std::size_t length, const QByteArray& key);

// What a peer's address counts as toward its share of connections: an
// IPv4 address (also as IPv6 maps it) whole; an IPv6 address by its /64,
// the part a network hands out, since one device may take as many
// addresses within it as it likes; and every link-local address alike.
// Empty for anything else.
QByteArray addressShare(const sockaddr* address);

// Whether a request to the control's path may come from the page it
// serves, by what browsers say of where it comes from: Sec-Fetch-Site, and
// Origin against Host. A request that says neither (no browser's) may.
bool fromTheControlPage(const char* fetchSite, const char* origin, const char* host);

} // namespace web
