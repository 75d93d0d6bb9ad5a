#pragma once
// A proxy of the test's own between a browser and the program, on the
// loopback address: it listens on 127.0.0.1, forwards each connection to
// the program's port there, and records every byte that crosses, both
// ways, so that a test can look for what must never cross (a key, in any
// form); it may hold each way's bytes for a while, as a slow link does. It
// runs on a thread of its own, takes at most 256 connections, and closes
// everything when it goes out of scope.
#include "webclient.h"

#include <QByteArray>
#include <QList>
#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

class RecordingProxy {
public:
    // What crossed on one connection.
    struct Recorded {
        QByteArray toServer;
        QByteArray toClient;
    };

    // delayMs: how long each way holds what it carries before passing it
    // on, as a slow link between a phone and the laptop would.
    explicit RecordingProxy(quint16 target, int delayMs = 0) : m_target(target), m_delayMs(delayMs)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = webclient::loopback(0);
        socklen_t length = sizeof address;
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(m_listen, 64) != 0
            || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        m_thread = std::thread([this] { run(); });
    }
    ~RecordingProxy()
    {
        if (m_thread.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(m_stop, &one, sizeof one);
            m_thread.join();
        }
        for (const Pair& pair : m_pairs)
            for (const int fd : {pair.client, pair.server})
                ::close(fd);
        for (const int fd : {m_listen, m_stop})
            if (fd >= 0)
                ::close(fd);
    }
    RecordingProxy(const RecordingProxy&) = delete;
    RecordingProxy& operator=(const RecordingProxy&) = delete;

    // Where browsers are sent; 0 when the proxy could not listen.
    quint16 port() const { return m_port; }

    // Every connection so far, as it stands now.
    QList<Recorded> recorded() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_recorded;
    }

    // Whether any of the bytes that crossed, either way, contain `bytes`.
    bool crossed(const QByteArray& bytes) const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return std::any_of(m_recorded.begin(), m_recorded.end(), [&](const Recorded& r) {
            return r.toServer.contains(bytes) || r.toClient.contains(bytes);
        });
    }

private:
    // One way of a connection: what it read, held until it is due.
    struct Way {
        int from;
        int to;
        QByteArray Recorded::*record;
        std::deque<std::pair<qint64, QByteArray>> held; // due, bytes
        bool ended = false; // its sender sent all it will send
        bool shut = false;  // and all of it was passed on
    };
    struct Pair {
        int client;
        int server;
        qsizetype index; // in m_recorded
        Way up;          // to the server
        Way down;        // to the client
    };

    static qint64 nowMs()
    {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
    }

    void accept()
    {
        const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = webclient::loopback(m_target);
        if (m_pairs.size() >= 256 || server < 0
            || ::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(client);
            if (server >= 0)
                ::close(server);
            return;
        }
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_pairs.push_back({client, server, m_recorded.size(), {client, server, &Recorded::toServer, {}},
                           {server, client, &Recorded::toClient, {}}});
        m_recorded.append(Recorded{});
    }

    // What one side sent, recorded and held for its delay.
    void take(Way& way, qsizetype index)
    {
        char buffer[16384];
        const ssize_t n = ::recv(way.from, buffer, sizeof buffer, 0);
        if (n <= 0) {
            way.ended = true;
            return;
        }
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            (m_recorded[index].*way.record).append(buffer, n);
        }
        way.held.emplace_back(nowMs() + m_delayMs, QByteArray(buffer, n));
    }

    // What is due passed on; once all of it is, the end too.
    void pass(Way& way, qint64 now)
    {
        while (!way.held.empty() && way.held.front().first <= now) {
            const QByteArray& bytes = way.held.front().second;
            for (qsizetype sent = 0; sent < bytes.size();) {
                const ssize_t m = ::send(way.to, bytes.constData() + sent, std::size_t(bytes.size() - sent),
                                         MSG_NOSIGNAL);
                if (m <= 0) {
                    way.held.clear();
                    way.ended = true;
                    break;
                }
                sent += m;
            }
            if (!way.held.empty())
                way.held.pop_front();
        }
        if (way.ended && way.held.empty() && !way.shut) {
            ::shutdown(way.to, SHUT_WR);
            way.shut = true;
        }
    }

    void run()
    {
        for (;;) {
            std::vector<pollfd> watched{{m_stop, POLLIN, 0}, {m_listen, POLLIN, 0}};
            qint64 due = -1;
            for (const Pair& pair : m_pairs)
                for (const Way* way : {&pair.up, &pair.down}) {
                    watched.push_back({way->ended ? -1 : way->from, POLLIN, 0});
                    if (!way->held.empty())
                        due = due < 0 ? way->held.front().first : std::min(due, way->held.front().first);
                }
            const int timeout = due < 0 ? -1 : int(std::max<qint64>(0, due - nowMs()));
            if (::poll(watched.data(), watched.size(), timeout) < 0)
                continue;
            if (watched[0].revents)
                return;
            for (std::size_t i = 0; i < m_pairs.size(); ++i) {
                Pair& pair = m_pairs[i];
                if (watched[2 + 2 * i].revents)
                    take(pair.up, pair.index);
                if (watched[3 + 2 * i].revents)
                    take(pair.down, pair.index);
            }
            const qint64 now = nowMs();
            for (Pair& pair : m_pairs) {
                pass(pair.up, now);
                pass(pair.down, now);
            }
            // Both ways ended: the pair is closed, what it carried kept.
            m_pairs.erase(std::remove_if(m_pairs.begin(), m_pairs.end(),
                                         [](const Pair& pair) {
                                             if (!pair.up.shut || !pair.down.shut)
                                                 return false;
                                             ::close(pair.client);
                                             ::close(pair.server);
                                             return true;
                                         }),
                          m_pairs.end());
            if (watched[1].revents)
                accept();
        }
    }

    const quint16 m_target;
    const int m_delayMs;
    quint16 m_port = 0;
    int m_listen = -1;
    int m_stop = -1;
    std::thread m_thread;
    std::vector<Pair> m_pairs; // the proxy's thread's own
    mutable std::mutex m_mutex;
    QList<Recorded> m_recorded;
};
