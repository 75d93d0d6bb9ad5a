#pragma once
// A proxy of the test's own between a browser and the program, on the
// loopback address: it listens on 127.0.0.1, forwards each connection to
// the program's port there, and records every byte that crosses, both
// ways, so that a test can look for what must never cross (a key, in any
// form). It runs on a thread of its own, takes at most 256 connections, and
// closes everything when it goes out of scope.
#include "webclient.h"

#include <QByteArray>
#include <QList>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

class RecordingProxy {
public:
    // What crossed on one connection.
    struct Recorded {
        QByteArray toServer;
        QByteArray toClient;
    };

    explicit RecordingProxy(quint16 target) : m_target(target)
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
    struct Pair {
        int client;
        int server;
        qsizetype index; // in m_recorded
        bool clientDone = false; // it sent all it will send
        bool serverDone = false;
    };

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
        m_pairs.push_back({client, server, m_recorded.size()});
        m_recorded.append(Recorded{});
    }

    // What one side sent, recorded and passed on; false once it has sent all.
    bool forward(int from, int to, QByteArray Recorded::*record, qsizetype index)
    {
        char buffer[16384];
        const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
        if (n <= 0) {
            ::shutdown(to, SHUT_WR);
            return false;
        }
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            (m_recorded[index].*record).append(buffer, n);
        }
        for (ssize_t sent = 0; sent < n;) {
            const ssize_t m = ::send(to, buffer + sent, std::size_t(n - sent), MSG_NOSIGNAL);
            if (m <= 0)
                return false;
            sent += m;
        }
        return true;
    }

    void run()
    {
        for (;;) {
            std::vector<pollfd> watched{{m_stop, POLLIN, 0}, {m_listen, POLLIN, 0}};
            for (const Pair& pair : m_pairs) {
                watched.push_back({pair.clientDone ? -1 : pair.client, POLLIN, 0});
                watched.push_back({pair.serverDone ? -1 : pair.server, POLLIN, 0});
            }
            if (::poll(watched.data(), watched.size(), -1) < 0)
                continue;
            if (watched[0].revents)
                return;
            for (std::size_t i = 0; i < m_pairs.size(); ++i) {
                Pair& pair = m_pairs[i];
                if (watched[2 + 2 * i].revents)
                    pair.clientDone = !forward(pair.client, pair.server, &Recorded::toServer, pair.index);
                if (watched[3 + 2 * i].revents)
                    pair.serverDone = !forward(pair.server, pair.client, &Recorded::toClient, pair.index);
            }
            // Both ways ended: the pair is closed, what it carried kept.
            m_pairs.erase(std::remove_if(m_pairs.begin(), m_pairs.end(),
                                         [](const Pair& pair) {
                                             if (!pair.clientDone || !pair.serverDone)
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
    quint16 m_port = 0;
    int m_listen = -1;
    int m_stop = -1;
    std::thread m_thread;
    std::vector<Pair> m_pairs; // the proxy's thread's own
    mutable std::mutex m_mutex;
    QList<Recorded> m_recorded;
};
