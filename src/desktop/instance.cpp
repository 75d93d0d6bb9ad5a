#include "instance.h"

#include "Unit1.h"
#include "bus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QMetaObject>

using namespace Qt::StringLiterals;

namespace desktop {

namespace {

// The bus daemon's answers to RequestName with DBUS_NAME_FLAG_DO_NOT_QUEUE.
constexpr uint doNotQueue = 4;
constexpr uint primaryOwner = 1;

} // namespace

Instance::Instance(Handoff& handoff) : m_handoff(handoff) {}

Instance::~Instance() = default;

void Instance::endIfHandedOver()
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
    const QDBusReply<uint> owned = bus.call(request, QDBus::Block, busCallTimeoutMs);
    if (owned.isValid() && owned.value() == primaryOwner)
        return;
    m_service.reset();
    if (!owned.isValid()) // a bus that will not give names: on our own
        return;
    // A clock started since we first looked: it takes the command line.
    m_handoff.handOverOrGoOn(bus);
}

void Instance::serve(TForm1& form)
{
    if (m_service)
        m_service->attach(form);
    // Pressed once the window is up, as a person would press it.
    if (options().start || options().action == Action::Toggle)
        QMetaObject::invokeMethod(
            &form, [&form] { ClockRemote(form).activate(Action::Toggle); }, Qt::QueuedConnection);
}

} // namespace desktop
