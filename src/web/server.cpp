#include "server.h"

#include "microhttpd.h"

#include "language/language.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <malloc.h>
#include <sodium.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace web {

namespace {

qint64 nowMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// On every answer, the refusal included.
constexpr const char* everyAnswer[][2] = {
    {"Cache-Control", "no-store"},
    {"Referrer-Policy", "no-referrer"},
    {"X-Content-Type-Options", "nosniff"},
    {"Content-Security-Policy",
     "default-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
};

QByteArray pageFile(const QString& name)
{
    QFile file(u":/web/"_s + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString systemError(int number)
{
    return QString::fromLocal8Bit(std::strerror(number));
}

// Why a port cannot be listened on, errno given.
Failure portFailure(quint16 port, int error)
{
    const QString english = u"port %1: "_s.arg(port) + systemError(error);
    if (error == EADDRINUSE)
        return {english, u"ポート %1 は他のプログラムが使っています"_s.arg(port)};
    if (error == EACCES)
        return {english, u"ポート %1 を使う権限がありません"_s.arg(port)};
    return {english, u"ポート %1 で待ち受けられません（%2）"_s.arg(port).arg(systemError(error))};
}

// The server could not be set up: what the window says, with the detail.
Failure setUpFailure(const QString& english)
{
    return {english, u"サーバーを準備できません（%1）"_s.arg(english)};
}

// A listening socket on the port of every address: IPv6 and IPv4 together
// where the machine has IPv6, else IPv4 alone. Accepted connections inherit
// its send buffer, which set by hand no longer grows.
int listenOn(quint16 port, const Limits& limits, bool* dualStack, quint16* bound, Failure* why)
{
    const auto fail = [&](int fd, const Failure& failure) {
        *why = failure;
        if (fd >= 0)
            ::close(fd);
        return -1;
    };
    const int one = 1;
    const int zero = 0;
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    *dualStack = fd >= 0;
    if (fd >= 0) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        address.sin6_port = htons(port);
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            if (errno == EADDRINUSE || errno == EACCES)
                return fail(fd, portFailure(port, errno));
            ::close(fd);
            fd = -1;
            *dualStack = false;
        }
    }
    if (fd < 0) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return fail(fd, setUpFailure(u"no socket: "_s + systemError(errno)));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(port);
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return fail(fd, portFailure(port, errno));
    }
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &limits.sendBufferBytes, sizeof limits.sendBufferBytes);
    if (::listen(fd, limits.waiting) != 0)
        return fail(fd, portFailure(port, errno));
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    *bound = ntohs(local.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&local)->sin6_port
                                               : reinterpret_cast<sockaddr_in*>(&local)->sin_port);
    return fd;
}

} // namespace

namespace {

QJsonObject viewFields(const desktop::ClockStatus& status)
{
    const QJsonObject all = QJsonDocument::fromJson(status.json()).object();
    QJsonObject shown;
    for (const QString& field : {u"state"_s, u"display"_s, u"heading"_s, u"colour"_s,
                                 u"progress"_s, u"title"_s, u"next"_s, u"message"_s})
        if (const auto it = all.constFind(field); it != all.constEnd())
            shown.insert(field, *it);
    return shown;
}

// Whether a viewer would be shown anything new: how far the room runs
// behind is for the chair's page alone, and changes each second while the
// clock stands.
bool viewersSeeAChange(desktop::ClockStatus now, const desktop::ClockStatus& before)
{
    now.behind = before.behind;
    return now != before;
}

// A page with each {{name}} of it given its words, as text.
QByteArray filledIn(const QByteArray& page, const language::PageWords& words)
{
    QByteArray filled = page;
    for (const auto& [name, text] : words)
        filled.replace("{{" + name.toUtf8() + "}}", text.toHtmlEscaped().toUtf8());
    return filled;
}

} // namespace

QByteArray viewMessage(const desktop::ClockStatus& status, const QString& language)
{
    // In the speaker's words: the heading, a fixed message, and the page's own.
    const language::Words& words = language::Words::of(language);
    QJsonObject view = viewFields(status);
    view.insert(u"heading"_s, words.heading(status.heading));
    if (view.contains(u"message"_s))
        view.insert(u"message"_s, words.message(status.message));
    view.insert(u"language"_s, words.language());
    QJsonObject own;
    for (const auto& [name, text] : words.pageWords())
        if (name != u"lang")
            own.insert(name, text);
    view.insert(u"words"_s, own);
    return QJsonDocument(view).toJson(QJsonDocument::Compact);
}

QByteArray viewPage(const QString& language)
{
    return filledIn(pageFile(u"index.html"_s), language::Words::of(language).pageWords());
}

QByteArray controlPage()
{
    // The fixed messages from the one list the clock translates them by,
    // each with room for what the speaker reads (control.js).
    QByteArray buttons;
    for (const QString& message : language::fixedMessages()) {
        const QByteArray text = message.toHtmlEscaped().toUtf8();
        buttons += "<button type=\"button\" class=\"say\" data-say=\"" + text + "\"><span>" + text
                   + "</span><small class=\"reads\"></small></button>\n";
    }
    return pageFile(u"control.html"_s).replace("{{fixed}}\n", buttons);
}

QByteArray controlMessage(const desktop::ClockStatus& status, const ControlState& control, const QByteArray& token,
                          const QString& language)
{
    QJsonObject message = viewFields(status);
    QJsonObject offers{{u"reset"_s, control.reset}, {u"next"_s, control.next}, {u"previous"_s, control.previous}};
    if (!control.toggle.isEmpty())
        offers.insert(u"toggle"_s, control.toggle);
    message.insert(u"offers"_s, offers);
    message.insert(u"talk"_s, control.talk);
    // Always there, so that the page knows a cleared message from an old clock.
    message.insert(u"message"_s, status.message);
    if (status.behind) {
        message.insert(u"behind"_s, *status.behind);
        message.insert(u"behindWords"_s, desktop::behindWords(*status.behind));
    }
    // What the speaker reads for each fixed message, for the chair to see beside it.
    const language::Words& words = language::Words::of(language);
    QJsonObject reads;
    for (const QString& fixed : language::fixedMessages())
        reads.insert(fixed, words.message(fixed));
    message.insert(u"speakerReads"_s, reads);
    message.insert(u"token"_s, QString::fromLatin1(token));
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}

QByteArray freshKey()
{
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return {};
        got += std::size_t(n);
    }
    return QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

bool sameKey(const char* given, std::size_t length, const QByteArray& key)
{
    // Its length is no secret: every key has the same.
    return length == std::size_t(key.size()) && sodium_memcmp(given, key.constData(), length) == 0;
}

QByteArray addressShare(const sockaddr* address)
{
    if (address && address->sa_family == AF_INET)
        return "4" + QByteArray(reinterpret_cast<const char*>(&reinterpret_cast<const sockaddr_in*>(address)->sin_addr), 4);
    if (!address || address->sa_family != AF_INET6)
        return {};
    const in6_addr& ip = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    const char* bytes = reinterpret_cast<const char*>(ip.s6_addr);
    if (IN6_IS_ADDR_V4MAPPED(&ip))
        return "4" + QByteArray(bytes + 12, 4);
    if (IN6_IS_ADDR_LINKLOCAL(&ip))
        return "link-local";
    return "6" + QByteArray(bytes, 8);
}

bool fromTheControlPage(const char* fetchSite, const char* origin, const char* host)
{
    if (fetchSite && std::strcmp(fetchSite, "same-origin") != 0)
        return false;
    return !origin || (host && QByteArray(origin) == "http://" + QByteArray(host));
}

// ---------------------------------------------------------------------------

namespace {

// What a command that opened comes to.
struct Outcome {
    enum Kind { Done, Refused, Plain } kind = Plain; // Plain: the refusal of any unknown path
    QString why;                                    // for Refused, in Japanese
};

// Where the owner's answers wait for the server's thread, which it wakes;
// shared with every reply still out, so that one given after the server
// has gone goes nowhere.
struct AnswerBox {
    std::mutex mutex;
    bool open = true;
    int wakeFd = -1;
    std::vector<std::pair<quint64, Outcome>> ready;

    void post(quint64 command, Outcome outcome)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!open)
            return;
        ready.emplace_back(command, std::move(outcome));
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeFd, &one, sizeof one);
    }
};

// One command's answer, once; unanswered when its last reply goes, it is refused.
struct PendingCommand {
    std::shared_ptr<AnswerBox> box;
    quint64 command = 0;
    std::atomic<bool> answered{false};

    ~PendingCommand()
    {
        if (!answered)
            box->post(command, {});
    }
    void answer(Outcome outcome)
    {
        if (!answered.exchange(true))
            box->post(command, std::move(outcome));
    }
};

// A Content-Length of no more than most, else none.
std::optional<std::size_t> contentLength(const char* header, std::size_t most)
{
    if (!header || !*header)
        return std::nullopt;
    std::size_t length = 0;
    for (const char* c = header; *c; ++c) {
        if (*c < '0' || *c > '9' || length > most)
            return std::nullopt;
        length = length * 10 + std::size_t(*c - '0');
    }
    if (length > most)
        return std::nullopt;
    return length;
}

} // namespace

class Server::Loop {
public:
    // Where a command's request is: its body coming, its answer awaited.
    enum class Command { None, Reading, Waiting };

    struct Connection {
        Loop* loop = nullptr;
        MHD_Connection* handle = nullptr;
        qint64 waitingSince = 0; // since it connected, or since its last answer
        bool inRequest = false;
        bool shutDown = false;
        bool streaming = false;
        bool suspended = false;
        quint64 sentSequence = 0;
        qint64 sentAt = 0;
        QByteArray pending; // the message being sent, and how much of it is out
        qsizetype sent = 0;
        // Of the chair's control: its stream or a command, and of which session.
        bool control = false;
        quint64 session = 0;
        Command command = Command::None;
        QByteArray body;
        bool bodyTooLong = false;
        QByteArray share; // of its peer's address
        quint64 commandId = 0;
        std::optional<Outcome> outcome; // once the answer has come
    };

    Loop(Server& server, const Microhttpd& mhd, const Limits& limits)
        : m_server(server), m_mhd(mhd), m_limits(limits)
    {
    }

    ~Loop()
    {
        if (m_thread.joinable()) {
            m_stopping = true;
            wake();
            m_thread.join();
        }
        if (m_daemon)
            m_mhd.stop_daemon(m_daemon);
        for (MHD_Response* response : {m_clockScript, m_script, m_style, m_refusal, m_tooLarge,
                                       m_redirect, m_controlPage, m_controlScript, m_controlStyle, m_nacl})
            if (response)
                m_mhd.destroy_response(response);
        for (const auto& [code, page] : m_pages)
            if (page.response)
                m_mhd.destroy_response(page.response);
        {
            const std::lock_guard<std::mutex> lock(m_answers->mutex);
            m_answers->open = false;
        }
        if (m_wakeFd >= 0)
            ::close(m_wakeFd);
    }

    bool start(int listenFd, const desktop::ClockStatus& now, Failure* why)
    {
        m_mailbox = now;
        m_mailboxSequence = 1;
        m_mailboxViewSequence = 1;
        // The view's page in each language there is, so that it opens in the
        // speaker's before it hears the clock.
        for (const QString& code : language::languages()) {
            ViewPage& page = m_pages[code];
            page.bytes = viewPage(code);
            page.response = answer(page.bytes, html);
        }
        m_page = m_pages[language::source].response;
        m_clockScript = served(u"clock.js"_s, m_clockScriptBytes, javaScript);
        m_script = served(u"page.js"_s, m_scriptBytes, javaScript);
        m_style = served(u"page.css"_s, m_styleBytes, css);
        m_refusal = answer(m_refusalBytes, "text/plain; charset=utf-8");
        m_tooLarge = answer(m_tooLargeBytes, "text/plain; charset=utf-8");
        m_redirect = answer(QByteArray(), "text/plain; charset=utf-8");
        m_pagePath = m_server.pagePath();
        m_mhd.add_response_header(m_redirect, "Location", m_pagePath.constData());

        m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (m_wakeFd < 0) {
            ::close(listenFd);
            *why = setUpFailure(u"no event descriptor: "_s + systemError(errno));
            return false;
        }
        m_answers->wakeFd = m_wakeFd;
        // Driven from our own loop: no threads of libmicrohttpd's.
        m_daemon = m_mhd.start_daemon(
            MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME, 0, &Loop::onAccept, this, &Loop::onRequest, this,
            MHD_OPTION_LISTEN_SOCKET, listenFd,
            MHD_OPTION_CONNECTION_LIMIT, m_limits.connections,
            MHD_OPTION_CONNECTION_MEMORY_LIMIT, m_limits.connectionMemory,
            MHD_OPTION_CONNECTION_TIMEOUT, m_limits.stalledSeconds,
            MHD_OPTION_NOTIFY_CONNECTION, &Loop::onConnection, this,
            MHD_OPTION_NOTIFY_COMPLETED, &Loop::onCompleted, this,
            MHD_OPTION_END);
        if (!m_daemon) {
            ::close(listenFd);
            *why = setUpFailure(u"the server did not start"_s);
            return false;
        }
        const MHD_DaemonInfo* epoll = m_mhd.get_daemon_info(m_daemon, MHD_DAEMON_INFO_EPOLL_FD);
        const bool everyPage =
            std::all_of(m_pages.begin(), m_pages.end(), [](const auto& page) { return page.second.response; });
        if (!epoll || !m_page || !everyPage || !m_clockScript || !m_script || !m_style || !m_refusal || !m_tooLarge
            || !m_redirect) {
            *why = setUpFailure(u"the server did not start"_s);
            return false;
        }
        m_epollFd = epoll->epoll_fd;
        m_thread = std::thread([this] { run(); });
        // Named before anyone can look, so that it is told apart from Qt's.
        pthread_setname_np(m_thread.native_handle(), "kelna-web");
        return true;
    }

    void publish(const desktop::ClockStatus& status, const ControlState& control, const QString& language)
    {
        {
            const std::lock_guard<std::mutex> lock(m_mailboxMutex);
            if (viewersSeeAChange(status, m_mailbox) || language != m_mailboxLanguage)
                ++m_mailboxViewSequence;
            m_mailbox = status;
            m_mailboxControl = control;
            m_mailboxLanguage = language;
            ++m_mailboxSequence;
        }
        // With no one to tell, the server sleeps on; a viewer that comes
        // reads the newest state anyway.
        if (m_server.m_viewers.load() > 0 || m_server.m_controllers.load() > 0)
            wake();
    }

    std::optional<ControlAddress> startControl()
    {
        std::unique_ptr<ControlSession> session = ControlSession::start(m_limits.control);
        if (!session)
            return std::nullopt;
        ControlAddress address{'/' + session->pathId() + '/', session->fragment(), 0};
        {
            const std::lock_guard<std::mutex> lock(m_mailboxMutex);
            address.session = ++m_controlIssued;
            m_controlMailbox = std::move(session);
            m_controlNews = true;
        }
        wake();
        return address;
    }

    void stopControl()
    {
        std::unique_ptr<ControlSession> ended; // wiped as it goes, whichever thread has it
        {
            const std::lock_guard<std::mutex> lock(m_mailboxMutex);
            ended = std::move(m_controlMailbox);
            m_controlNews = true;
        }
        wake();
    }

    void onCommand(ControlHandler handler)
    {
        const std::lock_guard<std::mutex> lock(m_mailboxMutex);
        m_commandHandler = std::move(handler);
    }

    void onViewersChanged(std::function<void(int)> changed)
    {
        const std::lock_guard<std::mutex> lock(m_mailboxMutex);
        m_viewersChanged = std::move(changed);
    }

    void onEnded(std::function<void(const Failure&)> ended)
    {
        std::optional<Failure> already;
        {
            const std::lock_guard<std::mutex> lock(m_mailboxMutex);
            m_ended = std::move(ended);
            already = m_endedWith;
        }
        if (already && m_ended)
            m_ended(*already);
    }

private:
    static constexpr const char* html = "text/html; charset=utf-8";
    static constexpr const char* javaScript = "text/javascript; charset=utf-8";
    static constexpr const char* css = "text/css; charset=utf-8";

    // A file of the pages, kept in bytes for as long as its answer.
    MHD_Response* served(const QString& name, QByteArray& bytes, const char* type)
    {
        bytes = pageFile(name);
        return answer(bytes, type);
    }

    MHD_Response* answer(const QByteArray& body, const char* type)
    {
        MHD_Response* response = m_mhd.create_response_from_buffer(
            std::size_t(body.size()), const_cast<char*>(body.constData()), MHD_RESPMEM_PERSISTENT);
        if (!response)
            return nullptr;
        withHeaders(response, type);
        return response;
    }

    void withHeaders(MHD_Response* response, const char* type)
    {
        for (const auto& [name, value] : everyAnswer)
            m_mhd.add_response_header(response, name, value);
        m_mhd.add_response_header(response, "Content-Type", type);
    }

    void wake()
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
    }

    Connection* connectionOf(MHD_Connection* handle)
    {
        const MHD_ConnectionInfo* info =
            m_mhd.get_connection_info(handle, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        return info ? static_cast<Connection*>(info->socket_context) : nullptr;
    }

    void setStreaming(Connection& connection, bool streaming)
    {
        if (connection.streaming == streaming)
            return;
        connection.streaming = streaming;
        if (connection.control) {
            m_server.m_controllers.fetch_add(streaming ? 1 : -1);
            return;
        }
        const int viewers = m_server.m_viewers.fetch_add(streaming ? 1 : -1) + (streaming ? 1 : -1);
        std::function<void(int)> changed;
        {
            const std::lock_guard<std::mutex> lock(m_mailboxMutex);
            changed = m_viewersChanged;
        }
        if (changed)
            changed(viewers);
    }

    static void onConnection(void* self, MHD_Connection* handle, void** context,
                             MHD_ConnectionNotificationCode code)
    {
        Loop& loop = *static_cast<Loop*>(self);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            auto* connection = new Connection;
            connection->loop = &loop;
            connection->handle = handle;
            connection->waitingSince = nowMs();
            const MHD_ConnectionInfo* peer = loop.m_mhd.get_connection_info(handle, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
            connection->share = addressShare(peer ? peer->client_addr : nullptr);
            ++loop.m_shares[connection->share];
            loop.m_connections.push_back(connection);
            // A peer that acknowledges nothing for this long has gone; set
            // here, since not every option of the port passes to its connections.
            if (const MHD_ConnectionInfo* info =
                    loop.m_mhd.get_connection_info(handle, MHD_CONNECTION_INFO_CONNECTION_FD))
                ::setsockopt(info->connect_fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &loop.m_limits.goneMs,
                             sizeof loop.m_limits.goneMs);
            loop.m_mostConnections = std::max(loop.m_mostConnections, loop.m_connections.size());
            *context = connection;
            return;
        }
        auto* connection = static_cast<Connection*>(*context);
        if (!connection)
            return;
        loop.setStreaming(*connection, false);
        if (const auto share = loop.m_shares.find(connection->share); share != loop.m_shares.end() && --share->second == 0)
            loop.m_shares.erase(share);
        loop.m_connections.erase(
            std::remove(loop.m_connections.begin(), loop.m_connections.end(), connection),
            loop.m_connections.end());
        delete connection;
        *context = nullptr;
    }

    // Each connection's peer before it is taken: beyond its share, closed at once.
    static MHD_Result onAccept(void* self, const sockaddr* address, socklen_t)
    {
        const Loop& loop = *static_cast<const Loop*>(self);
        const auto share = loop.m_shares.find(addressShare(address));
        return share == loop.m_shares.end() || share->second < loop.m_limits.perAddress ? MHD_YES : MHD_NO;
    }

    static void onCompleted(void* self, MHD_Connection* handle, void**, MHD_RequestTerminationCode)
    {
        Loop& loop = *static_cast<Loop*>(self);
        if (Connection* connection = loop.connectionOf(handle)) {
            loop.setStreaming(*connection, false);
            connection->inRequest = false;
            connection->waitingSince = nowMs();
            connection->control = false;
            connection->command = Command::None;
            connection->body.clear();
            connection->bodyTooLong = false;
            connection->outcome.reset();
        }
    }

    // One answer for all that is not the key's: no hint of what is there.
    static MHD_Result onRequest(void* self, MHD_Connection* handle, const char* url,
                                const char* method, const char*, const char* upload,
                                std::size_t* uploadSize, void**)
    {
        Loop& loop = *static_cast<Loop*>(self);
        Connection* connection = loop.connectionOf(handle);
        if (!connection)
            return MHD_NO;
        if (connection->command != Command::None)
            return loop.command(*connection, upload, uploadSize);
        connection->inRequest = true;
        const bool get = std::strcmp(method, MHD_HTTP_METHOD_GET) == 0;
        const bool head = std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;

        // "/" key, then the rest of the path.
        const QByteArray& key = loop.m_server.m_key;
        const char* segment = url[0] == '/' ? url + 1 : url;
        const char* slash = std::strchr(segment, '/');
        const std::size_t length = slash ? std::size_t(slash - segment) : std::strlen(segment);
        const bool keyed = url[0] == '/' && sameKey(segment, length, key);
        const char* rest = segment + length;
        // A control switched on just now answers at once.
        loop.takeControl();
        const bool controlled = !keyed && url[0] == '/' && loop.m_control
                                && sameKey(segment, length, loop.m_control->pathId());

        MHD_Response* response = loop.m_refusal;
        unsigned status = MHD_HTTP_NOT_FOUND;
        const MHD_ConnectionInfo* header =
            loop.m_mhd.get_connection_info(handle, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
        if (!header || header->header_size > loop.m_limits.requestBytes) {
            response = loop.m_tooLarge;
            status = MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE;
        } else if (keyed && (get || head)) {
            if (std::strcmp(rest, "/") == 0)
                response = loop.pageNow(), status = MHD_HTTP_OK;
            else if (std::strcmp(rest, "/clock.js") == 0)
                response = loop.m_clockScript, status = MHD_HTTP_OK;
            else if (std::strcmp(rest, "/page.js") == 0)
                response = loop.m_script, status = MHD_HTTP_OK;
            else if (std::strcmp(rest, "/page.css") == 0)
                response = loop.m_style, status = MHD_HTTP_OK;
            else if (*rest == '\0')
                response = loop.m_redirect, status = MHD_HTTP_PERMANENT_REDIRECT;
            else if (get && std::strcmp(rest, "/events") == 0)
                return loop.stream(*connection);
        } else if (controlled) {
            const bool post = std::strcmp(method, MHD_HTTP_METHOD_POST) == 0;
            if (const std::optional<MHD_Result> done = loop.controlRequest(*connection, rest, get, head, post))
                return *done;
        }
        return loop.m_mhd.queue_response(handle, status, response);
    }

    // What the control's path answers, or nothing for the refusal.
    std::optional<MHD_Result> controlRequest(Connection& connection, const char* rest, bool get, bool head,
                                             bool post)
    {
        MHD_Response* const page = std::strcmp(rest, "/") == 0                   ? m_controlPage
                                   : std::strcmp(rest, "/control.js") == 0       ? m_controlScript
                                   : std::strcmp(rest, "/clock.js") == 0         ? m_clockScript
                                   : std::strcmp(rest, "/control.css") == 0      ? m_controlStyle
                                   : std::strcmp(rest, "/page.css") == 0         ? m_style
                                   : std::strcmp(rest, "/nacl-fast.min.js") == 0 ? m_nacl
                                                                                 : nullptr;
        if ((get || head) && page)
            return m_mhd.queue_response(connection.handle, MHD_HTTP_OK, page);
        if (get && std::strcmp(rest, "/events") == 0) {
            connection.control = true;
            connection.session = m_controlSession;
            return stream(connection);
        }
        // The one request whose body is read: announced, small, and from
        // the control's own page, not from a page of another site that
        // the chair's browser has open.
        const auto header = [&](const char* name) {
            return m_mhd.lookup_connection_value(connection.handle, MHD_HEADER_KIND, name);
        };
        if (post && std::strcmp(rest, "/command") == 0 && !header("Transfer-Encoding")
            && contentLength(header("Content-Length"), m_limits.control.commandBytes)
            && fromTheControlPage(header("Sec-Fetch-Site"), header("Origin"), header("Host"))) {
            connection.control = true;
            connection.session = m_controlSession;
            connection.command = Command::Reading;
            // Until its body is whole, a request still has to be sent in time.
            connection.inRequest = false;
            return MHD_YES;
        }
        return std::nullopt;
    }

    // A command's request, called again as its body comes, once it is
    // whole, and once its answer has come.
    MHD_Result command(Connection& connection, const char* upload, std::size_t* uploadSize)
    {
        if (m_stopping)
            return MHD_NO;
        if (connection.command == Command::Reading && *uploadSize > 0) {
            const std::size_t room = m_limits.control.commandBytes - std::size_t(connection.body.size());
            connection.bodyTooLong |= *uploadSize > room;
            connection.body.append(upload, qsizetype(std::min(room, *uploadSize)));
            *uploadSize = 0;
            return MHD_YES;
        }
        if (connection.command == Command::Reading) {
            connection.inRequest = true;
            Opening opening;
            if (!connection.bodyTooLong && m_control && !controlGone(connection))
                opening = m_control->open(connection.body);
            // Sealed by the key's holder over a token gone stale (a phone
            // that slept, say): the page seals it again over this one.
            if (opening.kind == Opening::Stale)
                return answerNow(connection.handle, MHD_HTTP_OK,
                                 QJsonDocument(QJsonObject{{u"token"_s, QString::fromLatin1(m_control->token())}})
                                     .toJson(QJsonDocument::Compact),
                                 "application/json; charset=utf-8");
            ControlHandler handler;
            {
                const std::lock_guard<std::mutex> lock(m_mailboxMutex);
                handler = m_commandHandler;
            }
            if (opening.kind != Opening::Opened || !handler)
                return m_mhd.queue_response(connection.handle, MHD_HTTP_NOT_FOUND, m_refusal);
            connection.command = Command::Waiting;
            connection.commandId = ++m_lastCommand;
            m_mhd.suspend_connection(connection.handle);
            auto pending = std::make_shared<PendingCommand>();
            pending->box = m_answers;
            pending->command = connection.commandId;
            handler(opening.command, connection.session, [pending](const std::optional<QString>& refused) {
                pending->answer(refused ? Outcome{Outcome::Refused, *refused} : Outcome{Outcome::Done, {}});
            });
            return MHD_YES;
        }
        // Resumed: the answer has come, or the session has ended.
        if (!connection.outcome) {
            m_mhd.suspend_connection(connection.handle);
            return MHD_YES;
        }
        const Outcome outcome = *connection.outcome;
        if (outcome.kind == Outcome::Plain)
            return m_mhd.queue_response(connection.handle, MHD_HTTP_NOT_FOUND, m_refusal);
        const QJsonObject answer = outcome.kind == Outcome::Done ? QJsonObject{{u"done"_s, true}}
                                                                  : QJsonObject{{u"refused"_s, outcome.why}};
        return answerNow(connection.handle, MHD_HTTP_OK, QJsonDocument(answer).toJson(QJsonDocument::Compact),
                         "application/json; charset=utf-8");
    }

    MHD_Result answerNow(MHD_Connection* handle, unsigned status, const QByteArray& body, const char* type)
    {
        MHD_Response* response = m_mhd.create_response_from_buffer(
            std::size_t(body.size()), const_cast<char*>(body.constData()), MHD_RESPMEM_MUST_COPY);
        if (!response)
            return MHD_NO;
        withHeaders(response, type);
        const MHD_Result queued = m_mhd.queue_response(handle, status, response);
        m_mhd.destroy_response(response);
        return queued;
    }

    // Whether a connection of the control's belongs to a session no longer on.
    bool controlGone(const Connection& connection) const
    {
        return !m_control || connection.session != m_controlSession;
    }

    // The view's page in the language of the talk now.
    MHD_Response* pageNow() const
    {
        const auto page = m_pages.find(m_language);
        return page != m_pages.end() ? page->second.response : m_page;
    }

    // The message a stream is given, and its number.
    const QByteArray& messageOf(const Connection& connection) const
    {
        return connection.control ? m_controlMessage : m_message;
    }
    quint64 sequenceOf(const Connection& connection) const
    {
        return connection.control ? m_controlSequence : m_sequence;
    }

    MHD_Result stream(Connection& connection)
    {
        MHD_Response* response = m_mhd.create_response_from_callback(
            MHD_SIZE_UNKNOWN, 1024, &Loop::readStream, &connection, nullptr);
        if (!response)
            return MHD_NO;
        withHeaders(response, "text/event-stream");
        // How soon a browser tries again once the stream breaks, then at once the state.
        connection.pending = "retry: 1000\n" + messageOf(connection);
        connection.sent = 0;
        connection.sentSequence = sequenceOf(connection);
        connection.sentAt = nowMs();
        const MHD_Result queued = m_mhd.queue_response(connection.handle, MHD_HTTP_OK, response);
        m_mhd.destroy_response(response);
        if (queued == MHD_YES)
            setStreaming(connection, true);
        return queued;
    }

    // What a viewer's socket can take now: the rest of the message under
    // way, else the newest state, or the same again once a heartbeat is due.
    static ssize_t readStream(void* context, std::uint64_t, char* buffer, std::size_t most)
    {
        auto& connection = *static_cast<Connection*>(context);
        Loop& loop = *connection.loop;
        if (loop.m_stopping || (connection.control && loop.controlGone(connection)))
            return MHD_CONTENT_READER_END_WITH_ERROR;
        if (connection.sent >= connection.pending.size()) {
            const qint64 now = nowMs();
            if (connection.control)
                loop.renewToken();
            if (connection.sentSequence == loop.sequenceOf(connection)
                && now - connection.sentAt < loop.m_limits.heartbeatMs) {
                loop.m_mhd.suspend_connection(connection.handle);
                connection.suspended = true;
                return 0;
            }
            connection.pending = loop.messageOf(connection);
            connection.sent = 0;
            connection.sentSequence = loop.sequenceOf(connection);
            connection.sentAt = now;
        }
        const std::size_t left = std::size_t(connection.pending.size() - connection.sent);
        const std::size_t n = std::min(left, most);
        std::memcpy(buffer, connection.pending.constData() + connection.sent, n);
        connection.sent += qsizetype(n);
        return ssize_t(n);
    }

    // The newest state from the window's thread, as the messages to send.
    void takeMailbox()
    {
        quint64 view = 0;
        {
            const std::lock_guard<std::mutex> lock(m_mailboxMutex);
            if (m_mailboxSequence == m_taken)
                return;
            m_status = m_mailbox;
            m_controlState = m_mailboxControl;
            m_language = m_mailboxLanguage;
            m_taken = m_mailboxSequence;
            view = m_mailboxViewSequence;
        }
        if (view != m_sequence) {
            m_sequence = view;
            m_message = "data: " + viewMessage(m_status, m_language) + "\n\n";
        }
        // Made only while someone may follow it.
        if (m_control)
            makeControlMessage();
    }

    void makeControlMessage()
    {
        m_controlToken = m_control->token();
        m_controlMessage = "data: " + controlMessage(m_status, m_controlState, m_controlToken, m_language) + "\n\n";
        ++m_controlSequence;
    }

    // The control's message is made again when its token is due for
    // renewal, as it is about to be sent: no wake-up of its own.
    void renewToken()
    {
        if (m_control && m_control->token() != m_controlToken)
            makeControlMessage();
    }

    // The control switched on or off from the window's thread: a session
    // ended is wiped, and its controllers are let go, each stream closed and
    // each command that waits for its answer refused.
    void takeControl()
    {
        std::unique_ptr<ControlSession> ended;
        {
            const std::lock_guard<std::mutex> lock(m_mailboxMutex);
            if (!m_controlNews)
                return;
            m_controlNews = false;
            ended = std::move(m_control);
            m_control = std::move(m_controlMailbox);
            m_controlSession = m_controlIssued;
        }
        ended.reset();
        if (m_control) {
            loadControlPage();
            makeControlMessage();
        }
        for (Connection* connection : m_connections) {
            if (!connection->control || !controlGone(*connection))
                continue;
            if (connection->suspended) {
                connection->suspended = false;
                m_mhd.resume_connection(connection->handle);
            }
            answerCommand(*connection, {});
        }
    }

    // A command that waits is given its outcome and resumed, once.
    void answerCommand(Connection& connection, const Outcome& outcome)
    {
        if (connection.command != Command::Waiting || connection.outcome)
            return;
        connection.outcome = outcome;
        m_mhd.resume_connection(connection.handle);
    }

    // The owner's answers that have come.
    void takeAnswers()
    {
        std::vector<std::pair<quint64, Outcome>> ready;
        {
            const std::lock_guard<std::mutex> lock(m_answers->mutex);
            ready.swap(m_answers->ready);
        }
        for (const auto& [id, outcome] : ready)
            for (Connection* connection : m_connections)
                if (connection->commandId == id)
                    answerCommand(*connection, outcome);
    }

    // The control page's files, from the first time control is switched on
    // to the server's end; a file that cannot be had gets the refusal.
    void loadControlPage()
    {
        if (!m_controlPageBytes.isEmpty())
            return;
        m_controlPageBytes = controlPage();
        m_controlPage = answer(m_controlPageBytes, html);
        m_controlScript = served(u"control.js"_s, m_controlScriptBytes, javaScript);
        m_controlStyle = served(u"control.css"_s, m_controlStyleBytes, css);
        m_nacl = served(u"nacl-fast.min.js"_s, m_naclBytes, javaScript);
    }

    // Streams that wait for news: given the news, or their heartbeat once due.
    void resumeStreams(qint64 now)
    {
        for (Connection* connection : m_connections) {
            if (connection->suspended
                && (m_stopping || connection->sentSequence != sequenceOf(*connection)
                    || connection->sentAt + m_limits.heartbeatMs <= now)) {
                connection->suspended = false;
                m_mhd.resume_connection(connection->handle);
            }
        }
    }

    // When the next heartbeat is due, if any stream waits.
    qint64 nextHeartbeat() const
    {
        qint64 next = -1;
        for (const Connection* connection : m_connections)
            if (connection->suspended) {
                const qint64 due = connection->sentAt + m_limits.heartbeatMs;
                next = next < 0 ? due : std::min(next, due);
            }
        return next;
    }

    // A connection that has not sent a whole request in time is shut down;
    // libmicrohttpd then sees it end and closes it. Returns when the next
    // one is due, if any.
    qint64 closeLateRequests(qint64 now)
    {
        qint64 next = -1;
        for (Connection* connection : m_connections) {
            if (connection->inRequest || connection->shutDown)
                continue;
            const qint64 due = connection->waitingSince + m_limits.requestMs;
            if (due <= now) {
                const MHD_ConnectionInfo* info =
                    m_mhd.get_connection_info(connection->handle, MHD_CONNECTION_INFO_CONNECTION_FD);
                if (info)
                    ::shutdown(info->connect_fd, SHUT_RDWR);
                connection->shutDown = true;
            } else if (next < 0 || due < next) {
                next = due;
            }
        }
        return next;
    }

    // After a crowd of connections has gone (a flood, say), the memory that
    // held their requests goes back to the system instead of staying with
    // the program: libmicrohttpd takes it with malloc, between allocations
    // that outlive it, so that the heap cannot shrink by itself.
    void giveBackMemory()
    {
        constexpr std::size_t crowd = 32;
        if (m_mostConnections < crowd
            || m_connections.size() > std::size_t(m_server.m_viewers.load() + m_server.m_controllers.load()))
            return;
        m_mostConnections = m_connections.size();
        ::malloc_trim(0); // a fraction of a millisecond, on this thread
    }

    void run()
    {
        // Signals are the window's thread's to take.
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);

        QString failure;
        pollfd watched[2] = {{m_epollFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        for (;;) {
            std::uint64_t wakes = 0;
            while (::read(m_wakeFd, &wakes, sizeof wakes) > 0) {
            }
            if (m_stopping)
                break;
            takeControl();
            takeMailbox();
            takeAnswers();
            resumeStreams(nowMs());
            const bool full = m_connections.size() >= m_limits.connections;
            bool served = m_mhd.run(m_daemon) == MHD_YES;
            // At its limit libmicrohttpd stops watching the port, and watches
            // it again only on the round after a place has come free.
            if (served && full && m_connections.size() < m_limits.connections)
                served = m_mhd.run(m_daemon) == MHD_YES;
            if (!served) {
                failure = u"libmicrohttpd could not go on"_s;
                break;
            }
            const qint64 late = closeLateRequests(nowMs());
            giveBackMemory();
            const qint64 heartbeat = nextHeartbeat();

            qint64 timeout = -1;
            MHD_UNSIGNED_LONG_LONG mhdTimeout = 0;
            if (m_mhd.get_timeout(m_daemon, &mhdTimeout) == MHD_YES)
                timeout = qint64(std::min<MHD_UNSIGNED_LONG_LONG>(mhdTimeout, 60'000));
            for (const qint64 due : {heartbeat, late})
                if (due >= 0)
                    timeout = timeout < 0 ? std::max<qint64>(0, due - nowMs())
                                          : std::min(timeout, std::max<qint64>(0, due - nowMs()));
            if (::poll(watched, 2, int(timeout)) < 0 && errno != EINTR) {
                failure = u"poll: "_s + systemError(errno);
                break;
            }
            if ((watched[0].revents | watched[1].revents) & POLLNVAL) {
                failure = u"a descriptor of the server was closed"_s;
                break;
            }
        }
        // Every stream ends, then the daemon closes every connection and the
        // port. Stopping first, so that no stream suspends itself again: the
        // daemon cannot be stopped while one is.
        m_stopping = true;
        resumeStreams(nowMs());
        for (Connection* connection : m_connections)
            answerCommand(*connection, {});
        m_mhd.run(m_daemon);
        m_mhd.stop_daemon(m_daemon);
        m_daemon = nullptr;
        if (failure.isEmpty())
            return;
        const Failure why{failure, u"サーバーの処理にエラーが起きました（%1）"_s.arg(failure)};
        std::function<void(const Failure&)> ended;
        {
            const std::lock_guard<std::mutex> lock(m_mailboxMutex);
            m_endedWith = why; // for one who asks to be told only now
            ended = m_ended;
        }
        if (ended)
            ended(why);
    }

    Server& m_server;
    const Microhttpd& m_mhd;
    const Limits m_limits;
    MHD_Daemon* m_daemon = nullptr;
    int m_epollFd = -1;
    int m_wakeFd = -1;
    std::thread m_thread;
    std::atomic<bool> m_stopping{false};

    // Written by the window's thread, read by the server's.
    std::mutex m_mailboxMutex;
    desktop::ClockStatus m_mailbox;
    ControlState m_mailboxControl;
    QString m_mailboxLanguage;
    quint64 m_mailboxSequence = 0;     // of every publish()
    quint64 m_mailboxViewSequence = 0; // of those that changed the status
    std::function<void(int)> m_viewersChanged;
    std::function<void(const Failure&)> m_ended;
    std::optional<Failure> m_endedWith;
    std::unique_ptr<ControlSession> m_controlMailbox;
    quint64 m_controlIssued = 0;
    bool m_controlNews = false;
    ControlHandler m_commandHandler;
    const std::shared_ptr<AnswerBox> m_answers = std::make_shared<AnswerBox>();

    // The server's thread's own.
    quint64 m_taken = 0;
    desktop::ClockStatus m_status;
    ControlState m_controlState;
    QString m_language; // the speaker's
    quint64 m_sequence = 0;
    QByteArray m_message;
    std::unique_ptr<ControlSession> m_control; // while control is on
    quint64 m_controlSession = 0;
    quint64 m_controlSequence = 0;
    QByteArray m_controlMessage;
    QByteArray m_controlToken; // in m_controlMessage
    quint64 m_lastCommand = 0;
    std::vector<Connection*> m_connections;
    std::map<QByteArray, unsigned> m_shares; // connections by addressShare
    std::size_t m_mostConnections = 0; // since the memory was last given back

    QByteArray m_pagePath;
    // The view's page, in each language, kept in bytes for as long as its answer.
    struct ViewPage {
        QByteArray bytes;
        MHD_Response* response = nullptr;
    };
    std::map<QString, ViewPage> m_pages;
    QByteArray m_clockScriptBytes, m_scriptBytes, m_styleBytes;
    const QByteArray m_refusalBytes = "Not Found\n";
    const QByteArray m_tooLargeBytes = "Request Header Fields Too Large\n";
    MHD_Response* m_page = nullptr; // in Japanese, for a talk in a language of none
    MHD_Response* m_clockScript = nullptr; // the view's and the control page's
    MHD_Response* m_script = nullptr;
    MHD_Response* m_style = nullptr;
    MHD_Response* m_refusal = nullptr;
    MHD_Response* m_tooLarge = nullptr;
    MHD_Response* m_redirect = nullptr;
    QByteArray m_controlPageBytes, m_controlScriptBytes, m_controlStyleBytes, m_naclBytes;
    MHD_Response* m_controlPage = nullptr;
    MHD_Response* m_controlScript = nullptr;
    MHD_Response* m_controlStyle = nullptr;
    MHD_Response* m_nacl = nullptr;
};

// ---------------------------------------------------------------------------

std::unique_ptr<Server> Server::start(quint16 port, const desktop::ClockStatus& now, Failure* why,
                                      const Limits& limits, const Microhttpd* library)
{
    QString unloaded;
    const Microhttpd* mhd = library ? library : microhttpd(&unloaded);
    if (!mhd) {
        *why = {unloaded, u"HTTP サーバーのライブラリ libmicrohttpd を読み込めません"
                          "（Debian のパッケージ libmicrohttpd12 にあります）"_s};
        return nullptr;
    }
    // Its comparisons of keys are libsodium's.
    if (sodium_init() < 0) {
        *why = setUpFailure(u"libsodium cannot be set up"_s);
        return nullptr;
    }
    std::unique_ptr<Server> server(new Server);
    server->m_key = freshKey();
    if (server->m_key.isEmpty()) {
        const QString english = u"the system's random source gave no key: "_s + systemError(errno);
        *why = {english, u"アドレスの鍵を作れません（%1）"_s.arg(english)};
        return nullptr;
    }
    const int fd = listenOn(port, limits, &server->m_dualStack, &server->m_port, why);
    if (fd < 0)
        return nullptr;
    server->m_loop = std::make_unique<Loop>(*server, *mhd, limits);
    if (!server->m_loop->start(fd, now, why))
        return nullptr;
    return server;
}

Server::~Server() = default;

void Server::publish(const desktop::ClockStatus& status, const ControlState& control, const QString& language)
{
    m_loop->publish(status, control, language);
}

std::optional<ControlAddress> Server::startControl()
{
    return m_loop->startControl();
}

void Server::stopControl()
{
    m_loop->stopControl();
}

void Server::onCommand(ControlHandler handler)
{
    m_loop->onCommand(std::move(handler));
}

void Server::onViewersChanged(std::function<void(int)> changed)
{
    m_loop->onViewersChanged(std::move(changed));
}

void Server::onEnded(std::function<void(const Failure&)> ended)
{
    m_loop->onEnded(std::move(ended));
}

} // namespace web
