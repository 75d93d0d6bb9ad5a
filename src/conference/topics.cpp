/*
 * Builds the topics and compact JSON payloads that pass through the broker, and reads them back
 * strictly. For an arriving message, parseRoomTopic gives the room and the leaf; the leaf tells
 * which of parsePresence, parseMessage and parseState fits the payload, and parseState also needs
 * the room, to compare it with the one inside. These three share objectOf, and like parseRoomTopic
 * they answer nullopt for the whole message as soon as one part does not fit. The builders check
 * nothing they are given, so a change to what they write has to be matched in the parser.
 */
#include "topics.h"

#include "conferencefile.h"
#include "remote/options.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>

#include <sys/random.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace conference {

namespace {

const QByteArray prefix = "kelna/v1/";

std::optional<QJsonObject> objectOf(const QByteArray& payload)
{
    // The size is checked before parsing, so an oversized payload costs no JSON work: 4096 bytes
    // still pass, 4097 do not.
    if (payload.isEmpty() || payload.size() > largestPayload)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    // An array is valid JSON too, hence the second test.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

bool isTag(const QJsonValue& value)
{
    // Both tags made below fit this range: freshInstance gives 24 hex digits, machineTag 32.
    static const QRegularExpression hex(u"^[0-9a-f]{8,64}$"_s);
    return value.isString() && hex.match(value.toString()).hasMatch();
}

} // namespace

QByteArray roomTopic(const QString& conference, const QString& room, const char* leaf)
{
    return prefix + conference.toUtf8() + "/rooms/" + room.toUtf8() + '/' + leaf;
}

QByteArray everyRoomTopic(const QString& conference, const char* leaf)
{
    // "+" is MQTT's wildcard for exactly one level, so this is a filter to subscribe with, not a
    // topic to publish to.
    return prefix + conference.toUtf8() + "/rooms/+/" + leaf;
}

std::optional<RoomTopic> parseRoomTopic(const QString& conference, const QByteArray& topic)
{
    const QByteArray start = prefix + conference.toUtf8() + "/rooms/";
    if (!topic.startsWith(start))
        return std::nullopt;
    // What follows "rooms/" must be exactly two levels: "A/state" gives room "A" and leaf "state",
    // while "A" or "A/state/x" is refused.
    const QList<QByteArray> rest = topic.mid(start.size()).split('/');
    if (rest.size() != 2)
        return std::nullopt;
    const QString room = QString::fromUtf8(rest[0]);
    QString why;
    // fromUtf8 replaces malformed bytes instead of failing, so converting back and comparing is
    // what detects them.
    if (room.toUtf8() != rest[0] || !validName(room, &why))
        return std::nullopt;
    const QByteArray& leaf = rest[1];
    if (leaf != "state" && leaf != "presence" && leaf != "message")
        return std::nullopt;
    return RoomTopic{room, leaf};
}

QByteArray presencePayload(const Presence& presence)
{
    // Indexed by Presence::Kind, so the order here must stay that of the enum.
    static const char* const kinds[] = {"online", "gone", "closed"};
    QJsonObject object{{u"presence"_s, QString::fromLatin1(kinds[presence.kind])},
                       {u"instance"_s, QString::fromLatin1(presence.instance)},
                       {u"machine"_s, QString::fromLatin1(presence.machine)}};
    // Online thus has four fields and the other kinds three, the counts parsePresence insists on.
    if (presence.kind == Presence::Online)
        object.insert(u"since"_s, presence.since.toUTC().toString(Qt::ISODate));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<Presence> parsePresence(const QByteArray& payload)
{
    const std::optional<QJsonObject> object = objectOf(payload);
    if (!object || !isTag(object->value(u"instance"_s)) || !isTag(object->value(u"machine"_s)))
        return std::nullopt;
    Presence presence;
    const QString kind = object->value(u"presence"_s).toString();
    presence.instance = object->value(u"instance"_s).toString().toLatin1();
    presence.machine = object->value(u"machine"_s).toString().toLatin1();
    if (kind == u"online") {
        presence.kind = Presence::Online;
        presence.since = QDateTime::fromString(object->value(u"since"_s).toString(), Qt::ISODate);
        // With the other three fields already verified, a size of four means there is no extra
        // one.
        if (!presence.since.isValid() || object->size() != 4)
            return std::nullopt;
    } else if (kind == u"gone" || kind == u"closed") {
        presence.kind = kind == u"gone" ? Presence::Gone : Presence::Closed;
        if (object->size() != 3)
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    return presence;
}

QByteArray machineTag()
{
    QFile id(u"/etc/machine-id"_s);
    QByteArray seed = id.open(QIODevice::ReadOnly) ? id.read(256) : QByteArray();
    if (seed.trimmed().isEmpty()) {
        // Zero-filled and one byte longer than gethostname may use, so the name stays terminated
        // even when cut.
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        seed = host;
    }
    // With the user's id added, two users of one machine get different tags.
    seed += ':' + QByteArray::number(::getuid());
    return QCryptographicHash::hash("kelna conference room " + seed, QCryptographicHash::Sha256).toHex().left(32);
}

QByteArray freshInstance()
{
    QByteArray raw(12, Qt::Uninitialized);
    // A failure (-1) or a short read falls back to hashing the current time, cut to the same 24
    // digits that 12 random bytes give.
    if (::getrandom(raw.data(), std::size_t(raw.size()), 0) != raw.size())
        return QCryptographicHash::hash(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toLatin1(),
                                        QCryptographicHash::Sha256)
            .toHex()
            .left(24);
    return raw.toHex();
}

QByteArray messagePayload(const QString& text)
{
    return QJsonDocument(QJsonObject{{u"text"_s, text}}).toJson(QJsonDocument::Compact);
}

std::optional<QString> parseMessage(const QByteArray& payload)
{
    const std::optional<QJsonObject> object = objectOf(payload);
    if (!object || object->size() != 1 || !object->value(u"text"_s).isString())
        return std::nullopt;
    QString why;
    return desktop::speakerMessage(object->value(u"text"_s).toString(), &why);
}

std::optional<QJsonObject> parseState(const QByteArray& payload, const QString& room)
{
    const std::optional<QJsonObject> object = objectOf(payload);
    if (!object || object->value(u"room"_s).toString() != room)
        return std::nullopt;
    static const QSet<QString> states{u"start"_s, u"valid"_s, u"validStop"_s, u"over"_s, u"overStop"_s};
    static const QSet<QString> colours{u"white"_s, u"green"_s, u"yellow"_s, u"red"_s};
    static const QRegularExpression time(u"^\\d{1,9}:\\d\\d$"_s);
    // What each field may be: text of at most so many characters, a whole number in a range, or one of a few.
    static const QSet<QString> texts{u"talk"_s,    u"bell1"_s, u"bell2"_s,   u"heading"_s, u"text"_s,
                                     u"class"_s,   u"tooltip"_s, u"alt"_s,   u"title"_s,   u"next"_s,
                                     u"record"_s,  u"message"_s, u"conference"_s, u"room"_s, u"at"_s,
                                     u"plannedStart"_s};
    // Checks each field present against its own rule; missing ones are looked for after the loop.
    for (auto it = object->constBegin(); it != object->constEnd(); ++it) {
        const QString& key = it.key();
        const QJsonValue& value = *it;
        if (key == u"state") {
            if (!states.contains(value.toString()))
                return std::nullopt;
        } else if (key == u"colour") {
            if (!colours.contains(value.toString()))
                return std::nullopt;
        } else if (key == u"display") {
            if (!time.match(value.toString()).hasMatch())
                return std::nullopt;
        } else if (key == u"progress" || key == u"percentage") {
            // toInt(-1) gives -1 for a fraction, so 50.5 fails the comparison; a real -1 passes it
            // and is caught by the range.
            if (!value.isDouble() || value.toDouble() != value.toInt(-1) || value.toInt() < 0 || value.toInt() > 100)
                return std::nullopt;
        } else if (key == u"dropped") {
            if (!value.isDouble() || value.toDouble() != double(value.toInteger()) || value.toInteger() < 0)
                return std::nullopt;
        } else if (key == u"behind") {
            // May be negative, unlike dropped, but no further from zero than 366 days in seconds,
            // 31,622,400.
            if (!value.isDouble() || value.toDouble() != double(value.toInteger())
                || qAbs(value.toInteger()) > 366LL * 24 * 3600)
                return std::nullopt;
        } else if (key == u"place") {
            const QJsonObject place = value.toObject();
            // A missing or non-numeric value becomes 0 and fails at < 1; 3 of 8 passes, 9 of 8
            // does not.
            const int at = place.value(u"at"_s).toInt(0);
            const int of = place.value(u"of"_s).toInt(0);
            if (place.size() != 2 || at < 1 || of < at || of > 10'000)
                return std::nullopt;
        } else if (texts.contains(key)) {
            if (!value.isString() || value.toString().size() > 512)
                return std::nullopt;
        } else {
            // One unknown field refuses the whole state, so a new field needs a rule here before
            // any room sends it.
            return std::nullopt;
        }
    }
    for (const char16_t* needed : {u"state", u"display", u"heading", u"colour", u"progress", u"at"})
        if (!object->contains(QString::fromUtf16(needed)))
            return std::nullopt;
    return object;
}

} // namespace conference
