#include "screensaver.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDeadlineTimer>
#include <QPointer>
#include <QThread>

namespace {

const QString service = QStringLiteral("org.freedesktop.ScreenSaver");
const QString path = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString interface = QStringLiteral("org.freedesktop.ScreenSaver");

// No answer is awaited: a service that goes away drops our hold anyway.
void sendUnInhibit(quint32 cookie)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface,
                                                       QStringLiteral("UnInhibit"));
    call << cookie;
    QDBusConnection::sessionBus().send(call);
}

} // namespace

TScreenAwake::TScreenAwake(QObject* owner, const String& applicationName, const String& reason)
    : QObject(owner), m_applicationName(applicationName), m_reason(reason)
{
}

// The object goes as the program ends, when a hold merely asked for, or a
// message merely queued, is lost with the process: the service is given a
// moment to answer an Inhibit on its way, and the UnInhibit is seen off.
TScreenAwake::~TScreenAwake()
{
    m_wanted = false;
    if (m_inhibiting) {
        const QDeadlineTimer patience(500);
        while (!m_inhibiting->isFinished() && !patience.hasExpired())
            QThread::msleep(5);
        if (m_inhibiting->isFinished()) {
            const QDBusPendingReply<quint32> reply = *m_inhibiting;
            delete m_inhibiting; // the cookie is given back here, not by it
            if (!reply.isError()) {
                m_cookie = reply.value();
                m_holding = true;
            }
        }
    }
    if (!m_holding)
        return;
    uninhibit();
    // Once the bus itself has answered a ping sent after it, the UnInhibit
    // has left; the service's answer is not awaited.
    const QDBusMessage ping = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
    QDBusConnection::sessionBus().call(ping, QDBus::Block, 1000);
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
    if (m_inhibiting || m_holding)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface,
                                                       QStringLiteral("Inhibit"));
    call << m_applicationName << m_reason;
    // The watcher outlives this object if need be: a hold granted after the
    // window has gone is given straight back.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    m_inhibiting = watcher;
    const QPointer<TScreenAwake> self(this);
    connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [self](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<quint32> reply = *w;
        if (!self) {
            if (!reply.isError())
                sendUnInhibit(reply.value());
            return;
        }
        self->m_inhibiting = nullptr;
        if (reply.isError())
            return; // no screen saver service: nothing to hold
        self->m_cookie = reply.value();
        self->m_holding = true;
        // The clock may have stopped while we were asking.
        if (!self->m_wanted)
            self->uninhibit();
    });
}

void TScreenAwake::uninhibit()
{
    if (!m_holding)
        return; // an Inhibit on its way is let go when its answer comes
    m_holding = false;
    sendUnInhibit(m_cookie);
}
