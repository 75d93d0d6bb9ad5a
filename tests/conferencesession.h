#pragma once
// A conference of the test's own: its file in a folder of the test's, for
// a port that was free, and its broker (Debian's
// mosquitto, run as the overview runs it) started, stopped, killed and
// started again by the test. Each has a name of its own, so that tests in
// parallel keep their retained state apart; it is removed with the test.
#include "conference/broker.h"
#include "conference/conferencefile.h"
#include "waiting.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <csignal>
#include <memory>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A port for a conference's broker that is free now, below the range the
// system hands out to sockets of their own (32768 on): the broker takes it
// a moment later, and in between no test's connection may be given it,
// as one given a port by the system could be under a flood of connections.
inline quint16 freeConferencePort()
{
    for (int tries = 0; tries < 200; ++tries) {
        const quint16 port = quint16(20000 + QRandomGenerator::global()->bounded(12000));
        bool free = true;
        for (const int family : {AF_INET, AF_INET6}) {
            const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0)
                continue;
            sockaddr_storage address{};
            socklen_t length = 0;
            if (family == AF_INET) {
                auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
                v4->sin_family = AF_INET;
                v4->sin_port = htons(port);
                length = sizeof *v4;
            } else {
                auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
                v6->sin6_family = AF_INET6;
                v6->sin6_port = htons(port);
                length = sizeof *v6;
            }
            free = free && ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
            ::close(fd);
        }
        if (free)
            return port;
    }
    return 0;
}

class TestConference {
public:
    TestConference()
    {
        const QString name = QStringLiteral("test-%1").arg(QRandomGenerator::global()->generate64(), 16, 16,
                                                           QLatin1Char('0'));
        m_path = m_folder.filePath(name + QStringLiteral(".conf"));
        QString why;
        if (!m_folder.isValid() || !conference::createConferenceFile(m_path, {QStringLiteral("127.0.0.1")}, &why)) {
            m_failure = QStringLiteral("no conference file: ") + why;
            return;
        }
        choosePort();
    }
    ~TestConference()
    {
        m_broker.reset();
        if (!file.name.isEmpty())
            QDir(conference::Broker::stateFolder(file.name)).removeRecursively();
    }
    TestConference(const TestConference&) = delete;
    TestConference& operator=(const TestConference&) = delete;

    // Why it could not be made, or "".
    const QString& failure() const { return m_failure; }
    const QString& path() const { return m_path; }
    QString folder() const { return m_folder.path(); }

    // Its broker, started as the overview starts it: "" once it listens,
    // else why not. A port taken meanwhile by someone else is given up for
    // another free one, a few times.
    QString startBroker()
    {
        QString why;
        for (int tries = 0; tries < 5; ++tries) {
            bool another = false;
            m_broker = conference::Broker::start(file, &why, &another);
            if (m_broker)
                return {};
            if (!another && !why.contains(QStringLiteral("in use")))
                return QStringLiteral("the conference's broker did not start: ") + why;
            if (m_restarting)
                return QStringLiteral("the conference's broker did not start again on its port: ") + why;
            choosePort();
        }
        return QStringLiteral("no free port for the conference's broker: ") + why;
    }
    // Ends it as a crash would (SIGKILL), or asks it to end (SIGTERM), and
    // waits until it has; startBroker() then starts it again on the same port.
    void stopBroker(int signal = SIGKILL)
    {
        if (!m_broker)
            return;
        const qint64 pid = m_broker->pid();
        ::kill(pid_t(pid), signal);
        m_broker.reset(); // waits for its end
        m_restarting = true;
    }
    qint64 brokerPid() const { return m_broker ? m_broker->pid() : 0; }

    conference::ConferenceFile file;

private:
    void choosePort()
    {
        const quint16 port = freeConferencePort();
        QFile text(m_path);
        QByteArray contents;
        if (text.open(QIODevice::ReadOnly))
            contents = text.readAll();
        text.close();
        const qsizetype at = contents.indexOf("\nport = ");
        if (port == 0 || at < 0) {
            m_failure = QStringLiteral("no port for the conference");
            return;
        }
        contents = contents.left(at) + "\nport = " + QByteArray::number(port)
                   + contents.mid(contents.indexOf('\n', at + 1));
        if (!text.open(QIODevice::WriteOnly | QIODevice::Truncate) || text.write(contents) != contents.size()) {
            m_failure = QStringLiteral("the conference file cannot be written");
            return;
        }
        text.close();
        QString why;
        const std::optional<conference::ConferenceFile> read = conference::readConferenceFile(m_path, &why);
        if (!read)
            m_failure = why;
        else
            file = *read;
    }

    QTemporaryDir m_folder;
    QString m_path;
    QString m_failure;
    std::unique_ptr<conference::Broker> m_broker;
    bool m_restarting = false;
};

// Skips where the machine has no mosquitto, fails on anything else.
#define KELNA_CONFERENCE_READY(test)                                                                           \
    do {                                                                                                       \
        QVERIFY2((test).failure().isEmpty(), qPrintable((test).failure()));                                   \
        if (conference::Broker::program().isEmpty())                                                           \
            QSKIP("mosquitto (Debian's package mosquitto) is not installed");                                  \
        const QString kelnaNotStarted = (test).startBroker();                                                 \
        QVERIFY2(kelnaNotStarted.isEmpty(), qPrintable(kelnaNotStarted));                                     \
    } while (false)
