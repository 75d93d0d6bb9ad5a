#pragma once
// The running clock on the session bus, at /io/github/kelna/Kelna:
//   org.freedesktop.Application  Activate, Open, ActivateAction (toggle, reset, show)
//   io.github.kelna.Kelna        SetUp(a{sv}) and the read-only status properties
// Calls run on the window's thread, between its clicks and ticks, and do what
// a click would; what a click could not do is answered with an error.
#include "remote.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QVariantMap>

class TForm1;

namespace desktop {

// The bus name, the launcher entry's name and the Wayland app id.
inline const QString applicationId = QStringLiteral("io.github.kelna.Kelna");
inline const QString objectPath = QStringLiteral("/io/github/kelna/Kelna");
inline const QString clockInterface = QStringLiteral("io.github.kelna.Kelna");
// The error of a request that a click could not have done either.
inline const QString refusedError = QStringLiteral("io.github.kelna.Kelna.Error.Refused");

class BusService : public QObject {
    Q_OBJECT
public:
    // Exports the object on the connection; calls wait in the queue until
    // the window is attached and the message loop runs.
    explicit BusService(const QDBusConnection& connection);
    ~BusService() override;

    bool exported() const { return m_exported; }
    void attach(TForm1& form) { m_form = &form; }
    TForm1* form() const { return m_form; }

    // Answers a call with an error, or with nothing when there is none.
    void answer(const QDBusMessage& call, const QString& errorName, const QString& text);

private:
    QDBusConnection m_connection;
    TForm1* m_form = nullptr;
    bool m_exported = false;
};

class ApplicationAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    explicit ApplicationAdaptor(BusService* service);

public slots:
    void Activate(const QVariantMap& platformData, const QDBusMessage& message);
    void Open(const QStringList& uris, const QVariantMap& platformData, const QDBusMessage& message);
    void ActivateAction(const QString& name, const QVariantList& parameter,
                        const QVariantMap& platformData, const QDBusMessage& message);

private:
    void openStage(const QVariantList& parameter, const QDBusMessage& message);

    BusService* m_service;
};

class ClockAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "io.github.kelna.Kelna")
    Q_PROPERTY(QString State READ state)
    Q_PROPERTY(QString Display READ display)
    Q_PROPERTY(int TalkLength READ talkLength)
    Q_PROPERTY(bool Bell1On READ bell1On)
    Q_PROPERTY(bool Bell2On READ bell2On)
    Q_PROPERTY(int Bell1Time READ bell1Time)
    Q_PROPERTY(int Bell2Time READ bell2Time)
public:
    explicit ClockAdaptor(BusService* service);

    QString state() const { return status().state; }
    QString display() const { return status().display; }
    int talkLength() const { return status().talk; }
    bool bell1On() const { return status().bell1On; }
    bool bell2On() const { return status().bell2On; }
    int bell1Time() const { return status().bell1; }
    int bell2Time() const { return status().bell2; }

public slots:
    // Keys: talk, bell1, bell2 as int32 seconds (a bell also as the string
    // "off"), start as a boolean.
    void SetUp(const QVariantMap& rows, const QDBusMessage& message);

private:
    ClockStatus status() const;
    BusService* m_service;
};

// The rows of a SetUp call, or why they are not rows.
std::optional<Options> rowsFromBus(const QVariantMap& rows, QString* why);
QVariantMap rowsForBus(const Options& options);
// The status from the clock interface's properties; nullopt when one is missing.
std::optional<ClockStatus> statusFromProperties(const QVariantMap& properties);

} // namespace desktop
