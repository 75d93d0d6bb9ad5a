#pragma once
// A fake org.freedesktop.ScreenSaver on a test's own session bus, on a
// connection of its own: records every call, answers Inhibit with cookies
// 1, 2, 3 ..., or keeps the answers back until told to give them.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>

#include <utility>
#include <vector>

class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    static QString serviceName() { return QStringLiteral("org.freedesktop.ScreenSaver"); }
    static QString objectPath() { return QStringLiteral("/org/freedesktop/ScreenSaver"); }

    explicit FakeScreenSaver(const QString& busAddress, bool answerLater = false)
        : connection(QDBusConnection::connectToBus(busAddress, connectionName())),
          m_answerLater(answerLater)
    {
        registered = connection.registerObject(objectPath(), this, QDBusConnection::ExportAllSlots)
                     && connection.registerService(serviceName());
    }
    ~FakeScreenSaver() override
    {
        connection.unregisterService(serviceName());
        QDBusConnection::disconnectFromBus(connection.name());
    }

    // Gives the Inhibit answers kept back so far.
    void answerNow()
    {
        for (const QDBusMessage& call : std::exchange(m_waiting, {}))
            connection.send(call.createReply(++m_lastCookie));
    }

    // How many times the screen was held.
    int inhibits() const
    {
        int count = 0;
        for (const QString& call : calls)
            count += call.startsWith(QStringLiteral("Inhibit "));
        return count;
    }

    QDBusConnection connection;
    bool registered = false;
    QStringList calls;

public slots:
    uint Inhibit(const QString& application, const QString& reason, const QDBusMessage& message)
    {
        calls << QStringLiteral("Inhibit %1 %2").arg(application, reason);
        if (!m_answerLater)
            return ++m_lastCookie;
        message.setDelayedReply(true);
        m_waiting.push_back(message);
        return 0;
    }
    void UnInhibit(uint cookie) { calls << QStringLiteral("UnInhibit %1").arg(cookie); }
    // Answers at once: every call sent before it has been seen.
    void Ping() {}

private:
    // One connection per fake, so that two never share one.
    QString connectionName() const
    {
        return QStringLiteral("fake-screensaver-%1").arg(quintptr(this), 0, 16);
    }

    bool m_answerLater;
    uint m_lastCookie = 0;
    std::vector<QDBusMessage> m_waiting;
};
