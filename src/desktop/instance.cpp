#include "instance.h"

#include "Unit1.h"
#include "bus.h"
#include "follow.h"
#include "programme/session.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace desktop {

namespace {

// Our own calls on the bus wait this long at most for a holder of the name
// that is not a kelna, not Qt's 25 s.
constexpr int callTimeoutMs = 1000;
// A kelna that holds the name answers once its window is up; a cold first
// start on a loaded machine may take this long.
constexpr int startingClockTimeoutMs = 30000;
// How often the owner may change under a launch before it stops asking.
constexpr int mostOwners = 4;

// The connection a later kelna talks to the running clock on, before there
// is any application object.
const QString launchConnection = u"kelna-launch"_s;

// The bus daemon's answers to RequestName with DBUS_NAME_FLAG_DO_NOT_QUEUE.
constexpr uint doNotQueue = 4;
constexpr uint primaryOwner = 1;

const QString applicationInterface = u"org.freedesktop.Application"_s;

void say(const QString& line)
{
    const QByteArray text = (u"kelna: "_s + line + u'\n').toUtf8();
    std::fputs(text.constData(), stderr);
    std::fflush(stderr);
}

int noRunningClock()
{
    say(u"no running clock answers on the session bus"_s);
    return 1;
}

// Nothing was shown and nothing is kept, so there is nothing to take apart;
// and taking Qt apart here lets the bus connection's thread deliver a late
// message into the dying program, which Qt then reports after our one line.
[[noreturn]] void endWith(int code)
{
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

bool refused(const QDBusMessage& reply)
{
    return reply.type() == QDBusMessage::ErrorMessage && reply.errorName() == refusedError;
}

// The owner left the bus before it answered.
bool ownerLeft(const QDBusMessage& reply)
{
    return reply.type() == QDBusMessage::ErrorMessage
           && (reply.errorName() == u"org.freedesktop.DBus.Error.ServiceUnknown"
               || reply.errorName() == u"org.freedesktop.DBus.Error.NameHasNoOwner");
}

// The unique name that holds the program's name now; empty when none does.
QString ownerOf(QDBusConnection& bus)
{
    const QDBusReply<QString> owner = bus.interface()->serviceOwner(applicationId);
    return owner.isValid() ? owner.value() : QString();
}

// Whether a process runs kelna: our own program file, or one called kelna
// (another build, an installed one, or one an upgrade replaced on disk).
bool runsKelna(uint pid)
{
    const QByteArray exe = "/proc/" + QByteArray::number(pid) + "/exe";
    struct stat ours {};
    struct stat theirs {};
    if (::stat("/proc/self/exe", &ours) == 0 && ::stat(exe.constData(), &theirs) == 0
        && ours.st_dev == theirs.st_dev && ours.st_ino == theirs.st_ino)
        return true;
    const QString name = QFileInfo(QFile::symLinkTarget(QString::fromLocal8Bit(exe))).fileName();
    if (!name.isEmpty())
        return name == u"kelna" || name == u"kelna (deleted)";
    // Where the program file cannot be read, the process's own name says it.
    QFile comm(QString::fromLocal8Bit("/proc/" + QByteArray::number(pid) + "/comm"));
    return comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "kelna";
}

// How long to wait for the owner: a kelna may still be starting, and
// anything else gets its second.
int patienceWith(QDBusConnection& bus, const QString& owner)
{
    const QDBusReply<uint> pid = bus.interface()->servicePid(owner);
    return pid.isValid() && runsKelna(pid.value()) ? startingClockTimeoutMs : callTimeoutMs;
}

} // namespace

Launch::Launch(int& argc, char** argv)
    : m_argc(argc),
      m_argv(argv),
      m_commandLine(parseCommandLine([&] {
          QStringList arguments;
          for (int i = 0; i < argc; ++i)
              arguments << QString::fromLocal8Bit(argv[i]);
          return arguments;
      }())),
      // Taken before the platform plugin takes them for a window this program may never show.
      m_activationToken(qgetenv("XDG_ACTIVATION_TOKEN")),
      m_startupId(qgetenv("DESKTOP_STARTUP_ID"))
{
    // All of it or nothing: a wrong row ends the program as a mistake on the command line does.
    if (!m_commandLine.exitCode && options().programme) {
        QString why;
        m_talks = programme::readProgramme(*options().programme, &why);
        if (!m_talks) {
            m_commandLine.exitCode = 2;
            m_commandLine.text = u"kelna: "_s + why;
        }
    }
}

Launch::~Launch() = default;

std::optional<int> Launch::finishedBeforeDisplay() const
{
    return finishEarly(m_commandLine);
}

// Asked of a running clock only; a new window could not answer them.
bool Launch::needsRunningClock() const
{
    return options().action == Action::Reset || options().action == Action::Status
           || options().action == Action::Next || options().action == Action::Previous;
}

void Launch::endIfRunningClockTakesOver()
{
    std::optional<int> code;
    {
        QDBusConnection bus =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, launchConnection);
        if (bus.isConnected())
            code = handOver(bus);
    }
    QDBusConnection::disconnectFromBus(launchConnection);
    if (!code && needsRunningClock())
        code = noRunningClock();
    if (code)
        endWith(*code);
}

void Launch::endIfHandedOver()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // The service is there before the name is, so that no caller finds the
    // name without it; its calls wait until the window runs.
    m_service = std::make_unique<BusService>(bus);
    QDBusMessage request = QDBusMessage::createMethodCall(
        u"org.freedesktop.DBus"_s, u"/org/freedesktop/DBus"_s, u"org.freedesktop.DBus"_s,
        u"RequestName"_s);
    request << applicationId << doNotQueue;
    const QDBusReply<uint> owned = bus.call(request, QDBus::Block, callTimeoutMs);
    if (owned.isValid() && owned.value() == primaryOwner)
        return;
    m_service.reset();
    if (!owned.isValid()) // a bus that will not give names: on our own
        return;
    // A clock started since we first looked: it takes the command line.
    if (const std::optional<int> code = handOver(bus))
        endWith(*code);
}

std::optional<int> Launch::handOver(QDBusConnection& bus)
{
    for (int owners = 0; owners < mostOwners; ++owners) {
        const QString owner = ownerOf(bus);
        if (owner.isEmpty() || owner == m_silentOwner)
            return std::nullopt;
        const int timeoutMs = patienceWith(bus, owner);
        if (options().action == Action::Status && options().follow)
            return follow(bus, owner, timeoutMs);
        bool ownerGone = false;
        if (const std::optional<int> code = forward(bus, owner, timeoutMs, &ownerGone))
            return code;
        if (!ownerGone) {
            // Whatever holds the name does not answer as ケルナ: on our own.
            m_silentOwner = owner;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<int> Launch::forward(QDBusConnection& bus, const QString& owner, int timeoutMs,
                                   bool* ownerGone)
{
    QVariantMap platformData;
    if (!m_activationToken.isEmpty())
        platformData.insert(u"activation-token"_s, QString::fromUtf8(m_activationToken));
    if (!m_startupId.isEmpty())
        platformData.insert(u"desktop-startup-id"_s, QString::fromUtf8(m_startupId));

    // To the owner found, so that a clock that quits meanwhile is not taken
    // for the one that may follow it.
    const auto call = [&](const QString& interface, const QString& method,
                          const QVariantList& arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(owner, objectPath, interface, method);
        message.setArguments(arguments);
        const QDBusMessage reply = bus.call(message, QDBus::Block, timeoutMs);
        *ownerGone = ownerLeft(reply);
        return reply;
    };

    const Options& given = options();
    QDBusMessage reply;
    switch (given.action) {
    case Action::Status: {
        reply = call(u"org.freedesktop.DBus.Properties"_s, u"GetAll"_s, {clockInterface});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
            return std::nullopt;
        const std::optional<ClockStatus> status =
            statusFromProperties(qdbus_cast<QVariantMap>(reply.arguments().first()));
        if (!status)
            return std::nullopt;
        const QByteArray line = given.json ? status->json() : status->line().toUtf8();
        std::fputs((line + '\n').constData(), stdout);
        return 0;
    }
    case Action::Toggle:
    case Action::Reset:
    case Action::Show:
    case Action::Next:
    case Action::Previous: {
        const QString name = given.action == Action::Toggle     ? u"toggle"_s
                             : given.action == Action::Reset    ? u"reset"_s
                             : given.action == Action::Next     ? u"next"_s
                             : given.action == Action::Previous ? u"previous"_s
                                                                : u"show"_s;
        reply = call(applicationInterface, u"ActivateAction"_s,
                     {name, QVariant::fromValue(QVariantList()), platformData});
        break;
    }
    case Action::None:
        // A programme and a record are the clock's from its start; a running
        // clock keeps its own.
        if (given.programme || given.record) {
            reply = call(u"org.freedesktop.DBus.Properties"_s, u"Get"_s, {clockInterface, u"State"_s});
            if (reply.type() != QDBusMessage::ReplyMessage)
                return std::nullopt;
            say(u"a clock is running already; its programme and record are left as they are"_s);
            return 1;
        }
        if (given.setsUp()) {
            reply = call(clockInterface, u"SetUp"_s, {rowsForBus(given)});
            if (reply.type() != QDBusMessage::ReplyMessage)
                break;
        }
        if (given.stage) {
            const QVariantList screen{QVariant::fromValue(QDBusVariant(*given.stage))};
            reply = call(applicationInterface, u"ActivateAction"_s,
                         {u"stage"_s, QVariant::fromValue(screen), platformData});
            if (reply.type() != QDBusMessage::ReplyMessage)
                break;
        }
        // The window comes forward to show what was set, or that it is there.
        reply = call(applicationInterface, u"Activate"_s, {platformData});
        break;
    }
    if (reply.type() == QDBusMessage::ReplyMessage)
        return 0;
    if (refused(reply)) {
        say(reply.errorMessage());
        return 1;
    }
    return std::nullopt;
}

std::optional<int> Launch::follow(QDBusConnection& bus, const QString& owner, int timeoutMs)
{
    // Signals come through an event loop; this one needs no display.
    QCoreApplication application(m_argc, m_argv);
    StatusFollower follower(bus, owner, options().json);
    return follower.run(timeoutMs);
}

void Launch::serve(TForm1& form)
{
    ClockRemote::setRows(form, options());
    programme::install(form, std::move(m_talks), options().record);
    if (m_service)
        m_service->attach(form);
    // Pressed once the window is up, as a person would press it.
    if (options().start || options().action == Action::Toggle)
        QMetaObject::invokeMethod(
            &form, [&form] { ClockRemote(form).activate(Action::Toggle); }, Qt::QueuedConnection);
}

} // namespace desktop
