#pragma once
// Clients of the browser view's server for the tests, on the loopback
// address only and bounded in time: raw exchanges on blocking sockets (from
// any thread), a viewer's stream read on the test's event loop, and what a
// test looks at beside them (a served address, the server's threads, a port
// held by another program).
#include "waiting.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QHostAddress>
#include <QTcpSocket>
#include <QUrl>

#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace webclient {

// The loopback address 127.0.0.1 at a port.
inline sockaddr_in loopback(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// The port and the page's path of a served address ("http://host:port/KEY/"),
// which a test reaches on the loopback address whatever its host.
inline std::pair<quint16, QByteArray> portAndPath(const QString& address)
{
    const QUrl url(address);
    return {quint16(url.port()), url.path().toLatin1()};
}

// The same page on the loopback address.
inline QString onLoopback(const QString& address)
{
    QUrl url(address);
    url.setHost(QStringLiteral("127.0.0.1"));
    return url.toString();
}

// Threads of the server (named kelna-web) in a process; none given: this one.
inline int serverThreads(qint64 pid = 0)
{
    const QString tasks = pid ? QStringLiteral("/proc/%1/task").arg(pid) : QStringLiteral("/proc/self/task");
    int count = 0;
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks + u'/' + task + QStringLiteral("/comm"));
        if (name.open(QIODevice::ReadOnly) && name.readAll().trimmed() == "kelna-web")
            ++count;
    }
    return count;
}

// Descriptors open in a process; none given: this one.
inline int openDescriptors(qint64 pid = 0)
{
    const QString fds = pid ? QStringLiteral("/proc/%1/fd").arg(pid) : QStringLiteral("/proc/self/fd");
    return int(QDir(fds).entryList(QDir::NoDotAndDotDot | QDir::System).size());
}

// A TCP port held on every address, as another program would hold it (0:
// one the system chooses), until this goes; not held where someone else
// holds it already.
class HeldPort {
public:
    explicit HeldPort(quint16 port = 0) : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(port);
        socklen_t length = sizeof address;
        // As servers bind: a connection to the port still in TIME_WAIT (an
        // earlier test's) must not keep it from being held.
        const int reuse = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_fd, 1) != 0
            || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
        m_port = ntohs(address.sin_port);
    }
    ~HeldPort()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;

    bool held() const { return m_fd >= 0; }
    quint16 port() const { return m_port; }

private:
    int m_fd;
    quint16 m_port = 0;
};

// Binds a socket to one of the loopback addresses (127.x.y.z), to be
// another host to the server; none given: the system's choice, 127.0.0.1.
inline bool bindTo(int fd, const char* from)
{
    if (!from)
        return true;
    sockaddr_in source{};
    source.sin_family = AF_INET;
    return ::inet_pton(AF_INET, from, &source.sin_addr) == 1 && (ntohl(source.sin_addr.s_addr) >> 24) == 127
           && ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) == 0;
}

// A connected socket to the port on 127.0.0.1, from the loopback address
// given, or -1.
inline int connectTo(quint16 port, const char* from = nullptr)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const sockaddr_in address = loopback(port);
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (!bindTo(fd, from)
        || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline bool sendAll(int fd, const QByteArray& bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + sent, std::size_t(bytes.size() - sent),
                                 MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

// Reads until the server closes the connection or the time is up; closed
// says which.
inline QByteArray readUntilClosed(int fd, int timeoutMs, bool* closed = nullptr)
{
    QByteArray received;
    const QDeadlineTimer deadline(timeoutMs);
    if (closed)
        *closed = false;
    while (!deadline.hasExpired()) {
        pollfd readable{fd, POLLIN, 0};
        if (::poll(&readable, 1, int(deadline.remainingTime())) <= 0)
            break;
        char buffer[16384];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            if (closed)
                *closed = true;
            break;
        }
        received.append(buffer, n);
    }
    return received;
}

struct Reply {
    int status = 0; // 0: no answer
    QByteArray head;
    QByteArray body;
    bool closed = false; // the server closed the connection after it

    QByteArray header(const QByteArray& name) const
    {
        for (const QByteArray& line : head.split('\n')) {
            const int colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
                return line.mid(colon + 1).trimmed();
        }
        return {};
    }
    // The answer as another request would get it too: without its date.
    QByteArray withoutDate() const
    {
        QList<QByteArray> lines = head.split('\n');
        lines.removeIf([](const QByteArray& line) { return line.startsWith("Date:"); });
        return lines.join('\n') + body;
    }
};

inline Reply parse(const QByteArray& bytes)
{
    Reply reply;
    const int end = bytes.indexOf("\r\n\r\n");
    if (!bytes.startsWith("HTTP/1.") || end < 0)
        return reply;
    reply.head = bytes.left(end + 2);
    reply.body = bytes.mid(end + 4);
    reply.status = bytes.mid(9, 3).toInt();
    return reply;
}

// One request and whatever comes back within the time: by default the
// bound for what must come, which an answer the server closes after meets at
// once; a test that shows that nothing comes gives a short time of its own.
inline Reply exchange(quint16 port, const QByteArray& request, int timeoutMs = waiting::readyMs,
                      const char* from = nullptr)
{
    const int fd = connectTo(port, from);
    if (fd < 0)
        return {};
    sendAll(fd, request);
    bool closed = false;
    Reply reply = parse(readUntilClosed(fd, timeoutMs, &closed));
    reply.closed = closed;
    ::close(fd);
    return reply;
}

inline QByteArray get(const QByteArray& path, const QByteArray& more = {})
{
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + more + "Connection: close\r\n\r\n";
}

// The page of a served address, asked for on the loopback address.
inline Reply page(const QString& address)
{
    const auto [port, path] = portAndPath(address);
    return exchange(port, get(path));
}

// A viewer following the stream, read as the test's event loop turns.
class Viewer {
public:
    // from: the loopback address it comes from, if not 127.0.0.1.
    Viewer(quint16 port, const QByteArray& path, const QString& from = QString())
    {
        if (!from.isEmpty())
            m_socket.bind(QHostAddress(from));
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        m_socket.write("GET " + path + "events HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                       "Accept: text/event-stream\r\n\r\n");
        QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] { take(); });
    }

    // The messages so far, as JSON objects.
    const QList<QJsonObject>& messages() const { return m_messages; }
    QByteArray head() const { return m_head; }
    bool connected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    QTcpSocket& socket() { return m_socket; }

private:
    void take()
    {
        m_buffer += m_socket.readAll();
        if (m_head.isEmpty()) {
            const int end = m_buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            m_head = m_buffer.left(end + 2);
            m_buffer.remove(0, end + 4);
        }
        // Chunked: the events come in chunks, each "size\r\n...\r\n"; their
        // lines are what counts.
        for (;;) {
            const int lineEnd = m_buffer.indexOf("\r\n");
            if (lineEnd < 0)
                return;
            bool isSize = false;
            const int size = m_buffer.left(lineEnd).toInt(&isSize, 16);
            if (!isSize || m_buffer.size() < lineEnd + 2 + size + 2)
                return;
            m_events += m_buffer.mid(lineEnd + 2, size);
            m_buffer.remove(0, lineEnd + 2 + size + 2);
            for (int end = m_events.indexOf("\n\n"); end >= 0; end = m_events.indexOf("\n\n")) {
                for (const QByteArray& line : m_events.left(end).split('\n'))
                    if (line.startsWith("data: "))
                        m_messages << QJsonDocument::fromJson(line.mid(6)).object();
                m_events.remove(0, end + 2);
            }
        }
    }

    QTcpSocket m_socket;
    QByteArray m_buffer;
    QByteArray m_head;
    QByteArray m_events;
    QList<QJsonObject> m_messages;
};

} // namespace webclient
