/*
 * Prints the state of one clock on the session bus and then a line for each change that alters the
 * printed text. run() subscribes to the signals, asks for all properties and enters the event
 * loop, where the answer and the signals arrive. Changes that come before the answer wait in
 * m_early and later ones go straight onto m_status; both ways end in print(). The loop's exit code
 * carries the outcome back to run().
 */
#include "follow.h"

#include "remote/busformat.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace desktop {

namespace {

const QString busService = u"org.freedesktop.DBus"_s;
const QString busPath = u"/org/freedesktop/DBus"_s;
const QString propertiesInterface = u"org.freedesktop.DBus.Properties"_s;
// Has to differ from the 0 that nameOwnerChanged exits with, as run() tells the two endings apart
// by it.
constexpr int noAnswer = -1; // the loop's exit code when the clock did not answer

} // namespace

StatusFollower::StatusFollower(const QDBusConnection& bus, const QString& owner, bool json)
    : m_bus(bus), m_owner(owner), m_json(json)
{
}

std::optional<int> StatusFollower::run(int timeoutMs)
{
    // Listening first and asking then, so that no change falls between the two.
    m_bus.connect(busService, busPath, busService, u"NameOwnerChanged"_s, {applicationId},
                  QString(), this, SLOT(nameOwnerChanged(QString,QString,QString)));
    // Bound to the unique name, so signals from another clock that takes over the program's name
    // are not mixed in.
    m_bus.connect(m_owner, objectPath, propertiesInterface, u"PropertiesChanged"_s,
                  {clockInterface}, QString(), this,
                  SLOT(propertiesChanged(QString,QVariantMap,QStringList)));
    // If the owner had gone before the connection above was made, no signal would come to end the
    // loop.
    const QDBusReply<QString> owner = m_bus.interface()->serviceOwner(applicationId);
    if (!owner.isValid() || owner.value() != m_owner)
        return std::nullopt; // it left before we listened

    QDBusMessage getAll =
        QDBusMessage::createMethodCall(m_owner, objectPath, propertiesInterface, u"GetAll"_s);
    getAll << clockInterface;
    // Asynchronous, so that signals and the answer are both handled inside exec(), where exit()
    // has a loop to end.
    auto* answer = new QDBusPendingCallWatcher(m_bus.asyncCall(getAll, timeoutMs), this);
    connect(answer, &QDBusPendingCallWatcher::finished, this, [this, answer] {
        answer->deleteLater();
        const QDBusPendingReply<QVariantMap> reply = *answer;
        m_status = reply.isValid() ? statusFromProperties(reply.value()) : std::nullopt;
        if (!m_status)
            return QCoreApplication::exit(noAnswer);
        // Replayed in order of arrival and printed once: three early changes give one line, not
        // three.
        for (const QVariantMap& changed : m_early)
            m_status = withChanges(*m_status, changed);
        m_early.clear();
        print();
    });
    const int code = QCoreApplication::exec();
    m_bus.disconnect(m_owner, objectPath, propertiesInterface, u"PropertiesChanged"_s,
                     {clockInterface}, QString(), this,
                     SLOT(propertiesChanged(QString,QVariantMap,QStringList)));
    m_bus.disconnect(busService, busPath, busService, u"NameOwnerChanged"_s, {applicationId},
                     QString(), this, SLOT(nameOwnerChanged(QString,QString,QString)));
    if (code == noAnswer)
        return std::nullopt;
    return code;
}

void StatusFollower::propertiesChanged(const QString& interface, const QVariantMap& changed,
                                       const QStringList&)
{
    if (interface != clockInterface)
        return;
    // There is no status to change until the answer has come.
    if (!m_status)
        return m_early.push_back(changed);
    m_status = withChanges(*m_status, changed);
    print();
}

void StatusFollower::nameOwnerChanged(const QString& name, const QString& oldOwner,
                                      const QString&)
{
    // The clock has ended (or another has taken its place): so has following it.
    if (name == applicationId && oldOwner == m_owner)
        QCoreApplication::exit(0);
}

void StatusFollower::print()
{
    const QByteArray line = m_json ? m_status->json() : m_status->line().toUtf8();
    // Compares the printed text and not the status, so a change to something the chosen form does
    // not show prints nothing.
    if (line == m_printed)
        return;
    m_printed = line;
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    // Output to a pipe is buffered, and a reader would otherwise see the line only much later.
    std::fflush(stdout);
}

} // namespace desktop
