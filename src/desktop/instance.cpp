#include "instance.h"

#include "Unit1.h"
#include "bus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QMetaObject>
#include <cstdio>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace desktop {

namespace {

// Our own calls on the bus wait this long at most, not Qt's 25 s.
constexpr int callTimeoutMs = 1000;

// The bus daemon's answers to RequestName with DBUS_NAME_FLAG_DO_NOT_QUEUE.
constexpr uint doNotQueue = 4;
constexpr uint primaryOwner = 1;

void say(const QString& line)
{
    const QByteArray text = (u"kelna: "_s + line + u'\n').toUtf8();
    std::fputs(text.constData(), stderr);
    std::fflush(stderr);
}

QDBusMessage call(const QString& interface, const QString& method, const QVariantList& arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(applicationId, objectPath, interface, method);
    message.setArguments(arguments);
    return QDBusConnection::sessionBus().call(message, QDBus::Block, callTimeoutMs);
}

bool refused(const QDBusMessage& reply)
{
    return reply.type() == QDBusMessage::ErrorMessage && reply.errorName() == refusedError;
}

const QString applicationInterface = u"org.freedesktop.Application"_s;

} // namespace

Launch::Launch(int argc, char** argv)
    : m_commandLine(parseCommandLine([&] {
          QStringList arguments;
          for (int i = 0; i < argc; ++i)
              arguments << QString::fromLocal8Bit(argv[i]);
          return arguments;
      }())),
      // Taken before the platform plugin takes them for a window this program may never show.
      m_activationToken(qgetenv("XDG_ACTIVATION_TOKEN")),
      m_startupId(qgetenv("DESKTOP_STARTUP_ID"))
{
}

Launch::~Launch() = default;

std::optional<int> Launch::finishedBeforeDisplay() const
{
    return finishEarly(m_commandLine);
}

void Launch::endIfHandedOver()
{
    const std::optional<int> code = handOver();
    if (!code)
        return;
    // Nothing was shown and nothing is kept, so there is nothing to take
    // apart; and taking Qt apart here lets the bus connection's thread
    // deliver a late message into the dying program, which Qt then reports
    // on stderr after our one line.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(*code);
}

std::optional<int> Launch::handOver()
{
    const Action action = options().action;
    // Asked of a running clock only; a new window could not answer them.
    const bool needsRunningClock = action == Action::Reset || action == Action::Status;
    const auto noRunningClock = [] {
        say(u"no running clock answers on the session bus"_s);
        return 1;
    };

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return needsRunningClock ? std::optional(noRunningClock()) : std::nullopt;

    // The service is there before the name is, so that no caller finds the
    // name without it; its calls wait until the window runs.
    m_service = std::make_unique<BusService>(bus);
    QDBusMessage request = QDBusMessage::createMethodCall(
        u"org.freedesktop.DBus"_s, u"/org/freedesktop/DBus"_s, u"org.freedesktop.DBus"_s,
        u"RequestName"_s);
    request << applicationId << doNotQueue;
    const QDBusReply<uint> owned = bus.call(request, QDBus::Block, callTimeoutMs);
    if (owned.isValid() && owned.value() == primaryOwner) {
        if (needsRunningClock)
            return noRunningClock();
        return std::nullopt;
    }
    m_service.reset();
    if (!owned.isValid()) // a bus that will not give names: on our own
        return needsRunningClock ? std::optional(noRunningClock()) : std::nullopt;

    if (const std::optional<int> code = forward())
        return code;
    // Whatever holds the name does not answer as ケルナ: on our own.
    return needsRunningClock ? std::optional(noRunningClock()) : std::nullopt;
}

std::optional<int> Launch::forward()
{
    QVariantMap platformData;
    if (!m_activationToken.isEmpty())
        platformData.insert(u"activation-token"_s, QString::fromUtf8(m_activationToken));
    if (!m_startupId.isEmpty())
        platformData.insert(u"desktop-startup-id"_s, QString::fromUtf8(m_startupId));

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
        std::fputs(qPrintable(status->line() + u'\n'), stdout);
        return 0;
    }
    case Action::Toggle:
    case Action::Reset:
    case Action::Show: {
        const QString name = given.action == Action::Toggle  ? u"toggle"_s
                             : given.action == Action::Reset ? u"reset"_s
                                                             : u"show"_s;
        reply = call(applicationInterface, u"ActivateAction"_s,
                     {name, QVariant::fromValue(QVariantList()), platformData});
        break;
    }
    case Action::None:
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

void Launch::serve(TForm1& form)
{
    ClockRemote::setRows(form, options());
    if (m_service)
        m_service->attach(form);
    // Pressed once the window is up, as a person would press it.
    if (options().start || options().action == Action::Toggle)
        QMetaObject::invokeMethod(
            &form, [&form] { ClockRemote(form).activate(Action::Toggle); }, Qt::QueuedConnection);
}

} // namespace desktop
