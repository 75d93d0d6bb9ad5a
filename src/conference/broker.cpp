/*
 * Runs mosquitto as a child process for one conference. Broker::start finds the program, makes a
 * private runtime folder and a lasting state folder, writes the keys, the access list and the
 * configuration, and gives up if the port already answers. It then launches mosquitto and polls
 * the port until a connection succeeds. Each failure fills *why and returns nullptr, and dropping
 * the half-made Broker ends whatever was running by then. The object owns both the folder and the
 * process; its destructor stops the process first, while the configuration is still there.
 */
#include "broker.h"

#include "topics.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <csignal>

#include <netinet/in.h>
#include <pwd.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace conference {

namespace {

// A broker that is not listening within this has not started.
constexpr int startMs = 10'000;

// The permissions are narrowed before the contents go in, so the key is never in a file that
// others may read. A short write or a failed flush counts as failure, so that mosquitto is not
// started on half a file.
bool writePrivate(const QString& path, const QByteArray& contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
           && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) && file.write(contents) == contents.size()
           && file.flush();
}

// Whether something listens on the port of the loopback address.
bool listening(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A completed connection is the whole test, and nothing is sent over it. Whatever program
    // holds the port gives true, so the answer does not say that it is mosquitto.
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

QString userName()
{
    // A user without an entry in the user database is given by number.
    const passwd* user = ::getpwuid(::getuid());
    return user && user->pw_name ? QString::fromLocal8Bit(user->pw_name) : QString::number(::getuid());
}

// A private folder in the user's runtime folder, which goes with the session.
QString runtimeFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return runtime.isEmpty() || !QDir::isAbsolutePath(runtime) ? QDir::tempPath() : runtime;
}

} // namespace

// The name goes into the path as the hex of its UTF-8, so that it is one plain folder name
// whatever characters it has: "gakkai" gives "67616b6b6169". The same name leads to the same
// folder at each start, which is how retained state is found again.
QString Broker::stateFolder(const QString& conference)
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + u"/.local/state"_s;
    return base + u"/kelna/conference/"_s + QString::fromLatin1(conference.toUtf8().toHex()) + u'/';
}

QString Broker::program()
{
    const QString found = QStandardPaths::findExecutable(u"mosquitto"_s);
    if (!found.isEmpty())
        return found;
    // /usr/sbin is often not on an ordinary user's PATH, so these two folders are searched when
    // the PATH gives nothing. The result is empty when they have no mosquitto either.
    return QStandardPaths::findExecutable(u"mosquitto"_s, {u"/usr/sbin"_s, u"/usr/local/sbin"_s});
}

QString Broker::accessList(const QString& conference)
{
    const QString rooms = QString::fromUtf8(everyRoomTopic(conference, "")); // ".../rooms/+/"
    // Cuts the "+/" off the end and puts mosquitto's %c there, which stands for the client id in a
    // pattern line. A room connected as "A" may thus write ".../rooms/A/state" but not the state
    // of "B". QString::arg leaves %c alone, since it replaces numbered places only.
    const QString own = rooms.chopped(2) + u"%c/"_s;                          // ".../rooms/%c/"
    return u"# Written by ケルナ's overview for the conference; the overview rewrites it at each start.\n"
           "user %1\n"
           "topic read %2state\n"
           "topic read %2presence\n"
           "topic write %2message\n"
           "\n"
           "user %3\n"
           "topic read %2presence\n"
           "\n"
           "pattern write %4state\n"
           "pattern write %4presence\n"
           "pattern read %4message\n"_s.arg(QString::fromLatin1(overviewIdentity), rooms,
                                             QString::fromLatin1(roomIdentity), own);
}

QString Broker::configuration(const ConferenceFile& conference, const QString& folder, const QString& state)
{
    return u"# Written by ケルナ's overview for the conference; the overview rewrites it at each start.\n"
           "per_listener_settings false\n"
           "allow_anonymous false\n"
           "persistence true\n"
           "persistence_location %1\n"
           "autosave_interval 60\n"
           "max_packet_size %2\n"
           "max_queued_messages 1000\n"
           "log_dest stderr\n"
           "log_type error\n"
           "log_type warning\n"
           // Run as root, mosquitto would become another user, who cannot
           // read the private folder: it stays the overview's user.
           "user %6\n"
           // The one listener; an option of a listener's before it would
           // open mosquitto's default one as well.
           "listener %4\n"
           // A listener's own setting, after its listener: before any, it
           // would open mosquitto's default listener on port 1883 of every
           // address, without TLS, which a second overview or Debian's own
           // mosquitto service then holds.
           "max_connections %3\n"
           "psk_hint kelna\n"
           "psk_file %5/psk\n"
           "use_identity_as_username true\n"
           "acl_file %5/acl\n"_s.arg(state)
        .arg(largestPayload * 2)
        .arg(2 * mostRooms + 100)
        .arg(conference.port)
        .arg(folder, userName());
}

// why must not be null; another may be. Call it from a thread that lives as long as the broker
// should: Linux ties the parent-death signal set below to the thread that started the child, not
// to the whole process.
std::unique_ptr<Broker> Broker::start(const ConferenceFile& conference, QString* why, bool* another)
{
    if (another)
        *another = false;
    const QString mosquitto = program();
    if (mosquitto.isEmpty()) {
        *why = u"the conference's broker cannot start: mosquitto is not installed (Debian's package mosquitto)"_s;
        return nullptr;
    }
    std::unique_ptr<Broker> broker(new Broker(runtimeFolder() + u"/kelna-broker-XXXXXX"_s));
    if (!broker->m_folder.isValid()) {
        *why = u"the conference's broker cannot start: no private folder for its configuration"_s;
        return nullptr;
    }
    const QString folder = broker->m_folder.path();
    const QString state = stateFolder(conference.name);
    // mkpath also succeeds on a folder that exists, as at a restart; its permissions are then set
    // again.
    if (!QDir().mkpath(state)
        || !QFile::setPermissions(state, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        *why = u"the conference's broker cannot start: %1 cannot be made"_s.arg(state);
        return nullptr;
    }
    // One line for each identity, as identity:key in hex. Both carry the same key, so it is the
    // identity, taken as the user name, that the access list tells them apart by.
    const QByteArray keys = roomIdentity + ':' + conference.key + '\n' + overviewIdentity + ':' + conference.key + '\n';
    if (!writePrivate(folder + u"/psk"_s, keys) || !writePrivate(folder + u"/acl"_s, accessList(conference.name).toUtf8())
        || !writePrivate(folder + u"/mosquitto.conf"_s, configuration(conference, folder, state).toUtf8())) {
        *why = u"the conference's broker cannot start: its configuration cannot be written in "_s + folder;
        return nullptr;
    }
    // This has to come before the launch. Otherwise the wait below would take the other program's
    // answer for that of the new child, which could not have bound the port.
    if (listening(conference.port)) {
        if (another)
            *another = true;
        *why = u"port %1 is taken already, most likely by the broker of another overview of this conference"_s.arg(
            conference.port);
        return nullptr;
    }

    // Nothing of it on the overview's own output, which scripts read; what
    // it says of trouble in a file beside its configuration.
    QProcess& process = broker->m_process;
    const QString log = folder + u"/broker.log"_s;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(log);
    // It goes when the overview goes, however the overview ends.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process.start(mosquitto, {u"-c"_s, folder + u"/mosquitto.conf"_s});
    if (!process.waitForStarted(startMs)) {
        *why = u"the conference's broker cannot start: "_s + process.errorString();
        return nullptr;
    }
    const QDeadlineTimer deadline(startMs);
    // A started process is not yet a listening one. The loop ends when the port answers, when
    // mosquitto exits (on a bad configuration, say) or when the ten seconds are over.
    while (!listening(conference.port)) {
        if (process.state() != QProcess::Running || deadline.hasExpired()) {
            // The log is read before returning, because its folder goes with the Broker. Its last
            // line alone is added to *why.
            QFile logged(log);
            const QString said =
                logged.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(logged.readAll()).trimmed() : QString();
            *why = u"the conference's broker did not start on port %1%2"_s.arg(conference.port).arg(
                said.isEmpty() ? QString() : u": "_s + said.section(u'\n', -1));
            return nullptr;
        }
        // Serves as the pause between two tries, and lets QProcess notice the child's end without
        // an event loop; a plain sleep would leave state() at Running.
        process.waitForFinished(20);
    }
    return broker;
}

Broker::~Broker()
{
    // Also the way out for a start that failed before the launch.
    if (m_process.state() == QProcess::NotRunning)
        return;
    // SIGTERM lets mosquitto write its retained messages to the state folder; SIGKILL follows if
    // it has not ended after five seconds. The caller is blocked meanwhile, for ten seconds at
    // worst.
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

} // namespace conference
