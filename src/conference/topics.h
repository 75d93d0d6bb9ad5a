#pragma once
// What rooms and the overview say to one another through the broker: the
// topics, versioned by their first levels, and what each carries, as JSON
// in the status's own field names. Every topic is under
//
//     kelna/v1/<conference>/rooms/<room>/
//         state      the room's clock, at every change (retained)
//         presence   online, gone (the broker's will) or closed (retained)
//         message    the overview's message to the room's speaker
//
// Whatever arrives is checked here before anyone uses it; what is not
// exactly what this program sends is dropped.
#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <optional>

namespace conference {

// Of everything that arrives, at most this many bytes a message: a room's
// state with two titles and a message of 60 characters is under 2 KiB.
constexpr int largestPayload = 4096;
// Rooms the overview follows at once; beyond, new ones are dropped.
constexpr int mostRooms = 1000;

QByteArray roomTopic(const QString& conference, const QString& room, const char* leaf);
// Every room's topic of the leaf, for a subscription.
QByteArray everyRoomTopic(const QString& conference, const char* leaf);
// The room and leaf of a room's topic of this conference, or nothing.
struct RoomTopic {
    QString room;
    QByteArray leaf;
};
std::optional<RoomTopic> parseRoomTopic(const QString& conference, const QByteArray& topic);

// A room's presence: online since when, gone (the will), closed. instance
// tells one run of a clock from another, machine one laptop from another
// (for two laptops claiming one room, and a laptop that comes back).
struct Presence {
    enum Kind { Online, Gone, Closed } kind = Online;
    QByteArray instance;
    QByteArray machine;
    QDateTime since; // online only
};
QByteArray presencePayload(const Presence& presence);
std::optional<Presence> parsePresence(const QByteArray& payload);

// This laptop and user, as a presence names them: the machine's id and the
// user's, hashed, so that nothing of either is told.
QByteArray machineTag();
// A fresh instance, for one run of a clock.
QByteArray freshInstance();

// The message to a room's speaker: {"text": "..."}, "" clearing it; the
// text as kelna --message takes it, else nothing.
QByteArray messagePayload(const QString& text);
std::optional<QString> parseMessage(const QByteArray& payload);

// A room's state: the fields of kelna --status --json, with "room", "at"
// (when it was sent, in UTC), and where the room has them "place" ({"at":
// 3, "of": 8}, the programme's talk), "plannedStart" (ISO 8601, local
// time with its offset) and "dropped" (how many messages to it it dropped). parseState gives it back only when it is one, of
// that room.
std::optional<QJsonObject> parseState(const QByteArray& payload, const QString& room);

} // namespace conference
