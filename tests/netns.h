#pragma once
// A network of the process's own, for a peer that can be made to stop
// answering: the calling thread moves into a network namespace of its own
// ("here", 198.51.100.1), joined by a veth pair to a second one ("there",
// 198.51.100.2) in which sockets for the peer are made. Bringing there's end
// of the link down drops every packet between the two, as a phone that went
// to sleep or left the Wi-Fi would. Nothing of it reaches any other network,
// and it goes with the process. It needs root (CAP_NET_ADMIN) and iproute2.
#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

class PrivateNetwork {
public:
    static constexpr const char* hereAddress = "198.51.100.1";
    static constexpr const char* thereAddress = "198.51.100.2";

    PrivateNetwork() = default;
    PrivateNetwork(const PrivateNetwork&) = delete;
    PrivateNetwork& operator=(const PrivateNetwork&) = delete;
    ~PrivateNetwork()
    {
        if (m_there >= 0)
            ::close(m_there);
    }

    // Empty once made, else why it cannot be made on this machine.
    QString make()
    {
        if (::unshare(CLONE_NEWNET) != 0)
            return QStringLiteral("no network namespace of the test's own can be made here (%1); "
                                  "it takes root or CAP_NET_ADMIN")
                .arg(QString::fromLocal8Bit(std::strerror(errno)));
        // There: made on a thread that goes at once, held by its descriptor.
        std::thread([this] {
            if (::unshare(CLONE_NEWNET) == 0)
                m_there = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        }).join();
        if (m_there < 0)
            return QStringLiteral("the second network namespace cannot be made");
        m_ip = QStandardPaths::findExecutable(QStringLiteral("ip"));
        if (m_ip.isEmpty())
            m_ip = QStandardPaths::findExecutable(QStringLiteral("ip"), {QStringLiteral("/usr/sbin"),
                                                                          QStringLiteral("/sbin")});
        if (m_ip.isEmpty())
            return QStringLiteral("iproute2's ip is not installed (scripts/setup.sh installs it)");
        const QString thereFile = QStringLiteral("/proc/%1/fd/%2").arg(::getpid()).arg(m_there);
        QString why;
        const bool made = ip(words("link set lo up"), &why)
                          && ip(words("link add kelna-here type veth peer name kelna-there netns") << thereFile,
                             &why)
                          && ip(words("address add %1/30 dev kelna-here", hereAddress), &why)
                          && ip(words("link set kelna-here up"), &why)
                          && there(words("address add %1/30 dev kelna-there", thereAddress), &why)
                          && there(words("link set kelna-there up"), &why);
        return made ? QString() : why;
    }

    // There, as nsenter --net= takes it, for a program to run in it.
    QString thereNamespace() const { return QStringLiteral("/proc/%1/fd/%2").arg(::getpid()).arg(m_there); }

    // A socket in there, connected to here's address on port; -1 when it cannot be.
    int connectFromThere(quint16 port) const
    {
        int fd = -1;
        std::thread([&] {
            if (::setns(m_there, CLONE_NEWNET) != 0)
                return;
            fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            ::inet_pton(AF_INET, hereAddress, &address.sin_addr);
            timeval limit{5, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                ::close(fd);
                fd = -1;
            }
        }).join();
        return fd;
    }

    // Brings there's end of the link down (every packet dropped) or up again.
    bool setThereUp(bool up, QString* why = nullptr) const
    {
        QString failure;
        const bool done =
            there(words(up ? "link set kelna-there up" : "link set kelna-there down"), &failure);
        if (why)
            *why = failure;
        return done;
    }

private:
    static QStringList words(const char* text, const char* address = nullptr)
    {
        const QString line = QString::fromLatin1(text);
        return (address ? line.arg(QLatin1String(address)) : line).split(u' ');
    }
    bool ip(const QStringList& arguments, QString* why) const { return run(m_ip, arguments, why); }
    bool there(const QStringList& arguments, QString* why) const
    {
        return run(QStringLiteral("nsenter"),
                   QStringList{QStringLiteral("--net=/proc/%1/fd/%2").arg(::getpid()).arg(m_there), m_ip}
                       + arguments,
                   why);
    }
    static bool run(const QString& program, const QStringList& arguments, QString* why)
    {
        QProcess process;
        process.start(program, arguments);
        const bool finished = process.waitForFinished(30000);
        if (finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
            return true;
        *why = QStringLiteral("%1 %2 failed: %3")
                   .arg(program, arguments.join(u' '),
                        finished ? QString::fromLocal8Bit(process.readAllStandardError()).trimmed()
                                 : QStringLiteral("no end in 30 s"));
        return false;
    }

    int m_there = -1;
    QString m_ip;
};
