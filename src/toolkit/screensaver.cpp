#include "screensaver.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace {

const QString service = QStringLiteral("org.freedesktop.ScreenSaver");
const QString path = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString interface = QStringLiteral("org.freedesktop.ScreenSaver");

} // namespace

TScreenAwake::TScreenAwake(QObject* owner, const String& applicationName, const String& reason)
    : QObject(owner), m_applicationName(applicationName), m_reason(reason)
{
}

TScreenAwake::~TScreenAwake()
{
    m_wanted = false;
    uninhibit();
}

void TScreenAwake::setHeld(bool held)
{
    if (held == m_wanted)
        return;
    m_wanted = held;
    if (held)
        inhibit();
    else
        uninhibit();
}

void TScreenAwake::inhibit()
{
    if (m_asking || m_holding)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface,
                                                       QStringLiteral("Inhibit"));
    call << m_applicationName << m_reason;
    m_asking = true;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        m_asking = false;
        const QDBusPendingReply<quint32> reply = *w;
        if (reply.isError())
            return; // no screen saver service: nothing to hold
        m_cookie = reply.value();
        m_holding = true;
        // The clock may have stopped while we were asking.
        if (!m_wanted)
            uninhibit();
    });
}

void TScreenAwake::uninhibit()
{
    if (!m_holding)
        return; // an Inhibit on its way is let go when its answer comes
    m_holding = false;
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface,
                                                       QStringLiteral("UnInhibit"));
    call << m_cookie;
    // No answer is awaited: a service that goes away drops our hold anyway.
    QDBusConnection::sessionBus().send(call);
}
