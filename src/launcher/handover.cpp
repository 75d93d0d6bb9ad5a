#include "handover.h"

#include "follow.h"
#include "remote/busformat.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace desktop {

namespace {

// A kelna that holds the name answers once its window is up; a cold first
// start on a loaded machine may take this long.
constexpr int startingClockTimeoutMs = 30000;
// How often the owner may change under a launch before it stops asking.
constexpr int mostOwners = 4;

const QString applicationInterface = u"org.freedesktop.Application"_s;

void say(const QString& line)
{
    const QByteArray text = (u"kelna: "_s + line + u'\n').toUtf8();
    std::fputs(text.constData(), stderr);
    std::fflush(stderr);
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
    return pid.isValid() && runsKelna(pid.value()) ? startingClockTimeoutMs : busCallTimeoutMs;
}

std::optional<int> forward(QDBusConnection& bus, const QString& owner, int timeoutMs,
                           const Handoff& handoff, bool* ownerGone);
std::optional<int> follow(QDBusConnection& bus, const QString& owner, int timeoutMs, Handoff& handoff);

std::optional<int> forward(QDBusConnection& bus, const QString& owner, int timeoutMs,
                           const Handoff& handoff, bool* ownerGone)
{
    QVariantMap platformData;
    if (!handoff.activationToken.isEmpty())
        platformData.insert(u"activation-token"_s, QString::fromUtf8(handoff.activationToken));
    if (!handoff.startupId.isEmpty())
        platformData.insert(u"desktop-startup-id"_s, QString::fromUtf8(handoff.startupId));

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

    const Options& given = handoff.options;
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
    case Action::Message: {
        const QVariantList text{QVariant::fromValue(QDBusVariant(given.message))};
        reply = call(applicationInterface, u"ActivateAction"_s,
                     {u"message"_s, QVariant::fromValue(text), platformData});
        break;
    }
    case Action::None:
        // A programme and a record are the clock's from its start; a running
        // clock keeps its own.
        if (given.conference) {
            reply = call(u"org.freedesktop.DBus.Properties"_s, u"Get"_s, {clockInterface, u"State"_s});
            if (reply.type() != QDBusMessage::ReplyMessage)
                return std::nullopt;
            say(u"a clock is running already; it joins a conference only from its start"_s);
            return 1;
        }
        if (given.programme || given.record) {
            reply = call(u"org.freedesktop.DBus.Properties"_s, u"Get"_s, {clockInterface, u"State"_s});
            if (reply.type() != QDBusMessage::ReplyMessage)
                return std::nullopt;
            say(u"a clock is running already; its programme and record are left as they are"_s);
            return 1;
        }
        // So are its talks' languages.
        if (given.language) {
            reply = call(u"org.freedesktop.DBus.Properties"_s, u"Get"_s, {clockInterface, u"State"_s});
            if (reply.type() != QDBusMessage::ReplyMessage)
                return std::nullopt;
            say(u"a clock is running already; its talks keep the language they were given"_s);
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
        if (given.web) {
            // Its window comes forward instead of the clock's, and its address
            // is printed here as the first clock printed it; so is the
            // control's, which was asked for here.
            const auto printProperty = [&](const QString& name) {
                if (given.quiet)
                    return;
                const QDBusMessage address =
                    call(u"org.freedesktop.DBus.Properties"_s, u"Get"_s, {clockInterface, name});
                if (address.type() == QDBusMessage::ReplyMessage && !address.arguments().isEmpty()) {
                    const QString text =
                        qdbus_cast<QDBusVariant>(address.arguments().first()).variant().toString();
                    std::fputs((text + u'\n').toUtf8().constData(), stdout);
                }
            };
            QVariantList port;
            if (given.webPort)
                port << QVariant::fromValue(QDBusVariant(int(*given.webPort)));
            reply = call(applicationInterface, u"ActivateAction"_s,
                         {u"web"_s, QVariant::fromValue(port), platformData});
            if (reply.type() != QDBusMessage::ReplyMessage)
                break;
            printProperty(u"WebAddress"_s);
            if (!given.webControl)
                break;
            const QVariantList on{QVariant::fromValue(QDBusVariant(true))};
            reply = call(applicationInterface, u"ActivateAction"_s,
                         {u"web-control"_s, QVariant::fromValue(on), platformData});
            if (reply.type() == QDBusMessage::ReplyMessage)
                printProperty(u"ControlAddress"_s);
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

std::optional<int> follow(QDBusConnection& bus, const QString& owner, int timeoutMs, Handoff& handoff)
{
    // Signals come through an event loop; this one needs no display.
    QCoreApplication application(handoff.argc, handoff.argv);
    StatusFollower follower(bus, owner, handoff.options.json);
    return follower.run(timeoutMs);
}

} // namespace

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

std::optional<int> handOver(QDBusConnection& bus, Handoff& handoff)
{
    for (int owners = 0; owners < mostOwners; ++owners) {
        const QString owner = ownerOf(bus);
        if (owner.isEmpty() || owner == handoff.silentOwner)
            return std::nullopt;
        const int timeoutMs = patienceWith(bus, owner);
        if (handoff.options.action == Action::Status && handoff.options.follow)
            return follow(bus, owner, timeoutMs, handoff);
        bool ownerGone = false;
        if (const std::optional<int> code = forward(bus, owner, timeoutMs, handoff, &ownerGone))
            return code;
        if (!ownerGone) {
            // Whatever holds the name does not answer as ケルナ: on our own.
            handoff.silentOwner = owner;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

} // namespace desktop
