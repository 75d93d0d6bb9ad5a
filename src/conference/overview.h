#pragma once
// What the organisers' overview knows of every room of the conference, as
// the broker tells it: each room's last state, whether it is there, and
// when it was last heard from. It runs the conference's own broker where
// the file names none, and sends the rooms' speakers messages. Nothing of
// the windows: the overview's window draws it, and `kelna --overview FILE
// --follow --json` prints it.
#include "conferencefile.h"
#include "link.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

namespace conference {

class Broker;

struct RoomView {
    enum Presence { Unknown, Online, Gone, Closed };

    QString name;
    QJsonObject state; // its last state, as parseState took it; empty before any
    Presence presence = Unknown;
    // When it was last heard from: by the overview, or (for a room already
    // gone when the overview started) the time its last state was sent.
    QDateTime lastSeen;

    // The digits' colour, and the rest of what a tile shows, from the state.
    QString display() const;
    QString colour() const;
};

class Overview : public QObject {
    Q_OBJECT
public:
    // Follows the conference of the file, on the thread it is made on;
    // starts its broker first where the file names none, its hosts are
    // this machine and no other overview of this machine runs it. nullptr
    // and why when it cannot.
    static std::unique_ptr<Overview> start(const ConferenceFile& file, QString* why,
                                           const Mosquitto* library = nullptr);
    ~Overview() override;

    const ConferenceFile& file() const { return m_file; }
    // Every room heard of, sorted by name as people count (第2会場 before 第10会場).
    QList<RoomView> rooms() const;
    std::optional<RoomView> room(const QString& name) const;

    // A message to each of these rooms' speakers ("" clears it), as kelna
    // --message shows it; nullopt when sent, else why not.
    std::optional<QString> send(const QStringList& rooms, const QString& text);

    // Whether the link to the broker is up, and why not while it is down.
    bool up() const { return m_up; }
    const QString& problem() const { return m_problem; }
    // Whether this overview runs the conference's broker.
    bool runsTheBroker() const { return m_broker != nullptr; }
    // What came and was not what a room sends: dropped, and counted.
    int dropped() const { return m_dropped; }

    // The line `kelna --overview FILE --follow --json` prints for a room.
    static QByteArray json(const RoomView& room);
    // The command line with which a room joins, as the window shows it.
    QString joinCommand(const QString& room = QStringLiteral("第1会場")) const;

    // What the broker hands over, checked and taken in (on the overview's
    // thread). The link calls it; a test of what shows it may hand in its
    // own to an overview made with detached().
    void receive(const QByteArray& topic, const QByteArray& payload);
    // An overview of the file that follows no broker, for such tests, on
    // a clock of theirs where they give one. Given publish, it is up, and
    // what send() would hand the broker goes there.
    static std::unique_ptr<Overview> detached(const ConferenceFile& file,
                                              std::function<void(const Message&)> publish = {},
                                              std::function<QDateTime()> clock = {});

    // A room heard of now and then even while its clock stands (its state
    // again every 2 s), then nothing for this long, is shown gone at once:
    // Debian's mosquitto looks at its clients' keep-alives only every few
    // seconds, so its will can come later than 10 s after a cable is pulled.
    static constexpr qint64 silentMs = 6000;
    // Shows as gone every room that has been silent that long; once a
    // second while it follows a broker, or when a test calls it.
    void ageRooms();

signals:
    void roomChanged(const QString& room);
    void linkChanged();
    // dropped() counts one more.
    void droppedChanged();

private:
    Overview() = default;

    ConferenceFile m_file;
    std::unique_ptr<Broker> m_broker;
    std::unique_ptr<Link> m_link;
    std::function<void(const Message&)> m_publish; // detached, in place of the link
    QMap<QString, RoomView> m_rooms;
    QSet<QString> m_silent; // shown gone for their silence, not by their will
    std::function<QDateTime()> m_clock = [] { return QDateTime::currentDateTime(); };
    QTimer m_ageing;
    bool m_up = false;
    QString m_problem;
    int m_dropped = 0;
};

// Sorts names as people count: digits within them by their value.
void sortNaturally(QStringList& names);

// Whether one of the hosts is this machine, where the conference's own
// broker is then run.
bool hostsThisMachine(const QStringList& hosts);

} // namespace conference
