/*
 * Keeps the latest state and presence of the rooms heard from, and signals when one changes.
 * start() runs the conference's broker where it belongs on this machine, then opens a link whose
 * events are queued from the link's thread to the overview's own, so the map of rooms needs no
 * lock. receive() checks and stores each message, and a timer marks rooms gone that have fallen
 * silent. send() goes the other way, with a message to chosen rooms. detached() gives the same
 * object without broker, link or timer.
 */
#include "overview.h"

#include "broker.h"
#include "remote/hosts.h"
#include "remote/options.h"
#include "topics.h"

#include <QCollator>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocale>
#include <QMetaObject>

using namespace Qt::StringLiterals;

namespace conference {

// One match is enough, and an empty list gives false. Brackets may stand on either side: [::1] is
// stripped to ::1, and the machine's own hosts are searched for the bare and the bracketed form.
bool hostsThisMachine(const QStringList& hosts)
{
    const QStringList mine = desktop::machineHosts(true);
    for (const QString& host : hosts) {
        const QString bare = host.startsWith(u'[') && host.endsWith(u']') ? host.mid(1, host.size() - 2) : host;
        if (bare == u"localhost" || bare == u"::1" || bare.startsWith(u"127.") || mine.contains(bare)
            || mine.contains(u'[' + bare + u']'))
            return true;
    }
    return false;
}

// Numbers inside names compare by value, so Room 2 comes before Room 10. Where the collator finds
// two different names equal, plain comparison decides, which keeps the order the same every time.
void sortNaturally(QStringList& names)
{
    QCollator collator{QLocale(QLocale::Japanese, QLocale::Japan)};
    collator.setNumericMode(true);
    std::sort(names.begin(), names.end(), [&](const QString& a, const QString& b) {
        const int order = collator.compare(a, b);
        return order != 0 ? order < 0 : a < b;
    });
}

QString RoomView::display() const
{
    return state.value(u"display"_s).toString();
}

// White until a state that names a colour has come.
QString RoomView::colour() const
{
    return state.value(u"colour"_s).toString(u"white"_s);
}

std::unique_ptr<Overview> Overview::start(const ConferenceFile& file, QString* why, const Mosquitto* library)
{
    std::unique_ptr<Overview> overview(new Overview);
    overview->m_file = file;
    bool another = false;
    if (!file.ownBroker() && hostsThisMachine(file.hosts)) {
        QString problem;
        overview->m_broker = Broker::start(file, &problem, &another);
        // With another set, a broker is already running here, and the overview joins that one
        // instead of giving up.
        if (!overview->m_broker && !another) {
            *why = problem;
            return nullptr;
        }
    }
    const std::optional<BrokerAddress> broker = file.broker(overviewIdentity, why);
    if (!broker)
        return nullptr;
    Link::Settings settings;
    settings.broker = *broker;
    // A broker of this machine's (its own, or another overview's): nearest
    // by the loopback address.
    if (overview->m_broker || another)
        settings.broker.hosts = QStringList{u"127.0.0.1"_s};
    // A broker drops the older of two connections with the same id, so a fixed id would let
    // overviews push each other out.
    settings.clientId = "kelna-overview-" + freshInstance();
    settings.subscriptions = {everyRoomTopic(file.name, "state"), everyRoomTopic(file.name, "presence")};
    Overview* self = overview.get();
    Link::Events events;
    // Called on the link's thread. The call is queued to the overview's thread with copies of the
    // arguments, and Qt discards it if the overview is destroyed first.
    events.changed = [self](bool up, const QString& why) {
        QMetaObject::invokeMethod(
            self,
            [self, up, why] {
                self->m_up = up;
                self->m_problem = why;
                emit self->linkChanged();
            },
            Qt::QueuedConnection);
    };
    events.received = [self](const QByteArray& topic, const QByteArray& payload) {
        QMetaObject::invokeMethod(self, [self, topic, payload] { self->receive(topic, payload); }, Qt::QueuedConnection);
    };
    overview->m_link = Link::start(std::move(settings), std::move(events), why, library);
    if (!overview->m_link)
        return nullptr;
    // A silent room is thus noticed about a second late at most.
    overview->m_ageing.setInterval(1000);
    connect(&overview->m_ageing, &QTimer::timeout, self, &Overview::ageRooms);
    overview->m_ageing.start();
    return overview;
}

Overview::~Overview()
{
    // The link first: nothing of it comes to a half-gone overview.
    m_link.reset();
    // After the link, so that its disconnect still meets a running broker.
    m_broker.reset();
}

QList<RoomView> Overview::rooms() const
{
    QStringList names = m_rooms.keys();
    sortNaturally(names);
    QList<RoomView> sorted;
    for (const QString& name : std::as_const(names))
        sorted << m_rooms.value(name);
    return sorted;
}

std::optional<RoomView> Overview::room(const QString& name) const
{
    const auto it = m_rooms.constFind(name);
    if (it == m_rooms.constEnd())
        return std::nullopt;
    return *it;
}

// Returns nothing when the message was handed over, or the reason it was not. All checks come
// before the first room, so a refusal means that no room was sent anything.
std::optional<QString> Overview::send(const QStringList& rooms, const QString& text)
{
    QString why;
    const std::optional<QString> line = desktop::speakerMessage(text, &why);
    if (!line)
        return why;
    if (rooms.isEmpty())
        return u"no room is chosen"_s;
    if (!m_up || (!m_link && !m_publish))
        return u"the conference's broker cannot be reached: "_s + m_problem;
    for (const QString& room : rooms) {
        // Not retained, so that a room subscribing later does not find an old message waiting; at
        // QoS 1.
        const Message message{roomTopic(m_file.name, room, "message"), messagePayload(*line), false, 1};
        if (m_link)
            m_link->publish(message);
        else
            m_publish(message);
    }
    return std::nullopt;
}

std::unique_ptr<Overview> Overview::detached(const ConferenceFile& file, std::function<void(const Message&)> publish,
                                             std::function<QDateTime()> clock)
{
    std::unique_ptr<Overview> overview(new Overview);
    overview->m_file = file;
    // Without a function to publish with it counts as down, and send() refuses. Rooms come and age
    // only as receive() and ageRooms() are called.
    overview->m_up = bool(publish);
    overview->m_publish = std::move(publish);
    if (clock)
        overview->m_clock = std::move(clock);
    return overview;
}

void Overview::ageRooms()
{
    const QDateTime now = m_clock();
    // Collected first and signalled after the loop, so that a listener which changes the rooms
    // does not disturb the iteration.
    QStringList silent;
    for (RoomView& room : m_rooms)
        if ((room.presence == RoomView::Online || room.presence == RoomView::Unknown) && room.lastSeen.isValid()
            && room.lastSeen.msecsTo(now) > silentMs) {
            room.presence = RoomView::Gone;
            // Tells a room judged gone by its silence from one whose presence said so: only the
            // first is set online again by its next state.
            m_silent.insert(room.name);
            silent << room.name;
        }
    for (const QString& name : std::as_const(silent))
        emit roomChanged(name);
}

void Overview::receive(const QByteArray& topic, const QByteArray& payload)
{
    const std::optional<RoomTopic> where = parseRoomTopic(m_file.name, topic);
    const bool known = where && m_rooms.contains(where->room);
    const auto drop = [this] {
        ++m_dropped;
        emit droppedChanged();
    };
    // The limit holds for new rooms alone; those already known go on being updated when it is
    // reached.
    if (!where || (!known && m_rooms.size() >= mostRooms)) {
        drop();
        return;
    }
    // Blank for a room not heard of before; its empty name makes the last test signal the room
    // even if nothing else differs.
    const RoomView was = m_rooms.value(where->room);
    RoomView room = was;
    room.name = where->room;
    const QDateTime now = m_clock();
    if (where->leaf == "state") {
        if (payload.isEmpty())
            return; // a room's topic cleared: nothing to show, nothing wrong
        const std::optional<QJsonObject> state = parseState(payload, room.name);
        if (!state) {
            drop();
            return;
        }
        room.state = *state;
        // Heard again after its silence: it is there after all.
        if (m_silent.remove(room.name))
            room.presence = RoomView::Online;
        // A retained state of a room that went before the overview came:
        // seen when it was sent.
        room.lastSeen = room.presence == RoomView::Gone || room.presence == RoomView::Closed
                            ? QDateTime::fromString(state->value(u"at"_s).toString(), Qt::ISODate).toLocalTime()
                            : now;
    } else if (where->leaf == "presence") {
        if (payload.isEmpty())
            return;
        const std::optional<Presence> presence = parsePresence(payload);
        if (!presence) {
            drop();
            return;
        }
        // The room's own word replaces what was concluded from its silence.
        m_silent.remove(room.name);
        room.presence = presence->kind == Presence::Online ? RoomView::Online
                        : presence->kind == Presence::Gone ? RoomView::Gone
                                                           : RoomView::Closed;
        // A room first heard of as gone or closed was last seen when its state was sent, if that
        // has come already; otherwise the time stays invalid until the state arrives. A room known
        // before keeps its time.
        if (room.presence == RoomView::Online)
            room.lastSeen = now;
        else if (was.presence == RoomView::Unknown && room.state.contains(u"at"_s))
            room.lastSeen = QDateTime::fromString(room.state.value(u"at"_s).toString(), Qt::ISODate).toLocalTime();
        else if (was.presence == RoomView::Unknown)
            room.lastSeen = {};
    } else {
        drop(); // a message to a room is no business of the overview's
        return;
    }
    // Stored even when nothing is signalled, since lastSeen may have moved.
    m_rooms.insert(room.name, room);
    // What a room says again while it stands (that it is there) is no change.
    if (room.state != was.state || room.presence != was.presence || was.name.isEmpty())
        emit roomChanged(room.name);
}

QByteArray Overview::json(const RoomView& room)
{
    // Indexed by the presence itself, so the order has to follow the enumerators' values.
    static const char16_t* const presences[] = {u"unknown", u"online", u"gone", u"closed"};
    QJsonObject line = room.state;
    // Inserted after the state was copied, so these fields replace any of the same name in it.
    line.insert(u"room"_s, room.name);
    line.insert(u"presence"_s, QString::fromUtf16(presences[room.presence]));
    // Left out when unknown. The conversion makes the text carry its offset, such as +09:00, which
    // a plain local time is written without.
    if (room.lastSeen.isValid())
        line.insert(u"lastSeen"_s, room.lastSeen.toOffsetFromUtc(room.lastSeen.offsetFromUtc()).toString(Qt::ISODate));
    return QJsonDocument(line).toJson(QJsonDocument::Compact);
}

QString Overview::joinCommand(const QString& room) const
{
    // Only the file's name is given, without its directories. One arg() call fills in both, so a
    // %2 within the file's name is not taken for the room's place.
    return u"kelna --conference %1 --room %2"_s.arg(QFileInfo(m_file.path).fileName(), room);
}

} // namespace conference
