#include "bus.h"

#include "Unit1.h"

#include <QDBusVariant>
#include <QMetaType>
#include <dbus/dbus.h>
#include <limits>
#include <poll.h>

using namespace Qt::StringLiterals;

namespace desktop {

namespace {

const QString invalidArgs = u"org.freedesktop.DBus.Error.InvalidArgs"_s;
const QString propertiesInterface = u"org.freedesktop.DBus.Properties"_s;
// Calls held for the window while it is being made; more are refused.
constexpr std::size_t mostHeldCalls = 64;
const QString notSupported = u"org.freedesktop.DBus.Error.NotSupported"_s;

// A caller's text in an error message, never longer than a line.
QString shown(const QString& text)
{
    return text.size() <= 40 ? text : text.left(40) + u"…"_s;
}

// A token that lets a Wayland compositor hand the focus to our window.
void takeActivationToken(const QVariantMap& platformData)
{
    const QVariant token = platformData.value(u"activation-token"_s);
    if (token.metaType().id() == QMetaType::QString && !token.toString().isEmpty())
        qputenv("XDG_ACTIVATION_TOKEN", token.toString().toUtf8());
}

// While the socket is busy, a change waits this long before it is tried again.
constexpr int busySocketRetryMs = 10;

enum class Sent { Now, Later, NotThisWay };

// The signal's header and its first argument, made once: a copy of them
// costs a tenth of making them again at every tick.
DBusMessage* signalHead()
{
    static DBusMessage* const head = [] {
        DBusMessage* signal = dbus_message_new_signal(
            objectPath.toUtf8().constData(), "org.freedesktop.DBus.Properties", "PropertiesChanged");
        const QByteArray interface = clockInterface.toUtf8();
        const char* interfaceName = interface.constData();
        DBusMessageIter arguments;
        if (signal) {
            dbus_message_iter_init_append(signal, &arguments);
            if (!dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &interfaceName)) {
                dbus_message_unref(signal);
                signal = nullptr;
            }
        }
        return signal;
    }();
    return head;
}

// PropertiesChanged written on the window's own thread, straight onto the
// connection's socket: sent through Qt, the signal would wake Qt's bus thread
// at every tick, a third more wake-ups for a clock that counts. Only when the
// socket has ample room and nothing waits to be sent before it, so that the
// message goes out whole at once and libdbus never turns to Qt's socket
// watches from this thread; otherwise (a flood of calls, a bus that reads
// slowly) it is to be tried again later, never through Qt meanwhile, which
// could put it behind a later one.
Sent sendOnThisThread(const QDBusConnection& connection, const QVariantMap& changed)
{
    auto* raw = static_cast<DBusConnection*>(connection.internalPointer());
    int socket = -1;
    if (!raw || !dbus_connection_get_socket(raw, &socket))
        return Sent::NotThisWay;
    if (dbus_connection_get_outgoing_size(raw) != 0)
        return Sent::Later;
    // A local stream socket polls writable while three quarters of its buffer are free.
    pollfd room{socket, POLLOUT, 0};
    if (::poll(&room, 1, 0) != 1 || room.revents != POLLOUT)
        return Sent::Later;
    DBusMessage* const head = signalHead();
    DBusMessage* signal = head ? dbus_message_copy(head) : nullptr;
    if (!signal)
        return Sent::Later;
    DBusMessageIter arguments, properties, invalidated;
    dbus_message_iter_init_append(signal, &arguments);
    bool built = dbus_message_iter_open_container(&arguments, DBUS_TYPE_ARRAY, "{sv}", &properties);
    for (auto it = changed.cbegin(); built && it != changed.cend(); ++it) {
        const QByteArray name = it.key().toUtf8();
        const char* key = name.constData();
        const QByteArray text = it->toString().toUtf8();
        const char* string = text.constData();
        const dbus_bool_t flag = it->toBool();
        const dbus_int32_t number = it->toInt();
        const int type = it->metaType().id();
        const auto [signature, value] = type == QMetaType::Bool  ? std::pair{"b", (const void*)&flag}
                                        : type == QMetaType::Int ? std::pair{"i", (const void*)&number}
                                                                 : std::pair{"s", (const void*)&string};
        DBusMessageIter entry, variant;
        built = dbus_message_iter_open_container(&properties, DBUS_TYPE_DICT_ENTRY, nullptr, &entry)
                && dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key)
                && dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &variant)
                && dbus_message_iter_append_basic(&variant, signature[0], value)
                && dbus_message_iter_close_container(&entry, &variant)
                && dbus_message_iter_close_container(&properties, &entry);
    }
    built = built && dbus_message_iter_close_container(&arguments, &properties)
            && dbus_message_iter_open_container(&arguments, DBUS_TYPE_ARRAY, "s", &invalidated)
            && dbus_message_iter_close_container(&arguments, &invalidated);
    const bool sent = built && dbus_connection_send(raw, signal, nullptr);
    dbus_message_unref(signal);
    return sent ? Sent::Now : Sent::Later;
}

} // namespace

BusService::BusService(const QDBusConnection& connection) : m_connection(connection)
{
    m_retry.setSingleShot(true);
    m_retry.setInterval(busySocketRetryMs);
    connect(&m_retry, &QTimer::timeout, this, &BusService::signalChanges);
    new ApplicationAdaptor(this);
    new ClockAdaptor(this);
    m_exported = m_connection.registerObject(objectPath, this, QDBusConnection::ExportAdaptors);
}

BusService::~BusService()
{
    if (m_exported)
        m_connection.unregisterObject(objectPath);
}

void BusService::answer(const QDBusMessage& call, const QString& errorName, const QString& text)
{
    call.setDelayedReply(true);
    m_connection.send(errorName.isEmpty() ? call.createReply()
                                          : call.createErrorReply(errorName, text));
}

void BusService::whenAttached(const QDBusMessage& call, std::function<void()> done)
{
    if (m_held.size() >= mostHeldCalls)
        return answer(call, refusedError, u"the clock is still starting"_s);
    call.setDelayedReply(true);
    m_held.push_back(std::move(done));
}

void BusService::attach(TForm1& form)
{
    m_form = &form;
    m_status = ClockRemote(form).status();
    m_signalled = m_status;
    connect(&form, &TForm1::changed, this, &BusService::clockChanged);
    ClockHooks& hooks = ClockHooks::of(form);
    connect(&hooks, &ClockHooks::statusChanged, this, &BusService::clockChanged);
    m_webAddress = hooks.webAddress();
    m_signalledWebAddress = m_webAddress;
    connect(&hooks, &ClockHooks::webAddressChanged, this, &BusService::webAddressChanged);
    m_controlAddress = hooks.controlAddress();
    m_signalledControlAddress = m_controlAddress;
    connect(&hooks, &ClockHooks::controlAddressChanged, this, &BusService::controlAddressChanged);
    // Answered from the message loop, once everything beside the window is there too.
    for (std::function<void()>& done : m_held)
        QMetaObject::invokeMethod(this, std::move(done), Qt::QueuedConnection);
    m_held.clear();
}

void BusService::clockChanged()
{
    m_status = ClockRemote(*m_form).status();
    if (!m_retry.isActive())
        signalChanges();
}

// Panels follow the clock by these signals instead of asking again and again:
// one signal with whatever changed since the last one, and none when nothing
// did. Changes that wait for a busy socket go out together.
void BusService::signalChanges()
{
    QVariantMap changed = changedProperties(m_signalled, m_status);
    if (m_webAddress != m_signalledWebAddress)
        changed.insert(u"WebAddress"_s, m_webAddress);
    if (m_controlAddress != m_signalledControlAddress)
        changed.insert(u"ControlAddress"_s, m_controlAddress);
    if (changed.isEmpty())
        return;
    switch (sendOnThisThread(m_connection, changed)) {
    case Sent::Now:
        break;
    case Sent::Later:
        m_retry.start();
        return;
    case Sent::NotThisWay: {
        QDBusMessage signal =
            QDBusMessage::createSignal(objectPath, propertiesInterface, u"PropertiesChanged"_s);
        signal << clockInterface << changed << QStringList();
        m_connection.send(signal);
        break;
    }
    }
    m_signalled = m_status;
    m_signalledWebAddress = m_webAddress;
    m_signalledControlAddress = m_controlAddress;
}

// Signalled the same way as the clock's own changes, so that no signal
// overtakes another.
void BusService::webAddressChanged(const QString& address)
{
    m_webAddress = address;
    if (!m_retry.isActive())
        signalChanges();
}

void BusService::controlAddressChanged(const QString& address)
{
    m_controlAddress = address;
    if (!m_retry.isActive())
        signalChanges();
}

// ---------------------------------------------------------------------------

ApplicationAdaptor::ApplicationAdaptor(BusService* service)
    : QDBusAbstractAdaptor(service), m_service(service)
{
}

void ApplicationAdaptor::Activate(const QVariantMap& platformData, const QDBusMessage& message)
{
    TForm1* form = m_service->form();
    if (!form)
        return m_service->whenAttached(message, [=] { Activate(platformData, message); });
    takeActivationToken(platformData);
    ClockRemote(*form).activate(Action::Show);
    m_service->answer(message, {}, {});
}

void ApplicationAdaptor::Open(const QStringList&, const QVariantMap&, const QDBusMessage& message)
{
    m_service->answer(message, notSupported, u"ケルナ opens no files"_s);
}

void ApplicationAdaptor::ActivateAction(const QString& name, const QVariantList& parameter,
                                        const QVariantMap& platformData,
                                        const QDBusMessage& message)
{
    if (name == u"stage")
        return openStage(parameter, message);
    if (name == u"web")
        return serveWeb(parameter, platformData, message);
    if (name == u"web-control")
        return controlWeb(parameter, platformData, message);
    if (name == u"message")
        return sendMessage(parameter, message);
    const std::optional<Action> action = actionNamed(name);
    if (!action)
        return m_service->answer(
            message, invalidArgs,
            u"no action named \"%1\"; there are toggle, reset, show, stage, next, previous, web, web-control and message"_s
                .arg(shown(name)));
    if (!parameter.isEmpty())
        return m_service->answer(message, invalidArgs, u"%1 takes no parameter"_s.arg(name));
    TForm1* form = m_service->form();
    if (!form)
        return m_service->whenAttached(
            message, [=] { ActivateAction(name, parameter, platformData, message); });
    if (*action == Action::Show)
        takeActivationToken(platformData);
    const std::optional<QString> refused = ClockRemote(*form).activate(*action);
    m_service->answer(message, refused ? refusedError : QString(), refused.value_or(QString()));
}

// The speaker's display, opened as its key or --stage opens it. It changes
// nothing of the clock, so a dialog on the window does not stand in its way.
void ApplicationAdaptor::openStage(const QVariantList& parameter, const QDBusMessage& message)
{
    QVariant screen = parameter.value(0, QString());
    if (screen.canConvert<QDBusVariant>())
        screen = qvariant_cast<QDBusVariant>(screen).variant();
    if (parameter.size() > 1 || screen.metaType().id() != QMetaType::QString)
        return m_service->answer(message, invalidArgs,
                                 u"stage takes at most one parameter, the screen's name or number"_s);
    TForm1* form = m_service->form();
    if (!form)
        return m_service->whenAttached(message, [=] { openStage(parameter, message); });
    const ClockHooks* hooks = ClockHooks::find(*form);
    if (!hooks || !hooks->openStage)
        return m_service->answer(message, refusedError, u"the clock has no speaker's display"_s);
    hooks->openStage(screen.toString());
    m_service->answer(message, {}, {});
}

// The browser view, served as F6 or --web serves it, and its window shown.
// It changes nothing of the clock either.
void ApplicationAdaptor::serveWeb(const QVariantList& parameter, const QVariantMap& platformData,
                                  const QDBusMessage& message)
{
    std::optional<quint16> port;
    if (!parameter.isEmpty()) {
        QVariant given = parameter.first();
        if (given.canConvert<QDBusVariant>())
            given = qvariant_cast<QDBusVariant>(given).variant();
        const int type = given.metaType().id();
        const bool integer = type == QMetaType::Int || type == QMetaType::UInt
                             || type == QMetaType::UShort || type == QMetaType::Short
                             || type == QMetaType::LongLong || type == QMetaType::ULongLong;
        bool small = false;
        const qlonglong number = given.toLongLong(&small);
        if (parameter.size() > 1 || !integer || !small || number < 0 || number > 65535)
            return m_service->answer(message, invalidArgs,
                                     u"web takes at most one parameter, a port from 0 to 65535"_s);
        port = quint16(number);
    }
    TForm1* form = m_service->form();
    if (!form)
        return m_service->whenAttached(message,
                                       [=] { serveWeb(parameter, platformData, message); });
    const ClockHooks* hooks = ClockHooks::find(*form);
    if (!hooks || !hooks->serveWeb)
        return m_service->answer(message, refusedError, u"the clock has no browser view"_s);
    takeActivationToken(platformData);
    const std::optional<QString> refused = hooks->serveWeb(port);
    m_service->answer(message, refused ? refusedError : QString(), refused.value_or(QString()));
}

// The chair's control of the browser view: switched on (no parameter, or
// true), serving first as web does, or off (false). Switching it off is
// never refused; with nothing served there is nothing to switch off.
void ApplicationAdaptor::controlWeb(const QVariantList& parameter, const QVariantMap& platformData,
                                    const QDBusMessage& message)
{
    QVariant given = parameter.value(0, true);
    if (given.canConvert<QDBusVariant>())
        given = qvariant_cast<QDBusVariant>(given).variant();
    if (parameter.size() > 1 || given.metaType().id() != QMetaType::Bool)
        return m_service->answer(
            message, invalidArgs,
            u"web-control takes at most one parameter, true to switch the control on or false to switch it off"_s);
    TForm1* form = m_service->form();
    if (!form)
        return m_service->whenAttached(message, [=] { controlWeb(parameter, platformData, message); });
    const ClockHooks* hooks = ClockHooks::find(*form);
    if (!hooks || !hooks->controlWeb)
        return m_service->answer(message, refusedError, u"the clock has no browser view"_s);
    const bool on = given.toBool();
    if (on)
        takeActivationToken(platformData);
    const std::optional<QString> refused = hooks->controlWeb(on);
    m_service->answer(message, refused ? refusedError : QString(), refused.value_or(QString()));
}

// The chair's message to the speaker, or "" to clear it. It changes nothing
// of the clock, so a dialog on the window does not stand in its way.
void ApplicationAdaptor::sendMessage(const QVariantList& parameter, const QDBusMessage& message)
{
    QVariant text = parameter.value(0);
    if (text.canConvert<QDBusVariant>())
        text = qvariant_cast<QDBusVariant>(text).variant();
    if (parameter.size() != 1 || text.metaType().id() != QMetaType::QString)
        return m_service->answer(message, invalidArgs,
                                 u"message takes one parameter, the text for the speaker (\"\" clears it)"_s);
    TForm1* form = m_service->form();
    if (!form)
        return m_service->whenAttached(message, [=] { sendMessage(parameter, message); });
    const std::optional<QString> refused = ClockRemote(*form).setMessage(text.toString());
    m_service->answer(message, refused ? refusedError : QString(), refused.value_or(QString()));
}

// ---------------------------------------------------------------------------

ClockAdaptor::ClockAdaptor(BusService* service) : QDBusAbstractAdaptor(service), m_service(service)
{
}

void ClockAdaptor::SetUp(const QVariantMap& rows, const QDBusMessage& message)
{
    QString why;
    const std::optional<Options> options = rowsFromBus(rows, &why);
    if (!options)
        return m_service->answer(message, invalidArgs, why);
    TForm1* form = m_service->form();
    if (!form)
        return m_service->whenAttached(message, [=] { SetUp(rows, message); });
    const std::optional<QString> refused = ClockRemote(*form).setUp(*options);
    m_service->answer(message, refused ? refusedError : QString(), refused.value_or(QString()));
}

// ---------------------------------------------------------------------------

} // namespace desktop
