#include "room.h"

#include "Unit1.h"
#include "conference/conferencefile.h"
#include "conference/link.h"
#include "conference/topics.h"
#include "remote/remote.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaObject>
#include <QPointer>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace conference {

namespace {

// The titles and the tooltip that holds them, as long as a room sends them.
constexpr int longestTitle = 200;

void sayOnStderr(const QString& line)
{
    std::fputs((u"kelna: "_s + line + u'\n').toUtf8().constData(), stderr);
    std::fflush(stderr);
}

class Room : public QObject {
public:
    Room(TForm1& form, const ConferenceFile& file, const QString& name, const QByteArray& machine)
        : QObject(&form), m_form(form), m_conference(file.name), m_name(name),
          m_machine(machine.isEmpty() ? machineTag() : machine),
          m_instance(freshInstance())
    {
        setObjectName(u"ConferenceRoom"_s);
        const QByteArray quoted = QJsonDocument(QJsonArray{m_name}).toJson(QJsonDocument::Compact);
        m_quotedName = quoted.mid(1, quoted.size() - 2);
    }

    std::optional<QString> join(const ConferenceFile& file)
    {
        QString why;
        const std::optional<BrokerAddress> broker = file.broker(roomIdentity, &why);
        if (!broker)
            return why;
        const QByteArray presence = roomTopic(m_conference, m_name, "presence");
        Link::Settings settings;
        settings.broker = *broker;
        settings.clientId = m_name.toUtf8();
        settings.will = Message{presence, presencePayload({Presence::Gone, m_instance, m_machine, {}}), true, 1};
        settings.greeting = {
            {presence, presencePayload({Presence::Online, m_instance, m_machine, QDateTime::currentDateTimeUtc()}),
             true, 1}};
        settings.goodbye = {{presence, presencePayload({Presence::Closed, m_instance, m_machine, {}}), true, 1}};
        settings.subscriptions = {roomTopic(m_conference, m_name, "message")};
        settings.claimTopic = presence;
        // Another clock's while it is online: one of another laptop, or,
        // once this one has been in the room, any other (the one that took
        // it). A clock of this laptop that went without a goodbye (killed,
        // say) leaves a presence that its successor may take over.
        settings.held = [instance = m_instance, machine = m_machine](const QByteArray& retained, bool joinedBefore) {
            const std::optional<Presence> there = parsePresence(retained);
            return there && there->kind == Presence::Online && there->instance != instance
                   && (there->machine != machine || joinedBefore);
        };
        settings.heartbeatSeconds = 2;

        const QPointer<Room> self(this);
        Link::Events events;
        events.changed = [self](bool up, const QString& why) {
            QMetaObject::invokeMethod(self, [self, up, why] { if (self) self->linkChanged(up, why); },
                                      Qt::QueuedConnection);
        };
        events.received = [self](const QByteArray& topic, const QByteArray& payload) {
            QMetaObject::invokeMethod(self, [self, topic, payload] { if (self) self->received(topic, payload); },
                                      Qt::QueuedConnection);
        };
        events.heldByAnother = [self] {
            QMetaObject::invokeMethod(self, [self] { if (self) self->held(); }, Qt::QueuedConnection);
        };
        m_link = Link::start(std::move(settings), std::move(events), &why);
        if (!m_link)
            return why;

        // The hooks may outlive the room, as the window's children go one by one.
        desktop::ClockHooks::of(m_form).conferenceProblem = [self](desktop::SessionNotes& notes) {
            if (self)
                notes.conference = self->m_problem;
        };
        connect(&m_form, &TForm1::changed, this, &Room::publishState);
        // How far it runs behind changes each second while the clock stands.
        connect(&desktop::ClockHooks::of(m_form), &desktop::ClockHooks::statusChanged, this, &Room::publishState);
        publishState();
        return std::nullopt;
    }

    ~Room() override
    {
        // Its goodbye said (or not, with the broker away) before the window goes.
        m_link.reset();
    }

private:
    void publishState()
    {
        if (!m_link)
            return;
        desktop::ClockStatus status = desktop::ClockRemote(m_form).status();
        // What the overview shows of the room's trouble is the link's; the
        // link being up, it has none.
        status.conference.clear();
        // The titles as long as a room sends them (the tooltip holds the title too).
        status.title.truncate(longestTitle);
        status.next.truncate(longestTitle);
        // The room's own fields after the status's, put in as text: taking
        // the status's JSON apart at every tick to add them, and making it
        // again, would cost the tick more than all the rest of it.
        QByteArray state = status.json();
        state.chop(1);
        state += ",\"room\":" + m_quotedName + ",\"at\":\""
                 + QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toLatin1() + '"';
        if (const desktop::ClockHooks* hooks = desktop::ClockHooks::find(m_form)) {
            if (hooks->plannedStart)
                if (const std::optional<QDateTime> planned = hooks->plannedStart())
                    state += ",\"plannedStart\":\""
                             + planned->toOffsetFromUtc(planned->offsetFromUtc()).toString(Qt::ISODate).toLatin1() + '"';
            if (hooks->programmePlace) {
                const desktop::ClockHooks::ProgrammePlace place = hooks->programmePlace();
                if (place.talks > 0 && place.talk >= 0)
                    state += ",\"place\":{\"at\":" + QByteArray::number(std::min(place.talk + 1, place.talks))
                             + ",\"of\":" + QByteArray::number(place.talks) + '}';
            }
        }
        if (m_dropped > 0)
            state += ",\"dropped\":" + QByteArray::number(m_dropped);
        state += '}';
        m_link->publish({m_stateTopic, state, true, 0});
    }

    void linkChanged(bool up, const QString& why)
    {
        if (!up && m_problem.isEmpty())
            sayOnStderr(u"conference %1, room %2: "_s.arg(m_conference, m_name) + why);
        setProblem(up ? QString() : why);
    }

    void setProblem(const QString& problem)
    {
        if (problem == m_problem)
            return;
        m_problem = problem;
        emit m_form.changed(); // the status says so
    }

    void received(const QByteArray& topic, const QByteArray& payload)
    {
        const std::optional<QString> text =
            topic == roomTopic(m_conference, m_name, "message") ? parseMessage(payload) : std::nullopt;
        if (!text) {
            ++m_dropped;
            publishState();
            return;
        }
        // As kelna --message shows it: a refusal (an about box open) is the door's own.
        desktop::ClockRemote(m_form).setMessage(*text);
    }

    void held()
    {
        sayOnStderr(u"room %1 of conference %2 is another clock's: this clock does not join, and runs on alone"_s.arg(
            m_name, m_conference));
        m_link.reset();
        setProblem(u"room %1 is another clock's"_s.arg(m_name));
    }

    TForm1& m_form;
    const QString m_conference;
    const QString m_name;
    const QByteArray m_machine;
    const QByteArray m_instance;
    const QByteArray m_stateTopic = roomTopic(m_conference, m_name, "state");
    QByteArray m_quotedName; // as a JSON string
    std::unique_ptr<Link> m_link;
    QString m_problem;
    int m_dropped = 0;
};

} // namespace

std::optional<QString> installRoom(TForm1& form, const ConferenceFile& file, const QString& room,
                                   const QByteArray& machine)
{
    auto* joined = new Room(form, file, room, machine);
    if (std::optional<QString> why = joined->join(file)) {
        delete joined;
        return why;
    }
    return std::nullopt;
}

} // namespace conference
