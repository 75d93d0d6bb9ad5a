#pragma once
// The running clock as a test reaches it on a session bus: its names, the
// test's own connection, calls and properties, and a listener for the
// changes it signals. The names are written here as a desktop knows them,
// not taken from the program, so that a program that changed them would fail.
#include "waiting.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

namespace kelnabus {

inline const QString appId = QStringLiteral("io.github.kelna.Kelna");
inline const QString objectPath = QStringLiteral("/io/github/kelna/Kelna");
inline const QString applicationInterface = QStringLiteral("org.freedesktop.Application");
inline const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// A connection to the bus at busAddress under a name of the test's own;
// the same one each time for the same name, until disconnect(name).
inline QDBusConnection connection(const QString& busAddress, const QString& name = QStringLiteral("test"))
{
    return QDBusConnection::connectToBus(busAddress, name);
}

inline void disconnect(const QString& name = QStringLiteral("test"))
{
    QDBusConnection::disconnectFromBus(name);
}

// A call to the clock and its answer, waited for with the bound for getting ready.
inline QDBusMessage call(const QDBusConnection& bus, const QString& interface, const QString& method,
                         const QVariantList& arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(appId, objectPath, interface, method);
    message.setArguments(arguments);
    return bus.call(message, QDBus::Block, waiting::readyMs);
}

// ActivateAction of an action with its parameter, as a desktop calls it.
inline QDBusMessage action(const QDBusConnection& bus, const QString& name,
                           const QVariantList& parameter = {})
{
    return call(bus, applicationInterface, QStringLiteral("ActivateAction"),
                {name, QVariant::fromValue(parameter), QVariantMap()});
}

// A property of the clock, or the name of the error its Get was answered with.
inline QVariant property(const QDBusConnection& bus, const QString& name)
{
    const QDBusMessage reply = call(bus, propertiesInterface, QStringLiteral("Get"), {appId, name});
    if (reply.type() != QDBusMessage::ReplyMessage)
        return reply.errorName();
    return qdbus_cast<QDBusVariant>(reply.arguments().value(0)).variant();
}

// Whether a clock answers on the bus: its State read.
inline bool answers(const QDBusConnection& bus)
{
    const QDBusMessage reply =
        call(bus, propertiesInterface, QStringLiteral("Get"), {appId, QStringLiteral("State")});
    return reply.type() == QDBusMessage::ReplyMessage
           && !qdbus_cast<QDBusVariant>(reply.arguments().value(0)).variant().toString().isEmpty();
}

// The clock's PropertiesChanged, in the order heard, on a connection of the
// listener's own, so that it hears them while the test's connection is busy.
class Listener : public QObject {
    Q_OBJECT
public:
    explicit Listener(const QString& busAddress, const QString& name = QStringLiteral("listener"))
        : m_name(name)
    {
        listening = connection(busAddress, name)
                        .connect(appId, objectPath, propertiesInterface, QStringLiteral("PropertiesChanged"),
                                 this, SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    }
    ~Listener() override { kelnabus::disconnect(m_name); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Each signal's changed properties.
    QList<QVariantMap> signalled;
    bool listening = false;

    // Each value signalled for one property, in order.
    QVariantList valuesOf(const QString& property) const
    {
        QVariantList values;
        for (const QVariantMap& changed : signalled)
            if (changed.contains(property))
                values << changed.value(property);
        return values;
    }
    QStringList textsOf(const QString& property) const
    {
        QStringList texts;
        for (const QVariant& value : valuesOf(property))
            texts << value.toString();
        return texts;
    }
    // The properties as the signals heard so far leave them.
    QVariantMap heard(QVariantMap properties) const
    {
        for (const QVariantMap& changed : signalled)
            for (auto it = changed.cbegin(); it != changed.cend(); ++it)
                properties.insert(it.key(), it.value());
        return properties;
    }

public slots:
    void propertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList&)
    {
        if (interface == appId)
            signalled << changed;
    }

private:
    QString m_name;
};

} // namespace kelnabus
