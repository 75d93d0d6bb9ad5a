#pragma once
// kelna --status --follow: the running clock's status once, then a line at
// every change it signals (PropertiesChanged), flushed at once, until the
// clock leaves the bus. Panels run it as a status command that never ends
// while there is a clock to show.
#include "remote/busformat.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <optional>
#include <vector>

namespace desktop {

class StatusFollower : public QObject {
    Q_OBJECT
public:
    // owner: the unique name of the clock that holds the program's name.
    StatusFollower(const QDBusConnection& bus, const QString& owner, bool json);

    // Runs the application's event loop: 0 once the clock has ended; nullopt
    // when the owner does not answer for the clock within timeoutMs.
    std::optional<int> run(int timeoutMs);

private slots:
    void propertiesChanged(const QString& interface, const QVariantMap& changed,
                           const QStringList& invalidated);
    void nameOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);

private:
    void print();

    QDBusConnection m_bus;
    QString m_owner;
    bool m_json;
    // Nothing is printed before the first answer. Changes signalled before it
    // came are put onto it, in order: each is either older than the answer,
    // and then its last value per property is the answer's own, or it was
    // written past the answer, and newer.
    std::optional<ClockStatus> m_status;
    std::vector<QVariantMap> m_early;
    QByteArray m_printed;
};

} // namespace desktop
