// The browser view's benchmark, every byte of it on the loopback address or in network
// namespaces of its own:
//   1. off: the real program without --web has no server thread and no
//      listening socket (and with --web=0 one of each); with --web=0 and the
//      chair's control off, the view's own and no more, and what
//      --web-control adds to it;
//   2. serving with no viewer and with 100 viewers: CPU per tick, wake-ups
//      and peak memory of the real program against the same not serving,
//      side by side;
//   3. from a tick to the changed digits in headless Chromium's page, with
//      the clock in this process and its ticks fired here;
//   4. a flood (10,000 bad requests, then 1,000 connections that never
//      finish) against the clock in this process on its real timer: its
//      tick phase, its memory, and a viewer's stream;
//   5. one address (127.0.0.1) holding all the connections it can get while
//      another (127.0.0.2) asks for the page and follows the stream: how
//      long its answers and the clock's ticks take, without and with it;
//   6. viewers that have gone, their packets dropped on a link between
//      network namespaces of the benchmark's own: how long until the server
//      lets them go (root only);
//   7. from a tap on the chair's control page in headless Chromium to the
//      real program's main window painting the change, alone and with 100
//      viewers;
//   8. from a message (the control page, the bus action, kelna --message) to
//      the real program's speaker's display painting it, and to a viewer's
//      page in headless Chromium.
// In 7 and 8 the program's probe (firstframe.cpp) says when a watched widget
// painted a new text, on the same monotonic clock as the benchmark's.
// The same program is also the viewers, the floods and the gone viewers'
// server (--viewers, --flood, --crowd, --gone), run as processes of their
// own so that their cost is not the clock's, and the network namespaces
// are only theirs.
#include "Unit1.h"
#include "web/browserview.h"
#include "remote/busformat.h"
#include "../tests/controlpage.h"
#include "../tests/devtools.h"
#include "../tests/listeningports.h"
#include "../tests/netns.h"
#include "benchsupport.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace Qt::StringLiterals;

namespace {

using namespace bench;

// Scans /proc/self/status for the VmRSS line and returns its number in kB: from "VmRSS:   51200
// kB", dropping six characters, trimming and splitting at the space leaves 51200. The answer is 0
// when the file cannot be opened or has no such line. floodFigure calls it ten times a second on
// the thread that also runs the clock, so it has to stay cheap.
long residentKb()
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

// A connection to 127.0.0.1 on the port, from the loopback address given
// (none: 127.0.0.1); a blocking one waits at most limitMs for each step.
int connectLoopback(quint16 port, bool blocking, const char* from = nullptr, int limitMs = 2000)
{
    // SOCK_CLOEXEC keeps a connection out of programs started later by exec; an inherited copy
    // would hold it open after it was closed here. The descriptor is the caller's to close, and -1
    // is returned on failure.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The limit is split into seconds and microseconds: 3000 ms becomes {3, 0}, and 1500 ms would
    // become {1, 500000}. On Linux the send limit bounds connect as well as send, so both are set
    // before connecting.
    if (blocking) {
        timeval limit{limitMs / 1000, (limitMs % 1000) * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    sockaddr_in source{};
    source.sin_family = AF_INET;
    if (from && (::inet_pton(AF_INET, from, &source.sin_addr) != 1
                 || ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0)) {
        ::close(fd);
        return -1;
    }
    // A non-blocking connect usually answers EINPROGRESS, which means the handshake is still under
    // way and is no failure. Such a caller learns the outcome later, by polling for POLLOUT or by
    // trying to send.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// ---------------------------------------------------------------------------
// The helpers run as processes of their own.

std::atomic<bool> askedToEnd{false};

// Viewers that follow the stream for a while, or until SIGTERM: how many
// messages came, the longest silence, and how many seconds of the display
// were skipped.
int runViewers(int count, quint16 port, const QByteArray& path, int seconds)
{
    // The handler only sets an atomic flag. poll is not restarted after a signal, and waits 200 ms
    // at most anyway, so the loop below soon sees the flag and goes on to print its report, which
    // the parent reads after terminating this process.
    signal(SIGTERM, [](int) { askedToEnd = true; });
    struct Stream {
        int fd;
        QByteArray buffer;
        int messages = 0;
        std::int64_t lastAt = 0;
        std::int64_t longestGapNs = 0;
        int lastSecond = -1;
        int skipped = 0;
    };
    std::vector<Stream> streams;
    for (int i = 0; i < count; ++i) {
        // A phone each, as far as the server can tell: 127.0.1.1, 127.0.1.2, ...
        // (the server takes no more than 32 connections from any one address).
        const std::string from = format("127.0.%d.%d", 1 + i / 250, 1 + i % 250);
        const int fd = connectLoopback(port, true, from.c_str());
        if (fd < 0)
            continue;
        const QByteArray request =
            "GET " + path + "events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n";
        // MSG_NOSIGNAL turns a connection closed by the server into an error instead of a SIGPIPE
        // that would end the process. A request sent only in part is dropped too, so every stream
        // kept has asked in full.
        if (::send(fd, request.constData(), std::size_t(request.size()), MSG_NOSIGNAL) != request.size()) {
            ::close(fd);
            continue;
        }
        streams.push_back({fd, {}});
    }
    // The parent may wait for this line before it starts measuring. Stdout is fully buffered when
    // it goes to a pipe, hence the flush; without it the line would arrive only at the end.
    std::printf("connected=%zu\n", streams.size());
    std::fflush(stdout);
    const std::int64_t end = nowNs() + std::int64_t(seconds) * secondNs;
    // Entry i here belongs to streams[i], and the reading loop relies on that, so neither list may
    // lose or reorder entries while it runs.
    std::vector<pollfd> watched;
    for (const Stream& stream : streams)
        watched.push_back({stream.fd, POLLIN, 0});
    while (nowNs() < end && !askedToEnd) {
        if (::poll(watched.data(), watched.size(), 200) <= 0)
            continue;
        // One time serves for all the streams that became readable in this round, so the work done
        // on the first ones does not lengthen the gaps of the later ones.
        const std::int64_t at = nowNs();
        for (std::size_t i = 0; i < watched.size(); ++i) {
            if (!(watched[i].revents & (POLLIN | POLLHUP)))
                continue;
            char bytes[8192];
            const ssize_t n = ::recv(watched[i].fd, bytes, sizeof bytes, 0);
            if (n <= 0) {
                // poll ignores a negative descriptor and clears its revents, so an ended stream
                // stays in its place but is no longer read. The real descriptor is kept in streams
                // and closed after the loop.
                watched[i].fd = -1;
                continue;
            }
            Stream& stream = streams[i];
            stream.buffer.append(bytes, n);
            // A read may end in the middle of a message or bring several at once. Only lines that
            // are complete are taken; a partial one stays in the buffer until more arrives.
            // Removing up to the end of the line also discards what stood before "data: ", such as
            // the answer's headers.
            for (qsizetype from = stream.buffer.indexOf("data: "); from >= 0; from = stream.buffer.indexOf("data: ")) {
                const qsizetype endOfLine = stream.buffer.indexOf('\n', from);
                if (endOfLine < 0)
                    break;
                const QByteArray message = stream.buffer.mid(from, endOfLine - from);
                stream.buffer.remove(0, endOfLine + 1);
                // The first message has nothing before it to measure from. Messages that came in
                // the same read share one time and so count as a gap of zero.
                if (stream.messages > 0)
                    stream.longestGapNs = std::max(stream.longestGapNs, at - stream.lastAt);
                ++stream.messages;
                stream.lastAt = at;
                // "display":"9:58": seconds into the talk, to see none is skipped.
                const qsizetype display = message.indexOf("\"display\":\"");
                if (display >= 0) {
                    // The 11 skips the text "display":" with its quotes, so what follows up to the
                    // next quote is the time shown: "9:58" becomes 9 * 60 + 58 = 598.
                    const QList<QByteArray> parts = message.mid(display + 11).split('"').value(0).split(':');
                    const int second = parts.value(0).toInt() * 60 + parts.value(1).toInt();
                    // Counting up or down by one second, or repeating one, is in order: 9:59 (599)
                    // then 9:58 (598) differ by 1. From 9:59 to 9:57 is a difference of 2 and
                    // counts as a skip; a longer jump also counts once, however many seconds it
                    // left out. The -1 at the start means nothing has been seen yet.
                    if (stream.lastSecond >= 0 && std::abs(second - stream.lastSecond) > 1)
                        ++stream.skipped;
                    stream.lastSecond = second;
                }
            }
        }
    }
    int messages = 0, skipped = 0, open = 0;
    std::int64_t longest = 0;
    for (std::size_t i = 0; i < streams.size(); ++i) {
        messages += streams[i].messages;
        skipped += streams[i].skipped;
        longest = std::max(longest, streams[i].longestGapNs);
        // A stream still counts as open if its entry in watched was never set to -1, that is, if
        // no read of it ended or failed before the loop did.
        open += watched[i].fd >= 0;
        ::close(streams[i].fd);
    }
    std::printf("viewers streams=%zu open=%d messages=%d longest_gap_ms=%.1f skipped=%d\n", streams.size(), open,
                messages, double(longest) / double(msNs), skipped);
    return 0;
}

// 10,000 requests with a wrong key one after the other, then 1,000
// connections made at once, each with the start of a request, held for
// holdMs and closed.
int runFlood(quint16 port, int holdMs)
{
    signal(SIGPIPE, SIG_IGN);
    const std::int64_t start = nowNs();
    int answered = 0;
    // One request is finished before the next begins. shutdown tells the server that nothing more
    // will come, and the first bytes of a reply, whatever its status, count as an answer. A read
    // waits 2 s at most, so a silent server slows the flood but cannot stop it.
    for (int i = 0; i < 10000; ++i) {
        const int fd = connectLoopback(port, true);
        if (fd < 0)
            continue;
        const QByteArray request = "GET /wrong" + QByteArray::number(i) + "/ HTTP/1.1\r\nHost: x\r\n\r\n";
        ::send(fd, request.constData(), std::size_t(request.size()), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        char bytes[4096];
        if (::recv(fd, bytes, sizeof bytes, 0) > 0)
            ++answered;
        ::close(fd);
    }
    const std::int64_t requestsDone = nowNs();
    // Non-blocking, so that a thousand handshakes are begun without waiting for one another.
    // Connections refused at once are left out, and the report's held says how many remained.
    std::vector<int> held;
    for (int i = 0; i < 1000; ++i)
        if (const int fd = connectLoopback(port, false); fd >= 0)
            held.push_back(fd);
    // A socket whose handshake is not over in one round can still send in a later one, which is
    // why there are ten rounds, 20 ms apart. No blank line is ever sent, so the headers never end
    // and the server is left waiting for the rest.
    for (int round = 0; round < 10; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (const int fd : held)
            ::send(fd, "GET / HTTP/1.1\r\nHost: x\r\n", 26, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    // The connections stay open and idle for this time; floodFigure passes 12000 ms. The held_s
    // printed below also includes the opening and the ten rounds.
    std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
    for (const int fd : held)
        ::close(fd);
    std::printf("flood requests=10000 answered=%d requests_s=%.2f held=%zu held_s=%.2f\n", answered,
                double(requestsDone - start) / double(secondNs), held.size(),
                double(nowNs() - requestsDone) / double(secondNs));
    return 0;
}

// One host, 127.0.0.1, that keeps as many connections as it can get until
// SIGTERM: a thousand open or waiting, the start of a request on each, and
// another opened for each one the server closes. Says "going" once it has
// begun more requests than the server has places.
int runCrowd(quint16 port)
{
    // Each entry of sockets goes through three states. A negative descriptor is not connected and
    // is tried again each round; waiting for POLLOUT means the handshake is under way; waiting for
    // POLLIN means the start of a request was sent and the server's move is awaited. SIGTERM ends
    // the loop and lets the report be printed.
    signal(SIGTERM, [](int) { askedToEnd = true; });
    signal(SIGPIPE, SIG_IGN);
    constexpr int most = 1000;
    std::vector<pollfd> sockets;
    for (int i = 0; i < most; ++i)
        sockets.push_back({connectLoopback(port, false), POLLOUT, 0});
    long started = 0, reopened = 0;
    const std::int64_t begin = nowNs();
    std::int64_t goingSince = 0;
    // Bounded at ten minutes, so that a crowd nobody terminates still ends by itself.
    while (!askedToEnd && nowNs() - begin < 600 * secondNs) {
        ::poll(sockets.data(), sockets.size(), 50);
        for (pollfd& socket : sockets) {
            // Opening may fail, for one thing when the process has run out of descriptors. The
            // entry then stays at -1, which poll skips, and is tried again about every 50 ms or
            // sooner.
            if (socket.fd < 0) {
                socket = {connectLoopback(port, false), POLLOUT, 0};
            } else if (socket.events == POLLOUT && socket.revents == POLLOUT) {
                ::send(socket.fd, "GET / HTTP/1.1\r\nHost: x\r\n", 26, MSG_NOSIGNAL | MSG_DONTWAIT);
                // The test above asks for POLLOUT and nothing else: when a connect fails, error or
                // hang-up bits come with it and the entry falls to the branch that closes and
                // reopens it. From here on only something from the server can wake the entry.
                socket.events = POLLIN;
                ++started;
            } else if (socket.revents != 0) {
                ::close(socket.fd);
                // Whatever poll reports on a socket that has sent its request, be it an answer, a
                // close or an error, ends its use. The new entry starts with no revents, so it is
                // not looked at again before the next poll.
                socket = {connectLoopback(port, false), POLLOUT, 0};
                ++reopened;
            }
        }
        // Printed once, as goingSince is no longer zero afterwards. crowdFigure waits for this
        // line before it measures, so that its second set of figures is taken with the crowd
        // already in place.
        if (!goingSince && started > 256) {
            goingSince = nowNs();
            std::printf("going\n");
            std::fflush(stdout);
        }
    }
    // Connected, by what this side can tell: taken by the server or waiting in its queue.
    int connected = 0;
    for (const pollfd& socket : sockets) {
        connected += socket.fd >= 0 && socket.events == POLLIN;
        if (socket.fd >= 0)
            ::close(socket.fd);
    }
    const double seconds = double(nowNs() - (goingSince ? goingSince : begin)) / double(secondNs);
    std::printf("crowd started=%ld reopened=%ld reopened_per_s=%.0f connected_at_end=%d\n", started, reopened,
                double(reopened) / seconds, connected);
    return 0;
}

// Viewers on the far side of a link between network namespaces of this
// process's own, the server here with its limits as they are: the link is
// brought down, and each viewer's going is timed from then.
int runGone(int viewers)
{
    // This runs instead of the benchmark proper, before main has built an application, so it makes
    // one of its own. Qt keeps references to argc and argv, which is why both are locals that
    // outlive the application, and the name is a writable array.
    int argc = 1;
    char name[] = "kelna_webbench";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    // A Linux socket belongs to the network namespace its thread is in when the socket is created,
    // so the network has to be made before the server starts listening.
    PrivateNetwork network;
    if (const QString missing = network.make(); !missing.isEmpty()) {
        // goneFigure looks for the words "gone skipped" and prints what follows the colon as the
        // reason. The exit status is 0 here as well, so the line alone tells a skipped run from a
        // measured one.
        std::printf("gone skipped: %s\n", qPrintable(missing));
        return 0;
    }
    desktop::ClockStatus status;
    status.state = u"start"_s;
    status.display = u"10:00"_s;
    web::Failure why;
    const web::Limits limits;
    // Port 0 leaves the choice to the system, and server->port() tells which it was. The limits
    // are default-constructed, as in goneFigure, so both processes hold the result against the
    // same bounds.
    const std::unique_ptr<web::Server> server = web::Server::start(0, status, &why, limits);
    if (!server) {
        std::printf("gone skipped: %s\n", qPrintable(why.english));
        return 0;
    }
    // Guards goneAt, which the server's callback fills and this function clears and reads.
    std::mutex mutex;
    std::vector<std::int64_t> goneAt;
    // Called for each change in the number of viewers, arrivals included, and it notes the time
    // without looking at the count. The arrivals are thrown away by the clear just before the link
    // goes down.
    server->onViewersChanged([&](int) {
        const std::lock_guard<std::mutex> lock(mutex);
        goneAt.push_back(nowNs());
    });
    std::vector<int> sockets;
    const QByteArray request = "GET " + server->pagePath() + "events HTTP/1.1\r\nHost: x\r\n\r\n";
    for (int i = 0; i < viewers; ++i) {
        const int fd = network.connectFromThere(server->port());
        if (fd >= 0
            && ::send(fd, request.constData(), std::size_t(request.size()), MSG_NOSIGNAL) == request.size())
            sockets.push_back(fd);
    }
    // A viewer counts once the server says so, not once its request is sent. If some are still not
    // counted after 10 s the run goes on; dropped then falls short of viewers, and the parent's
    // verdict fails.
    const std::int64_t connected = nowNs() + 10 * secondNs;
    while (server->viewers() < int(sockets.size()) && nowNs() < connected)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A heartbeat or two heard, so that nothing is under way when the link goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(limits.heartbeatMs + 500));
    // Reads away what has arrived so far. With MSG_DONTWAIT recv answers -1 when nothing is left,
    // which ends the inner loop instead of blocking it.
    for (const int fd : sockets) {
        char bytes[4096];
        while (::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT) > 0) {
        }
    }
    {
        const std::lock_guard<std::mutex> lock(mutex);
        goneAt.clear();
    }
    // Taken before the link is brought down, so the time this takes is part of the result and no
    // viewer can seem to have gone before the start.
    const std::int64_t down = nowNs();
    network.setThereUp(false);
    // The 10 ms step does not coarsen the result, since the times come from the callback; this
    // loop only decides when to stop. Its limit of two minutes stays below the three that
    // goneFigure gives the whole helper.
    while (server->viewers() > 0 && nowNs() - down < 120 * secondNs)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<double> after;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        for (const std::int64_t at : goneAt)
            after.push_back(double(at - down) / double(msNs));
    }
    std::printf("gone viewers=%zu dropped=%zu first_ms=%.0f median_ms=%.0f last_ms=%.0f bound_ms=%u "
                "heartbeat_ms=%d\n",
                sockets.size(), after.size(), quantile(after, 0), median(after), quantile(after, 1),
                limits.goneMs, limits.heartbeatMs);
    for (const int fd : sockets)
        ::close(fd);
    return 0;
}

// "http://host:port/key/" as the port and the path on the loopback address.
std::pair<quint16, QByteArray> portAndPath(const std::string& address)
{
    const QUrl url(QString::fromStdString(address));
    return {quint16(url.port()), url.path().toLatin1()};
}

// The path of this very program, by which the figures start its helper modes (--viewers, --flood,
// --crowd, --gone) as separate processes.
QString self()
{
    return QCoreApplication::applicationFilePath();
}

// A clock in this process with its browser view served on a port of the
// system's choice; served() says whether it is.
struct ServedHere {
    ServedHere()
    {
        form.show();
        // A result that tests true is taken as a failure to start: port then stays 0 and served()
        // answers false. Callers have to ask served() before using port or path.
        if (view.start(0))
            return;
        std::tie(port, path) = portAndPath(view.address().toStdString());
    }
    bool served() const { return port != 0; }

    // The view is given a pointer to the form, so the form must be declared before it: members are
    // built in this order and destroyed in reverse, and the form is there for as long as the view
    // is.
    TForm1 form;
    web::BrowserView view{&form};
    quint16 port = 0;
    QByteArray path;
};

// Threads by name and listening TCP ports of a process.
std::pair<QStringList, QList<int>> threadsAndPorts(pid_t pid)
{
    QStringList threads;
    const QString tasks = u"/proc/%1/task"_s.arg(pid);
    // A thread may end between the listing and the opening of its comm file; it is then simply
    // left out. Linux keeps at most 15 bytes of a thread's name there.
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks + u'/' + task + u"/comm"_s);
        if (name.open(QIODevice::ReadOnly))
            threads << QString::fromUtf8(name.readAll().trimmed());
    }
    QList<int> ports = listeningPorts(pid).values();
    // Both lists are sorted because offFigure compares them element by element, while the order in
    // which threads and ports are found means nothing.
    std::sort(ports.begin(), ports.end());
    threads.sort();
    return {threads, ports};
}

// The defaults are those of a full run; parseOptions overwrites them, and --quick lowers several
// at once.
struct Options {
    int costSeconds = 20;
    int rounds = 3;
    int latencySamples = 300;
    int floodSeconds = 45;
    int crowdRequests = 50;
    int goneViewers = 5;
    int presses = 200; // of figures 7 and 8, each setup and each way of sending
    std::string before; // a kelna_probed built before the chair's control, for figure 1
    // Run in this order, and a figure named twice runs twice: "--only 3 --only 1" makes it {3, 1}.
    std::vector<int> figures{1, 2, 3, 4, 5, 6, 7, 8};
};

// Each program on a bus address that names no bus, so that clocks side by
// side do not hand over to each other but each runs on its own.
std::vector<std::string> programEnvironment(const QByteArray& platform, int seconds)
{
    // The probe in the program reads these (bench/firstframe.cpp). With "cost" it reports its
    // first frame, then the windows "alone" and "counting", and quits by itself. The spawn time is
    // taken while this list is built, so build it right before starting the program and do not
    // keep it for a second start.
    return {"QT_QPA_PLATFORM=" + platform.toStdString(), "KELNA_BENCH_PROBE=cost",
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + qEnvironmentVariable("XDG_RUNTIME_DIR").toStdString() + "/no-bus",
            "KELNA_BENCH_SECONDS=" + std::to_string(seconds),
            "KELNA_BENCH_SPAWN_NS=" + std::to_string(nowNs())};
}

// ---------------------------------------------------------------------------
// 1. Off

// A process's open descriptors in all, and the sockets among them.
std::pair<int, int> descriptorsAndSockets(pid_t pid)
{
    const QString fds = u"/proc/%1/fd"_s.arg(pid);
    int all = 0, sockets = 0;
    // The links for sockets and pipes lead to names such as "socket:[4711]", which are no files on
    // disk. Qt treats them as broken links and lists them only with QDir::System; without it they
    // would be missing from both counts.
    for (const QString& fd : QDir(fds).entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files)) {
        ++all;
        // Qt makes a relative target absolute, so a socket reads like
        // "/proc/PID/fd/socket:[4711]". Hence contains, where a comparison with the start of the
        // text would find nothing.
        sockets += QFile::symLinkTarget(fds + u'/' + fd).contains(u"socket:["_s);
    }
    return {all, sockets};
}

// The same reading as residentKb, for another process. It is 0 as well once that process has gone,
// so ask while it is still running.
long residentKbOf(pid_t pid)
{
    QFile status(u"/proc/%1/status"_s.arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

// What one start of a program holds a second after its first frame, standing alone.
struct Standing {
    // threads and ports come sorted from threadsAndPorts, so two starts can be compared with ==.
    QStringList threads;
    QList<int> ports;
    int descriptors = 0;
    int sockets = 0;
    long residentKb = 0;
};

// Starts the program, waits for its first frame, looks at it from outside through /proc and then
// lets it run to its own end. The lines before the first frame, the view's address among them, are
// read and dropped.
Standing standing(const std::string& program, const std::vector<std::string>& arguments,
                  const QByteArray& platform)
{
    Child running(program, arguments, programEnvironment(platform, 3));
    while (const std::optional<std::string> line = running.line(30000))
        if (line->rfind("firstframe_ns", 0) == 0)
            break;
    // The probe leaves the program alone for 1.5 s to settle and for its 3 s window before it
    // clicks the start button, about 4.5 s after the first frame. One second in, the clock is
    // therefore still standing.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    Standing seen;
    std::tie(seen.threads, seen.ports) = threadsAndPorts(running.pid());
    std::tie(seen.descriptors, seen.sockets) = descriptorsAndSockets(running.pid());
    seen.residentKb = residentKbOf(running.pid());
    // The probe quits some 20 s after the first frame (1.5 + 3 + 12.5 + 3 s), well inside the
    // minute allowed here. All readings from /proc must come before this, since afterwards there
    // is no process to look at.
    running.finish(60000);
    return seen;
}

// Starts each setup once, one after the other, prints a row for each and gives two verdicts from
// them: that the server exists only when asked for, and that the control adds nothing while it is
// off.
void offFigure(const QByteArray& platform, const Options& options)
{
    // The probed program is expected beside the benchmark's own executable.
    const std::string probed = QDir(QCoreApplication::applicationDirPath()).filePath(u"kelna_probed"_s).toStdString();
    std::printf("### 1. Off until asked for (the real program, %s)\n\n", platform.constData());
    std::printf("| program | threads | listening TCP ports | descriptors (sockets) | RSS MB |\n"
                "|---|---|---|---|---|\n");
    struct Row {
        std::string name;
        std::string program;
        std::vector<std::string> arguments;
        Standing seen;
    };
    // The code below picks the rows by position: 0 is the plain program, 1 the view, 2 the view
    // with the control, and 3 and 4 the earlier build when --before names one. A new row has to go
    // at the end or those positions must change with it.
    std::vector<Row> rows{{"kelna", probed, {}, {}},
                          {"kelna --web=0", probed, {"--web=0"}, {}},
                          {"kelna --web=0 --web-control", probed, {"--web=0", "--web-control"}, {}}};
    if (!options.before.empty()) {
        rows.push_back({"kelna, the build before the control", options.before, {}, {}});
        rows.push_back({"kelna --web=0, the build before the control", options.before, {"--web=0"}, {}});
    }
    for (Row& row : rows) {
        row.seen = standing(row.program, row.arguments, platform);
        QStringList portText;
        for (const int port : row.seen.ports)
            portText << QString::number(port);
        std::printf("| %s | %s | %s | %d (%d) | %.1f |\n", row.name.c_str(),
                    qPrintable(row.seen.threads.join(u", "_s)),
                    row.seen.ports.isEmpty() ? "none" : qPrintable(portText.join(u", "_s)),
                    row.seen.descriptors, row.seen.sockets, double(row.seen.residentKb) / 1024.0);
    }
    std::fflush(stdout);
    const Standing& off = rows[0].seen;
    const Standing& web = rows[1].seen;
    const Standing& control = rows[2].seen;
    // The server is recognised by the name of its thread. Off needs neither that thread nor any
    // listening port; on needs the thread and exactly one port, so a second port would fail the
    // figure as well.
    const bool offClean = !off.threads.contains(u"kelna-web"_s) && off.ports.isEmpty();
    const bool onServes = web.threads.contains(u"kelna-web"_s) && web.ports.size() == 1;
    verdict("Off", offClean && onServes,
            "without --web no server thread and no listening socket; with --web=0 one thread (kelna-web) and one port");
    // The control, off: the view's threads and sockets as they were before it
    // existed, and the clock's without the view as well.
    QStringList webThreads = off.threads;
    // What the view should look like by thread names: the plain program's list plus one kelna-web.
    // It is sorted again after the addition because the lists are compared in order.
    webThreads << u"kelna-web"_s;
    webThreads.sort();
    // Ports are compared by number of ports and not by value, since port 0 gives a different one
    // at each start. Memory is left out of the comparison and only printed, as it varies a little
    // from start to start.
    const auto same = [](const Standing& a, const Standing& b) {
        return a.threads == b.threads && a.ports.size() == b.ports.size() && a.descriptors == b.descriptors
               && a.sockets == b.sockets;
    };
    bool asBefore = web.threads == webThreads && web.ports.size() == 1;
    std::string before = "the build before the control not run beside (--before)";
    // More than four rows means that --before was given. Without it the verdict rests on the
    // thread names and the port count alone, and its text says that the earlier build was not run.
    if (rows.size() > 4) {
        asBefore = asBefore && same(off, rows[3].seen) && same(web, rows[4].seen);
        before = format("the build before the control: the same threads and ports, %d and %d descriptors (%d and %d "
                        "sockets), %.1f and %.1f MB",
                        rows[3].seen.descriptors, rows[4].seen.descriptors, rows[3].seen.sockets,
                        rows[4].seen.sockets, double(rows[3].seen.residentKb) / 1024.0,
                        double(rows[4].seen.residentKb) / 1024.0);
    }
    // What the control adds, by thread name and count: it has no server thread or port of its own.
    QStringList extra = control.threads;
    // removeOne takes away one entry for each of the view's threads, so repeated names are counted
    // correctly: {a, b, b, c} less {a, b} leaves {b, c}.
    for (const QString& thread : web.threads)
        extra.removeOne(thread);
    QStringList added;
    // The set gives each remaining name once and count tells how often it was left over, as in "2
    // × name". A QSet has no fixed order, so the result is sorted to read the same at each run.
    for (const QString& thread : QSet<QString>(extra.begin(), extra.end()))
        added << u"%1 × %2"_s.arg(extra.count(thread)).arg(thread);
    added.sort();
    // Judged only on the control being off. What --web-control adds is measured and written into
    // the text, but has no limit to meet.
    verdict("Control off", asBefore,
            format("without --web %d descriptors (%d sockets), %.1f MB; with --web=0 (control off) %d descriptors "
                   "(%d sockets), %.1f MB; %s. With --web-control as well: more threads: %s; %lld more ports, %+d "
                   "descriptors (%+d sockets), %+.1f MB",
                   off.descriptors, off.sockets, double(off.residentKb) / 1024.0, web.descriptors, web.sockets,
                   double(web.residentKb) / 1024.0, before.c_str(),
                   added.isEmpty() ? "none" : qPrintable(added.join(u", "_s)),
                   (long long)(control.ports.size() - web.ports.size()), control.descriptors - web.descriptors,
                   control.sockets - web.sockets, double(control.residentKb - web.residentKb) / 1024.0));
}

// ---------------------------------------------------------------------------
// 2. Cost of serving

struct CostRun {
    // The report lines as the program and the viewers printed them; costFigure takes single
    // numbers out of them by key. A line that never came is left empty.
    std::string alone, counting;
    long peakKb = 0;
    std::string viewers;
};

// One program from start to end. Its output is read line by line, because the address of the view,
// once printed, is what lets the viewers be started. costFigure runs several of these at once,
// each on a thread of its own, so it shares nothing with the others.
CostRun costRun(const QByteArray& platform, int seconds, bool web, int viewers)
{
    const std::string probed = QDir(QCoreApplication::applicationDirPath()).filePath(u"kelna_probed"_s).toStdString();
    Child program(probed, web ? std::vector<std::string>{"--web=0"} : std::vector<std::string>{},
                  programEnvironment(platform, seconds));
    std::unique_ptr<Child> watching;
    CostRun run;
    // The limit is for one line, not for the run: with 20 s windows it is 20 * 4000 + 60000 =
    // 140000 ms. The longest silence to expect is between "alone" and "counting", 12.5 s of
    // warming up and a 20 s window.
    while (const std::optional<std::string> line = program.line(seconds * 4000 + 60000)) {
        if (line->rfind("http://", 0) == 0 && viewers > 0) {
            const auto [port, path] = portAndPath(*line);
            // The viewers are given seconds * 2 + 20, which is 60 s for 20 s windows. The probe
            // needs 1.5 + 20 + 12.5 + 20 = 54 s from its first frame, so they should follow the
            // stream through both windows.
            watching = std::make_unique<Child>(self().toStdString(),
                                               std::vector<std::string>{"--viewers", std::to_string(viewers),
                                                                        std::to_string(port), path.toStdString(),
                                                                        std::to_string(seconds * 2 + 20)});
        }
        if (line->rfind("counting", 0) == 0)
            break;
    }
    // "counting" is the probe's last report, after which the program quits by itself; finish waits
    // for that and gives the peak memory. The viewers are stopped afterwards, so that they are
    // there for the whole of the measurement.
    run.peakKb = program.finish(60000);
    run.alone = program.report("alone");
    run.counting = program.report("counting");
    if (watching) {
        // SIGTERM makes the viewers leave their loop and print their summary, so the report can
        // only be asked for after this.
        watching->terminate(10000);
        run.viewers = watching->report("viewers");
    }
    return run;
}

void costFigure(const Options& options, const QByteArray& platform)
{
    std::printf("### 2. Serving: cost of a running clock, no viewer and 100 viewers (%d side-by-side rounds of "
                "2 × %d s, %s)\n\n",
                options.rounds, options.costSeconds, platform.constData());
    std::fflush(stdout);
    struct Setup {
        const char* name;
        bool web;
        int viewers;
        std::vector<CostRun> runs;
    };
    // The first setup is the baseline: the verdict divides the figures of the second and third by
    // those of the first.
    std::vector<Setup> setups{{"not serving", false, 0, {}}, {"serving, no viewer", true, 0, {}},
                              {"serving, 100 viewers", true, 100, {}}};
    // The three setups of a round run at the same time, so that whatever else the machine is doing
    // falls on all of them alike. The futures are collected in the order of the setups, which
    // keeps each result with its own.
    for (int round = 0; round < options.rounds; ++round) {
        std::vector<std::future<CostRun>> running;
        for (Setup& setup : setups)
            running.push_back(std::async(std::launch::async, costRun, platform, options.costSeconds, setup.web,
                                         setup.viewers));
        for (std::size_t i = 0; i < setups.size(); ++i)
            setups[i].runs.push_back(running[i].get());
    }
    // The median over the rounds of one value per second. For cpu_ns=40000000 in 20.000 s and a
    // scale of 1e-3 it is 40000000 * 0.001 / 20 = 2000 µs a second, which is also the cost per
    // tick, as the clock ticks once a second. A run without a positive length is left out.
    const auto per = [](const std::vector<CostRun>& runs, bool counting, const char* key, double scale) {
        std::vector<double> values;
        for (const CostRun& run : runs) {
            const std::string& line = counting ? run.counting : run.alone;
            const double seconds = field(line, "seconds");
            if (seconds > 0)
                values.push_back(field(line, key) * scale / seconds);
        }
        return median(values);
    };
    std::printf("| program | CPU µs per tick, counting | wake-ups/s, counting | CPU µs/s, standing | wake-ups/s, "
                "standing | peak RSS MB | viewers' stream |\n|---|---|---|---|---|---|---|\n");
    std::vector<double> cpu, wakeUps, peak;
    for (const Setup& setup : setups) {
        std::vector<double> peaks;
        for (const CostRun& run : setup.runs)
            peaks.push_back(double(run.peakKb) / 1024.0);
        cpu.push_back(per(setup.runs, true, "cpu_ns", 1e-3));
        wakeUps.push_back(per(setup.runs, true, "voluntary", 1));
        peak.push_back(median(peaks));
        // The table shows the viewers' stream of the last round only; the other columns are
        // medians over all rounds.
        const std::string& viewers = setup.runs.empty() ? std::string() : setup.runs.back().viewers;
        std::printf("| kelna, %s | %.0f | %.2f | %.0f | %.2f | %.1f | %s |\n", setup.name, cpu.back(), wakeUps.back(),
                    per(setup.runs, false, "cpu_ns", 1e-3), per(setup.runs, false, "voluntary", 1), peak.back(),
                    viewers.empty() ? "—"
                                    : format("%d messages, longest gap %.0f ms, %d still open",
                                             int(field(viewers, "messages")), field(viewers, "longest_gap_ms"),
                                             int(field(viewers, "open")))
                                          .c_str());
    }
    // Only serving without a viewer is held to the limit: against 2000 µs per tick not serving, up
    // to 2200 µs passes. The cost of 100 viewers is reported beside it and has no limit.
    verdict("Serving", cpu[1] <= 1.1 * cpu[0] && wakeUps[1] <= 1.1 * wakeUps[0],
            format("no viewer: %.0f µs per tick and %.2f wake-ups/s against %.0f and %.2f not serving "
                   "(%.2f ×, %.2f ×; guard ≤ 1.1 ×); 100 viewers: %.0f µs and %.2f wake-ups/s (%.2f ×, %.2f ×), peak %.1f MB against "
                   "%.1f MB",
                   cpu[1], wakeUps[1], cpu[0], wakeUps[0], cpu[1] / cpu[0], wakeUps[1] / wakeUps[0], cpu[2], wakeUps[2],
                   cpu[2] / cpu[0], wakeUps[2] / wakeUps[0], peak[2], peak[0]));
}

// ---------------------------------------------------------------------------
// 3. Latency in a real browser

// Reports each new text of the page's element of that id (the seconds, the
// message to the speaker): once changed in the document, and again at the
// start of the next frame, which paints it.
QString observer(const QString& id)
{
    // kelnaSeen is not part of the page: it must be added as a DevTools binding before this script
    // runs, and each call of it arrives here as a Runtime.bindingCalled event. The comparison with
    // last drops callbacks that left the text as it was. Each report carries its text, so the
    // reader can tell one change from another. The element must exist already, since its present
    // text is read at once.
    return uR"((() => {
    const watched = document.getElementById('%1');
    let last = watched.textContent;
    new MutationObserver(() => {
        const now = watched.textContent;
        if (now === last)
            return;
        last = now;
        kelnaSeen('dom ' + now);
        requestAnimationFrame(() => kelnaSeen('frame ' + now));
    }).observe(watched, { childList: true, characterData: true, subtree: true });
    return true;
})())"_s.arg(id);
}

// When the observer reported text, in ms from `from`: changed in the
// document and its next frame; each empty if it did not by giveUp.
struct OnPage {
    // Both are measured on this process's clock.
    std::optional<double> dom, frame;
};
// Reads DevTools events until the frame report for text has come or time is up. Reports of other
// texts are taken and dropped, so an earlier change cannot be mistaken for this one.
OnPage seenOnPage(DevTools& browser, const QString& text, std::int64_t from, std::int64_t giveUp)
{
    OnPage seen;
    while (!seen.frame && nowNs() < giveUp) {
        // The division rounds down, so the added 1 keeps the last fraction of a millisecond from
        // becoming a wait of zero and the loop from spinning.
        browser.read(int((giveUp - nowNs()) / msNs) + 1);
        // Stamped when the event has arrived here, so the figures include its way from the page to
        // this process, and reports that came in one read share a time.
        const std::int64_t at = nowNs();
        for (const QJsonObject& call : browser.takeEvents(u"Runtime.bindingCalled"_s)) {
            const QString payload = call.value(u"payload"_s).toString();
            if (payload == u"dom "_s + text)
                seen.dom = double(at - from) / double(msNs);
            else if (payload == u"frame "_s + text)
                seen.frame = double(at - from) / double(msNs);
        }
    }
    return seen;
}

// Fires the ticks itself instead of waiting for the timer, so 300 samples take about a minute
// rather than five. Any missed change fails the figure, whatever the times of the others.
void latencyFigure(const Options& options)
{
    std::printf("### 3. From a tick to the changed digits in Chromium's page (%d ticks, 200 ms apart, the clock "
                "in this process)\n\n",
                options.latencySamples);
    std::fflush(stdout);
    ServedHere here;
    if (!here.served()) {
        verdict("Latency", false, "the browser view did not start");
        return;
    }
    TForm1& form = here.form;
    const quint16 port = here.port;
    const QByteArray& path = here.path;
    DevTools browser;
    const QString missing = browser.start(QProcessEnvironment::systemEnvironment().toStringList());
    if (!missing.isEmpty()) {
        verdict("Latency", false, missing.toStdString());
        return;
    }
    const QString tab = browser.openPage(u"about:blank"_s);
    browser.call(u"Runtime.enable"_s, {}, tab);
    // Bound before the navigation; a binding stays in place when the tab moves on to another page.
    browser.call(u"Runtime.addBinding"_s, {{u"name"_s, u"kelnaSeen"_s}}, tab);
    browser.call(u"Page.navigate"_s, {{u"url"_s, u"http://127.0.0.1:%1%2"_s.arg(port).arg(QString::fromLatin1(path))}},
                 tab);
    const std::int64_t ready = nowNs() + 20 * secondNs;
    // Waits until the page has digits to show. The observer takes the text it finds as its
    // starting point, and would fail on an element that does not exist yet.
    while (nowNs() < ready
           && browser.evaluate(tab, u"document.getElementById('seconds') && document.getElementById('seconds').textContent"_s)
                  .toString()
                  .isEmpty())
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    browser.evaluate(tab, observer(u"seconds"_s));
    // Starts the clock. The change this may cause is not a sample, so its reports are thrown away
    // before the first tick is timed.
    form.Button1->click();
    QCoreApplication::processEvents();
    browser.takeEvents(u"Runtime.bindingCalled"_s);

    std::vector<double> dom, frame;
    int missed = 0;
    for (int i = 0; i < options.latencySamples; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Taken before the tick runs, so the clock's own work on the tick is part of the latency.
        const std::int64_t tick = nowNs();
        form.Timer1->fireTick();
        // The label is read after the tick and therefore holds the new seconds, which is the text
        // the page has to show. The wait ends 2 s after the tick.
        const auto [domMs, frameMs] = seenOnPage(browser, form.Label18->Caption(), tick, tick + 2 * secondNs);
        // A sample needs both reports; with one missing it goes into neither list, so that the two
        // rows of the table describe the same ticks.
        if (!frameMs || !domMs) {
            ++missed;
            continue;
        }
        dom.push_back(*domMs);
        frame.push_back(*frameMs);
        // Lets the clock's window catch up on its pending events outside the timed part.
        QCoreApplication::processEvents();
    }
    std::printf("| measured at | samples | median ms | p99 ms | max ms |\n|---|---|---|---|---|\n");
    std::printf("| the digits changed in the page's document | %zu | %.2f | %.2f | %.2f |\n", dom.size(), median(dom),
                quantile(dom, 0.99), quantile(dom, 1));
    std::printf("| the next frame after it (the one that paints them) | %zu | %.2f | %.2f | %.2f |\n", frame.size(),
                median(frame), quantile(frame, 0.99), quantile(frame, 1));
    verdict("Latency", missed == 0 && !frame.empty() && quantile(frame, 0.99) < 50,
            format("tick to painted frame: median %.2f ms, p99 %.2f ms (goal p99 < 50 ms), %d of %d changes missed",
                   median(frame), quantile(frame, 0.99), missed, options.latencySamples));
}

// ---------------------------------------------------------------------------
// 4. Flood

void floodFigure(const Options& options)
{
    const int total = options.floodSeconds;
    // Ten quiet seconds come first and give the figures that the flood is compared with.
    const int floodAt = 10;
    std::printf("### 4. A flood from the loopback address (10,000 requests with a wrong key, then 1,000 "
                "connections that never finish, held 12 s), the clock in this process on its real timer, %d s\n\n",
                total);
    std::fflush(stdout);
    ServedHere here;
    if (!here.served()) {
        verdict("Flood", false, "the browser view did not start");
        return;
    }
    TForm1& form = here.form;
    const quint16 port = here.port;
    const QByteArray& path = here.path;
    Child viewer(self().toStdString(), {"--viewers", "1", std::to_string(port), path.toStdString(),
                                        std::to_string(total + 2)});
    // The first line is the viewer's "connected=", so it is on the stream before the clock starts
    // and hears every tick from the beginning.
    viewer.line(10000); // connected

    struct Tick {
        std::int64_t at;
        std::int64_t errorNs;
    };
    std::vector<Tick> ticks;
    // The clock's own handler is kept, called from the wrapper below and put back after the loop.
    // It has to be put back, since the wrapper refers to locals of this function.
    const TNotifyEvent tick = form.Timer1->OnTimer;
    form.Timer1->OnTimer = [&] {
        const std::int64_t now = TTimer::steadyNowNs();
        // Each tick is held against the moment the timer was enabled plus a second for each tick
        // delivered, and not against the tick before, so a slow drift would show as a growing
        // error. With a count of 3 the tick is due 3 s after enabling; at 3.002 s its error is 2
        // ms. The time is read before the clock's handler, whose own work thus does not count.
        ticks.push_back({now, now - (form.Timer1->enabledAtNs() + form.Timer1->ticksDelivered() * secondNs)});
        tick();
    };
    std::vector<std::pair<std::int64_t, long>> memory;
    QTimer sampling;
    sampling.setTimerType(Qt::PreciseTimer);
    // Runs on the same event loop as the clock, so a blocked loop shows here as missing samples
    // and in ticks as late ones.
    QObject::connect(&sampling, &QTimer::timeout, [&] { memory.push_back({nowNs(), residentKb()}); });
    sampling.start(100);

    std::unique_ptr<Child> flood;
    std::int64_t floodStart = 0, floodEnd = 0;
    const std::int64_t begin = nowNs();
    form.Button1->click();
    QEventLoop loop;
    QTimer::singleShot(floodAt * 1000, [&] {
        floodStart = nowNs();
        flood = std::make_unique<Child>(self().toStdString(), std::vector<std::string>{"--flood", std::to_string(port), "12000"});
    });
    QTimer poller;
    QObject::connect(&poller, &QTimer::timeout, [&] {
        // Notices the end of the flood within about 50 ms; the first time it is seen to have
        // exited is kept.
        if (flood) {
            flood->take();
            if (!floodEnd && flood->exited())
                floodEnd = nowNs();
        }
    });
    poller.start(50);
    // Half a second past the last whole second, so that the tick due there is still delivered.
    QTimer::singleShot(total * 1000 + 500, &loop, &QEventLoop::quit);
    loop.exec();
    sampling.stop();
    poller.stop();
    form.Timer1->OnTimer = tick;
    // A flood still running when time is up is taken to end now, so that the ranges below are well
    // formed.
    if (!floodEnd)
        floodEnd = nowNs();

    // The errors without their sign, since early is as wrong as late. The range includes its start
    // and not its end, so adjoining ranges would not share a tick.
    const auto phase = [&](std::int64_t from, std::int64_t to) {
        std::vector<double> errors;
        for (const Tick& t : ticks)
            if (t.at >= from && t.at < to)
                errors.push_back(std::abs(double(t.errorNs)) / double(msNs));
        return errors;
    };
    const auto rss = [&](std::int64_t from, std::int64_t to) {
        std::vector<double> values;
        for (const auto& [at, kb] : memory)
            if (at >= from && at < to)
                values.push_back(double(kb) / 1024.0);
        return values;
    };
    // The time during the flood is extended by 10 s, so that ticks delayed by the server's
    // clearing up afterwards are counted too.
    const std::vector<double> before = phase(begin, floodStart), during = phase(floodStart, floodEnd + 10 * secondNs),
                              all = phase(begin, nowNs());
    // Only the last 5 s before the flood serve as the baseline, which leaves out the growth while
    // the program starts. The last 5 s of the run show what memory stayed in use.
    const std::vector<double> rssBefore = rss(floodStart - 5 * secondNs, floodStart),
                              rssDuring = rss(floodStart, floodEnd),
                              rssAfter = rss(nowNs() - 5 * secondNs, nowNs());
    // The viewer prints its summary on SIGTERM, so it is stopped before its report is read.
    viewer.terminate(10000);
    if (flood)
        flood->finish(10000);
    const std::string stream = viewer.report("viewers");
    std::printf("| tick phase | ticks | median ms | p99 ms | max ms |\n|---|---|---|---|---|\n");
    std::printf("| before the flood | %zu | %.3f | %.3f | %.3f |\n", before.size(), median(before), quantile(before, 0.99),
                quantile(before, 1));
    std::printf("| during it, and 10 s after | %zu | %.3f | %.3f | %.3f |\n", during.size(), median(during),
                quantile(during, 0.99), quantile(during, 1));
    std::printf("\n| memory (RSS of this process: clock and server) | MB |\n|---|---|\n");
    std::printf("| before, median of 5 s | %.1f |\n| during, highest | %.1f |\n| at the end, median of the last 5 s | %.1f |\n",
                median(rssBefore), quantile(rssDuring, 1), median(rssAfter));
    std::printf("\nThe flood: %s. The viewer: %s.\n", flood ? flood->report("flood").c_str() : "did not run",
                stream.c_str());
    // Where a tick was late, so that a disturbance can be told from the flood.
    for (const Tick& t : ticks)
        if (std::abs(t.errorNs) > 3 * msNs)
            std::printf("A tick %.3f ms off at %+.1f s from the flood's start.\n", double(t.errorNs) / 1e6,
                        double(t.at - floodStart) / 1e9);
    // The clock started within the last second counted here, so one tick is taken off, and the
    // verdict below allows one more to be missing: after 45.6 s this is 44.6, and 44 ticks are
    // enough. The text adds the one back and so prints the seconds that passed.
    const double expectedTicks = double(nowNs() - begin) / double(secondNs) - 1;
    verdict("Flood",
            quantile(during, 0.99) <= 5 && double(all.size()) >= expectedTicks - 1 && field(stream, "skipped") == 0
                && field(stream, "longest_gap_ms") < 1500 && median(rssAfter) <= median(rssBefore) + 0.5,
            format("tick phase p99 %.3f ms during the flood (goal ≤ 5 ms), %zu ticks in %.0f s; the viewer's longest "
                   "silence %.0f ms with %d seconds skipped; memory %.1f MB before, %.1f at the height, %.1f after "
                   "(goal: within 0.5 MB of before)",
                   quantile(during, 0.99), all.size(), expectedTicks + 1, field(stream, "longest_gap_ms"),
                   int(field(stream, "skipped")), median(rssBefore), quantile(rssDuring, 1), median(rssAfter)));
}

// ---------------------------------------------------------------------------
// 5. One address holding all it can

struct Answers {
    // A request or tick that failed is in the counters only and leaves no time in the lists, so
    // the medians describe the successes and have to be read together with the counts.
    std::vector<double> page, tick; // ms
    int unanswered = 0, unheard = 0;
    std::optional<double> firstState; // a new viewer's, ms from connecting
};

// The whole answer to a request for the page from 127.0.0.2, within 3 s; ms
// from connecting, or nullopt.
std::optional<double> askForThePage(quint16 port, const QByteArray& path)
{
    const std::int64_t asked = nowNs();
    const std::int64_t giveUp = asked + 3 * secondNs;
    const int fd = connectLoopback(port, true, "127.0.0.2", 3000);
    if (fd < 0)
        return std::nullopt;
    // Connection: close makes the server close after the answer, and that close is how the loop
    // below knows the answer is whole, without reading its length.
    const QByteArray request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.2\r\nConnection: close\r\n\r\n";
    ::send(fd, request.constData(), std::size_t(request.size()), MSG_NOSIGNAL);
    QByteArray reply;
    bool whole = false;
    while (!whole && nowNs() < giveUp) {
        pollfd readable{fd, POLLIN, 0};
        if (::poll(&readable, 1, int((giveUp - nowNs()) / msNs) + 1) <= 0)
            break;
        char bytes[16384];
        const ssize_t n = ::recv(fd, bytes, sizeof bytes, 0);
        if (n > 0)
            reply.append(bytes, n);
        // Only the server's orderly close makes the answer whole. Running out of time or an error
        // leaves it false, and the request then counts as not answered, as does any status other
        // than 200.
        whole = n == 0; // closed by the server once all is sent
        if (n < 0)
            break;
    }
    ::close(fd);
    if (!whole || !reply.startsWith("HTTP/1.1 200"))
        return std::nullopt;
    return double(nowNs() - asked) / double(msNs);
}

// Waits up to 2 s on the stream for a message with the display; whether it came.
bool hearOnStream(int viewer, QByteArray& stream, const QByteArray& display)
{
    // The bytes are gathered in the caller's buffer and searched as a whole, because a message may
    // be split between reads.
    const std::int64_t giveUp = nowNs() + 2 * secondNs;
    const QByteArray expected = "\"display\":\"" + display + '"';
    while (!stream.contains(expected) && nowNs() < giveUp) {
        pollfd readable{viewer, POLLIN, 0};
        if (::poll(&readable, 1, int((giveUp - nowNs()) / msNs) + 1) <= 0)
            break;
        char bytes[8192];
        const ssize_t n = ::recv(viewer, bytes, sizeof bytes, 0);
        if (n <= 0)
            break;
        stream.append(bytes, n);
    }
    const bool heard = stream.contains(expected);
    // Emptied whether or not the display came, so that the next call cannot find an old state. It
    // must not run between a tick and the wait for it, or that tick's message could be lost.
    stream.clear();
    return heard;
}

// From 127.0.0.2: a new viewer, then requests for the page, each followed by
// a tick whose digits are awaited on that viewer's stream.
Answers askAndFollow(TForm1& form, quint16 port, const QByteArray& path, int count)
{
    // Called twice by crowdFigure, without and with the crowd, and does the same both times so
    // that the two results can be compared.
    Answers answers;
    const std::int64_t connecting = nowNs();
    const int viewer = connectLoopback(port, true, "127.0.0.2", 3000);
    QByteArray stream;
    if (viewer >= 0) {
        const QByteArray request = "GET " + path + "events HTTP/1.1\r\nHost: 127.0.0.2\r\n\r\n";
        ::send(viewer, request.constData(), std::size_t(request.size()), MSG_NOSIGNAL);
        // A new viewer is sent the present state without waiting for a tick, so the digits on the
        // form now are what its first message has to show, minutes and seconds joined by a colon.
        const QByteArray now = (form.Label17->Caption() + u':' + form.Label18->Caption()).toUtf8();
        if (hearOnStream(viewer, stream, now))
            answers.firstState = double(nowNs() - connecting) / double(msNs);
    }
    for (int i = 0; i < count; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (const std::optional<double> ms = askForThePage(port, path))
            answers.page.push_back(*ms);
        else
            ++answers.unanswered;
        // The request for the page is over by now, so its time is not part of the tick's.
        const std::int64_t tick = nowNs();
        form.Timer1->fireTick();
        const QByteArray display = (form.Label17->Caption() + u':' + form.Label18->Caption()).toUtf8();
        // Without a viewer's connection every tick counts as unheard, so the figure fails rather
        // than passing on an empty list.
        if (viewer >= 0 && hearOnStream(viewer, stream, display))
            answers.tick.push_back(double(nowNs() - tick) / double(msNs));
        else
            ++answers.unheard;
    }
    if (viewer >= 0)
        ::close(viewer);
    return answers;
}

// Measures the second address first alone and then beside the crowd, on the same server and the
// same running clock, so that the crowd is the one thing that differs.
void crowdFigure(const Options& options)
{
    std::printf("### 5. One address holding all it can (127.0.0.1: a thousand connections open or waiting, the "
                "start of a request on each, every one the server closes opened again), another (127.0.0.2) "
                "asking for the page %d times and following the stream, the clock in this process, ticks fired "
                "here\n\n",
                options.crowdRequests);
    std::fflush(stdout);
    ServedHere here;
    if (!here.served()) {
        verdict("One address", false, "the browser view did not start");
        return;
    }
    TForm1& form = here.form;
    const quint16 port = here.port;
    const QByteArray& path = here.path;
    form.Button1->click();
    const Answers alone = askAndFollow(form, port, path, options.crowdRequests);
    Child crowd(self().toStdString(), {"--crowd", std::to_string(port)});
    // Waits for the crowd's "going". If that does not come within 30 s the measurement is still
    // made and printed, but the verdict fails, as it would say nothing about a crowd.
    const std::optional<std::string> going = crowd.line(30000);
    const Answers during = askAndFollow(form, port, path, options.crowdRequests);
    // SIGTERM makes the crowd close its connections and print its summary, which is read next.
    crowd.terminate(10000);
    const std::string report = crowd.report("crowd");
    std::printf("| from 127.0.0.2 | alone: median / p99 / max ms | during the crowd: median / p99 / max ms | "
                "not answered (alone / during) |\n|---|---|---|---|\n");
    const auto spread = [](const std::vector<double>& values) {
        return format("%.2f / %.2f / %.2f", median(values), quantile(values, 0.99), quantile(values, 1));
    };
    std::printf("| the page: connecting to its whole answer (within 3 s) | %s | %s | %d / %d |\n",
                spread(alone.page).c_str(), spread(during.page).c_str(), alone.unanswered, during.unanswered);
    std::printf("| a tick to its state on the stream (within 2 s) | %s | %s | %d / %d |\n", spread(alone.tick).c_str(),
                spread(during.tick).c_str(), alone.unheard, during.unheard);
    const auto once = [](const std::optional<double>& ms) { return ms ? format("%.2f", *ms) : std::string("none"); };
    std::printf("| a new viewer: connecting to its first state | %s | %s | %d / %d |\n", once(alone.firstState).c_str(),
                once(during.firstState).c_str(), !alone.firstState, !during.firstState);
    std::printf("\nThe crowd: %s (%s).\n", report.empty() ? "did not report" : report.c_str(),
                going ? "it got going" : "it never got going");
    const web::Limits limits;
    // What is judged is that nothing went unanswered or unheard, alone or during the crowd; the
    // times are printed and have no limit here beyond the 3 s and 2 s of the waits themselves.
    verdict("One address",
            going && during.unanswered == 0 && during.unheard == 0 && during.firstState && alone.unanswered == 0
                && alone.unheard == 0,
            format("while one address held all it could (its share: %u of %u connections), another's requests "
                   "for the page: %zu of %d answered within 3 s (p99 %.2f ms, alone %.2f); ticks heard on its "
                   "stream: %zu of %d within 2 s (p99 %.2f ms, alone %.2f)",
                   limits.perAddress, limits.connections, during.page.size(), options.crowdRequests,
                   quantile(during.page, 0.99), quantile(alone.page, 0.99), during.tick.size(),
                   options.crowdRequests, quantile(during.tick, 0.99), quantile(alone.tick, 0.99)));
}

// ---------------------------------------------------------------------------
// 6. Gone viewers

void goneFigure(const Options& options)
{
    // Default-constructed as in the helper, which runs the server, so the goal below is worked out
    // from the same numbers.
    const web::Limits limits;
    std::printf("### 6. Viewers that have gone (%d viewers across a link between network namespaces of the "
                "benchmark's own, the link brought down), the server's limits as they are\n\n",
                options.goneViewers);
    std::fflush(stdout);
    Child gone(self().toStdString(), {"--gone", std::to_string(options.goneViewers)});
    gone.finish(180000);
    // Asked for first, because "gone " with its space would match the skipped line as well. A
    // skipped run gives no verdict, so it does not count as a missed goal.
    const std::string skipped = gone.report("gone skipped");
    if (!skipped.empty()) {
        std::printf("Not measured: %s.\n\n", skipped.substr(std::strlen("gone skipped: ")).c_str());
        return;
    }
    const std::string report = gone.report("gone ");
    std::printf("| viewers | let go | first, s after they went | median, s | last, s | bound (TCP_USER_TIMEOUT), s | "
                "heartbeat, s |\n|---|---|---|---|---|---|---|\n");
    std::printf("| %d | %d | %.2f | %.2f | %.2f | %.1f | %.1f |\n", int(field(report, "viewers")),
                int(field(report, "dropped")), field(report, "first_ms") / 1000, field(report, "median_ms") / 1000,
                field(report, "last_ms") / 1000, field(report, "bound_ms") / 1000, field(report, "heartbeat_ms") / 1000);
    // The bound alone would be too strict, because the wait for an acknowledgement starts only
    // when something is sent on the dead link. Two heartbeats are allowed on top of it.
    const double most = limits.goneMs + 2.0 * limits.heartbeatMs;
    verdict("Gone viewers",
            field(report, "viewers") == options.goneViewers && field(report, "dropped") == options.goneViewers
                && field(report, "last_ms") <= most,
            format("%d of %d let go, %.2f to %.2f s after they went (goal: within the bound and two heartbeats, "
                   "%.1f s)",
                   int(field(report, "dropped")), options.goneViewers, field(report, "first_ms") / 1000,
                   field(report, "last_ms") / 1000, most / 1000));
}

// ---------------------------------------------------------------------------
// 7 and 8. The chair's control, the real program watched from inside

// The real program with the chair's control on, its probe (bench/firstframe.cpp)
// reporting each new text the widgets named in watch paint, and when.
class WatchedClock {
public:
    // Returns once the address with a '#', the control's, has been read. The view's address is
    // expected before it, as reading stops there. Lines in between are kept if they report a
    // paint. When the output ends or a line takes over a minute, an address stays empty and
    // ready() says so.
    WatchedClock(const QByteArray& platform, const std::vector<std::string>& arguments, const std::string& watch,
                 bool onTheSessionBus)
        : m_program(QDir(QCoreApplication::applicationDirPath()).filePath(u"kelna_probed"_s).toStdString(),
                    arguments, environment(platform, watch, onTheSessionBus))
    {
        while (const std::optional<std::string> line = m_program.line(60000)) {
            if (line->rfind("http://", 0) == 0 && line->find('#') != std::string::npos) {
                control = *line;
                break;
            }
            if (line->rfind("http://", 0) == 0)
                view = *line;
            else
                take(*line);
        }
    }
    ~WatchedClock() { m_program.terminate(10000); }
    // The object owns a running program that its destructor ends, so a copy would end it twice.
    WatchedClock(const WatchedClock&) = delete;
    WatchedClock& operator=(const WatchedClock&) = delete;

    bool ready() const { return !view.empty() && !control.empty(); }

    // When the widget name first painted text (any new text, when empty) at
    // or after since, by the program's report, waited for up to timeoutMs.
    std::optional<std::int64_t> painted(const std::string& name, const std::string& text, std::int64_t since,
                                        int timeoutMs)
    {
        // Looks through the reports already kept before it reads more. While it waits for one
        // widget it keeps those of the others, so the heading and the button can be asked for one
        // after the other, whichever was painted first. The times are the program's own, so asking
        // late does not change them.
        const std::int64_t giveUp = nowNs() + std::int64_t(timeoutMs) * msNs;
        for (;;) {
            for (const Painted& it : m_painted)
                if (it.ns >= since && it.name == name && (text.empty() || it.text == text))
                    return it.ns;
            const std::int64_t left = (giveUp - nowNs()) / msNs;
            if (left <= 0)
                return std::nullopt;
            const std::optional<std::string> line = m_program.line(int(left));
            if (!line)
                return std::nullopt;
            take(*line);
        }
    }
    // What it said so far, without waiting; and what it painted before now forgotten.
    void drain()
    {
        // Called before each press or message. It empties the pipe, and with the old paints gone
        // the list searched by painted() stays short.
        while (const std::optional<std::string> line = m_program.line(0))
            take(*line);
        m_painted.clear();
    }

    std::string view;    // the view's address
    std::string control; // the control's, with its key after '#'

private:
    struct Painted {
        std::int64_t ns;
        std::string name, text;
    };

    static std::vector<std::string> environment(const QByteArray& platform, const std::string& watch, bool bus)
    {
        // "watch" keeps the program running after its first frame. Without the bus it gets an
        // address that leads to none, so it cannot hand over to another clock; with it, it shares
        // the session bus that the messages are sent on.
        std::vector<std::string> values{"QT_QPA_PLATFORM=" + platform.toStdString(), "KELNA_BENCH_PROBE=watch",
                                        "KELNA_BENCH_WATCH=" + watch,
                                        "KELNA_BENCH_SPAWN_NS=" + std::to_string(nowNs())};
        if (!bus)
            values.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path="
                             + qEnvironmentVariable("XDG_RUNTIME_DIR").toStdString() + "/no-bus");
        return values;
    }

    // "painted ns=N name=NAME text=TEXT"
    void take(const std::string& line)
    {
        if (line.rfind("painted ", 0) != 0)
            return;
        // In "painted ns=5 name=Button1 text=停止" the name lies between the two markers, each six
        // characters long, and the text runs to the end of the line, so it may contain spaces. The
        // probe collapses runs of white space before printing, so texts to compare with must be in
        // that form.
        const std::size_t name = line.find(" name="), text = line.find(" text=");
        if (name == std::string::npos || text == std::string::npos)
            return;
        m_painted.push_back({std::int64_t(std::atoll(line.c_str() + line.find(" ns=") + 4)),
                             line.substr(name + 6, text - name - 6), line.substr(text + 6)});
    }

    Child m_program;
    std::vector<Painted> m_painted;
};

// Chromium on a page of the clock's, ready once it has heard the clock's
// stream; its network and log no longer followed then, so that a stream's
// messages do not pile up as events. Empty when ready, else why not.
QString openAndHear(DevTools& browser, std::unique_ptr<DevToolsTab>& tab, const QString& url)
{
    // The tab is handed out through the reference because it has to outlive this call: the caller
    // goes on using its id.
    tab = std::make_unique<DevToolsTab>(browser, url, 60000);
    if (!tab->failure.isEmpty())
        return tab->failure;
    if (const QString notHeard = tab->heardTheClock(); !notHeard.isEmpty())
        return notHeard;
    // Switched off only after the clock was heard, as that check needs the network events. Those
    // already waiting are then thrown away.
    browser.call(u"Network.disable"_s, {}, tab->id);
    browser.call(u"Log.disable"_s, {}, tab->id);
    browser.takeEvents(u"Network.eventSourceMessageReceived"_s);
    return {};
}

QString atLoopback(const std::string& address)
{
    // Only the host is replaced. The port, the path and the key after '#' stay, and the control
    // page would not be let in without the last.
    QUrl url(QString::fromStdString(address));
    url.setHost(u"127.0.0.1"_s);
    return url.toString();
}

// The five columns of the tables of figures 7 and 8: the count, then p50, p95, p99 and the
// largest.
std::string spread(const std::vector<double>& values)
{
    return format("%zu | %.2f | %.2f | %.2f | %.2f", values.size(), quantile(values, 0.5), quantile(values, 0.95),
                  quantile(values, 0.99), quantile(values, 1));
}

// A pause between presses that falls at every phase of the clock's second.
void betweenPresses(int i)
{
    // 37 and 100 have no common factor, so a hundred presses in a row get a hundred different
    // pauses from 150 to 249 ms: 150, 187, 224, 161 and so on. Even pauses could keep meeting the
    // same moment between two ticks.
    std::this_thread::sleep_for(std::chrono::milliseconds(150 + (i * 37) % 100));
}

struct Presses {
    // The three lists have one entry for each tap whose two paints were both seen; a tap with only
    // one of them is in missed alone.
    std::vector<double> heading, button, both; // ms from the tap to the main window's paint
    int missed = 0, refused = 0;
};

// Taps on 停止 and 再開 in turn on the control page, each timed from just
// before the tap is sent to the browser to the flushed paint of the main
// window's heading and button, which the press changes; the next tap once
// the page shows the clock as it is now.
Presses pressToggle(WatchedClock& clock, DevTools& browser, const QString& tab, int presses)
{
    Presses run;
    const QString caption = u"document.getElementById('toggle').textContent"_s;
    for (int i = 0; i < presses; ++i) {
        betweenPresses(i);
        clock.drain();
        // The caption names what a tap would do. 停止 means the clock is running, so the tap pauses
        // it: the heading gains 中断中 and the button becomes 再開. Otherwise the opposite is expected.
        const bool pausing = browser.evaluate(tab, caption).toString() == u"停止"_s;
        const std::string heading = pausing ? "講演残り時間 - 中断中" : "講演残り時間";
        const QString button = pausing ? u"再開"_s : u"停止"_s;
        const std::int64_t tapped = nowNs();
        browser.evaluate(tab, controlpage::tap(u"#toggle"_s));
        const std::optional<std::int64_t> headingAt = clock.painted("Label15", heading, tapped, 3000);
        const std::optional<std::int64_t> buttonAt =
            clock.painted("Button1", button.toStdString(), tapped, 3000);
        if (headingAt && buttonAt) {
            run.heading.push_back(double(*headingAt - tapped) / double(msNs));
            run.button.push_back(double(*buttonAt - tapped) / double(msNs));
            // The change is complete when the later of the two is painted: with the heading after
            // 12 ms and the button after 15 ms this is 15 ms.
            run.both.push_back(double(std::max(*headingAt, *buttonAt) - tapped) / double(msNs));
        } else {
            ++run.missed;
        }
        const std::int64_t giveUp = nowNs() + 3 * secondNs;
        // The next round reads the caption to decide what to expect, so a caption not yet updated
        // would make it wait for the wrong texts. This comes after the timing and adds nothing to
        // it.
        while (browser.evaluate(tab, caption).toString() != button && nowNs() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The page's answer field stays empty when a press is accepted, so any text in it is
        // counted as a refusal.
        if (!browser.evaluate(tab, u"document.getElementById('answer').textContent"_s).toString().isEmpty())
            ++run.refused;
    }
    return run;
}

// One program, one browser and one tab serve both halves; only the viewers are added for the
// second, so their effect is what the two results differ by.
void pressFigure(const Options& options, const QByteArray& platform)
{
    std::printf("### 7. From a tap on the control page to the main window's change (the real program with "
                "--web=0 --web-control --start, %s; Chromium on the control page; %d taps on 停止 and 再開 in turn, "
                "alone and with 100 viewers on the view's stream)\n\n",
                platform.constData(), options.presses);
    std::fflush(stdout);
    // The two names are the object names that pressToggle waits for; a widget missing from this
    // list would never be reported. The program runs without the session bus, as the taps reach it
    // over the network.
    WatchedClock clock(platform, {"--web=0", "--web-control", "--start", "--talk", "60", "--bell1", "off",
                                  "--bell2", "off"},
                       "Label15,Button1", false);
    if (!clock.ready()) {
        verdict("Press", false, "the program did not print both addresses");
        return;
    }
    DevTools browser;
    if (const QString missing = browser.start(QProcessEnvironment::systemEnvironment().toStringList());
        !missing.isEmpty()) {
        verdict("Press", false, missing.toStdString());
        return;
    }
    std::unique_ptr<DevToolsTab> tab;
    if (const QString why = openAndHear(browser, tab, atLoopback(clock.control)); !why.isEmpty()) {
        verdict("Press", false, "the control page: " + why.toStdString());
        return;
    }
    const Presses alone = pressToggle(clock, browser, tab->id, options.presses);
    const auto [port, path] = portAndPath(clock.view);
    // The hour is only an upper limit; the viewers are ended by the terminate below as soon as the
    // taps are done.
    Child viewers(self().toStdString(), {"--viewers", "100", std::to_string(port), path.toStdString(), "3600"});
    const std::string connected = viewers.line(30000).value_or(std::string());
    const Presses watched = pressToggle(clock, browser, tab->id, options.presses);
    viewers.terminate(10000);
    const std::string stream = viewers.report("viewers");
    std::printf("| tap to the main window, ms | taps | p50 | p95 | p99 | max |\n|---|---|---|---|---|---|\n");
    std::printf("| alone: the heading (中断中 or not) painted | %s |\n", spread(alone.heading).c_str());
    std::printf("| alone: the button (停止 / 再開) painted | %s |\n", spread(alone.button).c_str());
    std::printf("| alone: both | %s |\n", spread(alone.both).c_str());
    std::printf("| 100 viewers: the heading painted | %s |\n", spread(watched.heading).c_str());
    std::printf("| 100 viewers: the button painted | %s |\n", spread(watched.button).c_str());
    std::printf("| 100 viewers: both | %s |\n", spread(watched.both).c_str());
    std::printf("\nNot seen within 3 s: %d alone, %d with the viewers; answered with a refusal: %d and %d. "
                "The viewers: %s; %s.\n",
                alone.missed, watched.missed, alone.refused, watched.refused, connected.c_str(), stream.c_str());
    // The limit applies to the later of the two paints, in both halves, and all 100 viewers must
    // have connected, or the second half would claim a load it did not have. The space is put
    // before the helper's line because "connected" is its first word, where the fields of other
    // reports follow a space.
    verdict("Press",
            alone.missed == 0 && watched.missed == 0 && alone.refused == 0 && watched.refused == 0
                && quantile(alone.both, 0.99) < 100 && quantile(watched.both, 0.99) < 100
                && field(" " + connected, "connected") == 100,
            format("tap to the main window's change: p99 %.2f ms alone, %.2f ms with 100 viewers (goal < 100 ms); "
                   "%d of %d taps seen each way",
                   quantile(alone.both, 0.99), quantile(watched.both, 0.99),
                   options.presses - std::max(alone.missed, watched.missed), options.presses));
}

struct Arrivals {
    // missed and failed are separate: a message may be shown although its sender got an error, or
    // be accepted and not shown in time.
    std::vector<double> stage, dom, frame; // ms from the sending
    int missed = 0, failed = 0;
};

void messageFigure(const Options& options, const QByteArray& platform)
{
    std::printf("### 8. From a message to the speaker's display and a viewer's page (the real program with "
                "--web=0 --web-control --stage --start on the session bus, %s; Chromium on the control page and "
                "on the view's page; %d messages each from the control page, the bus action message and "
                "kelna --message)\n\n",
                platform.constData(), options.presses);
    std::fflush(stdout);
    // Unlike figure 7 this one needs the real session bus, because two of the three ways of
    // sending go over it.
    WatchedClock clock(platform,
                       {"--web=0", "--web-control", "--stage", "--start", "--talk", "60", "--bell1", "off",
                        "--bell2", "off"},
                       "StageMessage", true);
    if (!clock.ready()) {
        verdict("Message", false, "the program did not print both addresses");
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    const std::int64_t registered = nowNs() + 30 * secondNs;
    // The addresses may be printed before the program has its name on the bus, and a message sent
    // too early would find nobody there. After 30 s the run goes on regardless, and the failures
    // then show in the counts.
    while (!bus.interface()->isServiceRegistered(desktop::applicationId) && nowNs() < registered)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    DevTools browser;
    if (const QString missing = browser.start(QProcessEnvironment::systemEnvironment().toStringList());
        !missing.isEmpty()) {
        verdict("Message", false, missing.toStdString());
        return;
    }
    std::unique_ptr<DevToolsTab> control, view;
    if (const QString why = openAndHear(browser, control, atLoopback(clock.control)); !why.isEmpty()) {
        verdict("Message", false, "the control page: " + why.toStdString());
        return;
    }
    if (const QString why = openAndHear(browser, view, atLoopback(clock.view)); !why.isEmpty()) {
        verdict("Message", false, "the view's page: " + why.toStdString());
        return;
    }
    // The binding has to exist before the observer runs, since the observer's first report calls
    // it.
    browser.call(u"Runtime.addBinding"_s, {{u"name"_s, u"kelnaSeen"_s}}, view->id);
    browser.evaluate(view->id, observer(u"message"_s));
    const std::string kelna = QDir(QCoreApplication::applicationDirPath()).filePath(u"../kelna"_s).toStdString();

    // The values index names, prefixes and arrivals, so all three must keep this order.
    enum Way { Page, Bus, Launcher };
    const char* names[] = {"the control page (its own text, 送信)", "the bus action message", "kelna --message"};
    const char* prefixes[] = {"操作ページから", "バスから", "コマンドから"};
    Arrivals arrivals[3];
    for (const Way way : {Page, Bus, Launcher}) {
        Arrivals& run = arrivals[way];
        for (int i = 0; i < options.presses; ++i) {
            betweenPresses(i);
            clock.drain();
            // Takes in what has already arrived, without waiting, and throws it away, so that only
            // reports from after the sending are left to look through.
            browser.read(0);
            browser.takeEvents(u"Runtime.bindingCalled"_s);
            // The prefix and the number make each text unique in the whole figure, as in "バスから 3",
            // so a late paint of an earlier message cannot pass for this one.
            const QString text = QString::fromUtf8(prefixes[way]) + u' ' + QString::number(i + 1);
            std::unique_ptr<Child> launcher;
            std::optional<QDBusPendingCall> call;
            // Taken before the way of sending is chosen, so kelna --message is charged for
            // starting its process as well, as a user would feel it.
            const std::int64_t sent = nowNs();
            if (way == Page) {
                browser.evaluate(control->id, controlpage::say(text));
            } else if (way == Bus) {
                QDBusMessage message = QDBusMessage::createMethodCall(desktop::applicationId, desktop::objectPath,
                                                                      u"org.freedesktop.Application"_s,
                                                                      u"ActivateAction"_s);
                const QVariantList parameter{QVariant::fromValue(QDBusVariant(text))};
                message.setArguments({u"message"_s, QVariant::fromValue(parameter), QVariantMap()});
                // Sent without waiting for the reply, which would delay the reading of the page's
                // events and so the times given to them. The reply is collected after the timing.
                call.emplace(bus.asyncCall(message));
            } else {
                launcher =
                    std::make_unique<Child>(kelna, std::vector<std::string>{"--message", text.toStdString()});
            }
            // The page is waited for first, because its events are stamped when they are read
            // here. The program's paint reports carry their own times and can be read afterwards
            // without loss.
            const auto [dom, frame] = seenOnPage(browser, text, sent, sent + 3 * secondNs);
            const std::optional<std::int64_t> stage =
                clock.painted("StageMessage", text.toStdString(), sent, 3000);
            // Each way's own answer: the page's words, the call's reply, the command's status.
            if (way == Page) {
                const QString answer = u"document.getElementById('answer').textContent"_s;
                const std::int64_t answered = nowNs() + 3 * secondNs;
                // The answer may come a little later than the paint, so it is given up to 3 s; an
                // empty or different text then counts as failed.
                while (browser.evaluate(control->id, answer).toString().isEmpty() && nowNs() < answered)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                run.failed += browser.evaluate(control->id, answer).toString() != u"送信しました"_s;
            } else if (call) {
                call->waitForFinished();
                run.failed += call->isError();
            } else {
                launcher->finish(10000);
                run.failed += !launcher->succeeded();
            }
            // All three times or none, so that the rows of the table describe the same messages.
            if (!stage || !dom || !frame) {
                ++run.missed;
                continue;
            }
            run.stage.push_back(double(*stage - sent) / double(msNs));
            run.dom.push_back(*dom);
            run.frame.push_back(*frame);
        }
    }
    // Takes the last message off the display, now that everything has been measured.
    browser.evaluate(control->id, controlpage::tap(u"#clear"_s));
    std::printf("| from the sending, ms | messages | p50 | p95 | p99 | max |\n|---|---|---|---|---|---|\n");
    bool met = true;
    std::string detail;
    for (const Way way : {Page, Bus, Launcher}) {
        const Arrivals& run = arrivals[way];
        std::printf("| %s: the speaker's display painted it | %s |\n", names[way], spread(run.stage).c_str());
        std::printf("| %s: the viewer's page, in its document | %s |\n", names[way], spread(run.dom).c_str());
        std::printf("| %s: the viewer's page, the next frame | %s |\n", names[way], spread(run.frame).c_str());
        // One way that misses a message, gets an error or exceeds 100 ms fails the whole figure;
        // the loop still goes on, so that the other rows and their details are printed.
        met = met && run.missed == 0 && run.failed == 0 && quantile(run.stage, 0.99) < 100
              && quantile(run.frame, 0.99) < 100;
        detail += format("%s%s: p99 %.2f ms to the speaker's display, %.2f ms to the viewer's frame (%d of %d "
                         "missed, %d failed)",
                         detail.empty() ? "" : "; ", names[way], quantile(run.stage, 0.99), quantile(run.frame, 0.99),
                         run.missed, options.presses, run.failed);
    }
    verdict("Message", met, detail + " (goal p99 < 100 ms)");
}

Options parseOptions(const QStringList& arguments)
{
    Options options;
    bool onlyGiven = false;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // Takes the following argument and moves past it. Nothing there, or something that is not
        // a number, gives 0, which the std::max of most options raises to their smallest value:
        // "--rounds x" means one round.
        const auto next = [&] { return i + 1 < arguments.size() ? arguments[++i].toInt() : 0; };
        if (argument == u"--quick") {
            // Applied at its place in the line, so later options win: "--quick --presses 100"
            // keeps 100 presses, while "--presses 100 --quick" ends with 40.
            options.costSeconds = 6;
            options.rounds = 1;
            options.latencySamples = 60;
            options.floodSeconds = 35;
            options.crowdRequests = 20;
            options.presses = 40;
        } else if (argument == u"--cost-seconds") {
            options.costSeconds = std::max(3, next());
        } else if (argument == u"--rounds") {
            options.rounds = std::max(1, next());
        } else if (argument == u"--samples") {
            options.latencySamples = std::max(10, next());
        } else if (argument == u"--presses") {
            options.presses = std::max(10, next());
        } else if (argument == u"--before") {
            options.before = i + 1 < arguments.size() ? arguments[++i].toStdString() : std::string();
        } else if (argument == u"--only") {
            // Given again, one more figure.
            if (!onlyGiven)
                options.figures.clear();
            // The first --only empties the default list, and the following ones add to it. A
            // number that is no figure is kept here and passed over by the switch in main.
            onlyGiven = true;
            options.figures.push_back(next());
        } else {
            std::fprintf(stderr, "usage: kelna_webbench [--quick] [--cost-seconds N] [--rounds N] [--samples N] "
                                 "[--presses N] [--before KELNA_PROBED] [--only 1|2|3|4|5|6|7|8]...\n");
            std::exit(2);
        }
    }
    return options;
}

} // namespace

int main(int argc, char* argv[])
{
    // The helper modes are told by the first argument and the exact number of arguments, and
    // return before any QApplication is built. With a wrong number the word reaches parseOptions,
    // which does not know it and ends with the usage text.
    if (argc == 6 && std::strcmp(argv[1], "--viewers") == 0)
        return runViewers(std::atoi(argv[2]), quint16(std::atoi(argv[3])), argv[4], std::atoi(argv[5]));
    if (argc == 4 && std::strcmp(argv[1], "--flood") == 0)
        return runFlood(quint16(std::atoi(argv[2])), std::atoi(argv[3]));
    if (argc == 3 && std::strcmp(argv[1], "--crowd") == 0)
        return runCrowd(quint16(std::atoi(argv[2])));
    if (argc == 3 && std::strcmp(argv[1], "--gone") == 0)
        return runGone(std::atoi(argv[2]));

    // The programs run on the display given; the clock of figures 3 and 4 here, offscreen.
    const QByteArray childPlatform = qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb";
    // Qt reads this when the application is built, so it must be set before that. The programs
    // started for figures 1, 2, 7 and 8 are given childPlatform in their own environment instead.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // The clocks that run in this process get a handler that does nothing, so no bell sounds
    // during the figures.
    setBeepHandler([] {});
    const Options options = parseOptions(QCoreApplication::arguments());
    std::printf("## The browser view's benchmark\n\n%u cores; Qt %s\n\n", std::thread::hardware_concurrency(), qVersion());
    std::fflush(stdout);
    for (const int figure : options.figures) {
        switch (figure) {
        case 1: offFigure(childPlatform, options); break;
        case 2: costFigure(options, childPlatform); break;
        case 3: latencyFigure(options); break;
        case 4: floodFigure(options); break;
        case 5: crowdFigure(options); break;
        case 6: goneFigure(options); break;
        case 7: pressFigure(options, childPlatform); break;
        case 8: messageFigure(options, childPlatform); break;
        default: break;
        }
    }
    std::printf("%s\n", verdictsFailed ? "Some goals were missed." : "Every goal is met.");
    // Non-zero when at least one verdict failed, so a script can go by the exit status. A figure
    // that was skipped does not count.
    return verdictsFailed ? 1 : 0;
}
