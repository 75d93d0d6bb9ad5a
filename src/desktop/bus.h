#pragma once
// The running clock on the session bus, at /io/github/kelna/Kelna:
//   org.freedesktop.Application  Activate, Open, ActivateAction (toggle, reset, show, stage,
//                                next, previous, web, web-control, message)
//   io.github.kelna.Kelna        SetUp(a{sv}) and the read-only status properties (the message
//                                to the speaker and how far the room runs behind among
//                                them), WebAddress and ControlAddress,
//                                with PropertiesChanged whenever one of them changes
// Calls run on the window's thread, between its clicks and ticks, and do what
// a click would; what a click could not do is answered with an error.
#include "remote/remote.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QTimer>
#include <QVariantMap>
#include <functional>
#include <vector>

class TForm1;

namespace desktop {

class BusService : public QObject {
    Q_OBJECT
public:
    // Exports the object on the connection; calls wait in the queue until
    // the window is attached and the message loop runs.
    explicit BusService(const QDBusConnection& connection);
    ~BusService() override;

    bool exported() const { return m_exported; }
    // From here on the properties follow the window, and calls held for it are answered.
    void attach(TForm1& form);
    TForm1* form() const { return m_form; }
    // The clock as it was at its last change.
    const ClockStatus& status() const { return m_status; }
    // The browser view's address; empty while it is not served.
    const QString& webAddress() const { return m_webAddress; }
    // The chair's control address; empty while control is off.
    const QString& controlAddress() const { return m_controlAddress; }

    // Answers a call with an error, or with nothing when there is none.
    void answer(const QDBusMessage& call, const QString& errorName, const QString& text);
    // A call that came before the window: done once the window is attached.
    void whenAttached(const QDBusMessage& call, std::function<void()> done);

private:
    void clockChanged();
    void signalChanges();
    void webAddressChanged(const QString& address);
    void controlAddressChanged(const QString& address);

    QDBusConnection m_connection;
    TForm1* m_form = nullptr;
    bool m_exported = false;
    ClockStatus m_status;
    ClockStatus m_signalled; // as the last PropertiesChanged left it
    QTimer m_retry;          // while the connection's socket is busy
    QString m_webAddress;
    QString m_signalledWebAddress; // as the last PropertiesChanged left it
    QString m_controlAddress;
    QString m_signalledControlAddress;
    std::vector<std::function<void()>> m_held;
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
    void serveWeb(const QVariantList& parameter, const QVariantMap& platformData,
                  const QDBusMessage& message);
    void controlWeb(const QVariantList& parameter, const QVariantMap& platformData,
                    const QDBusMessage& message);
    void sendMessage(const QVariantList& parameter, const QDBusMessage& message);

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
    Q_PROPERTY(QString Heading READ heading)
    Q_PROPERTY(QString Colour READ colour)
    Q_PROPERTY(int Progress READ progress)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString NextTitle READ nextTitle)
    Q_PROPERTY(QString RecordProblem READ recordProblem)
    Q_PROPERTY(QString Message READ message)
    Q_PROPERTY(QString ConferenceProblem READ conferenceProblem)
    Q_PROPERTY(int Behind READ behind)
    Q_PROPERTY(bool BehindKnown READ behindKnown)
    Q_PROPERTY(QString WebAddress READ webAddress)
    Q_PROPERTY(QString ControlAddress READ controlAddress)
public:
    explicit ClockAdaptor(BusService* service);

    QString state() const { return status().state; }
    QString display() const { return status().display; }
    int talkLength() const { return status().talk; }
    bool bell1On() const { return status().bell1On; }
    bool bell2On() const { return status().bell2On; }
    int bell1Time() const { return status().bell1; }
    int bell2Time() const { return status().bell2; }
    QString heading() const { return status().heading; }
    QString colour() const { return status().colour; }
    int progress() const { return status().progress; }
    QString title() const { return status().title; }
    QString nextTitle() const { return status().next; }
    QString recordProblem() const { return status().record; }
    QString message() const { return status().message; }
    QString conferenceProblem() const { return status().conference; }
    int behind() const { return status().behind.value_or(0); }
    bool behindKnown() const { return status().behind.has_value(); }
    QString webAddress() const { return m_service->webAddress(); }
    QString controlAddress() const { return m_service->controlAddress(); }

public slots:
    // Keys: talk, bell1, bell2 as int32 seconds (a bell also as the string
    // "off"), start as a boolean.
    void SetUp(const QVariantMap& rows, const QDBusMessage& message);

private:
    const ClockStatus& status() const { return m_service->status(); }
    BusService* m_service;
};

} // namespace desktop
