// A conference of real programs: rooms that are real clocks (each on a
// private session bus of its own, offscreen) and the overview as scripts
// follow it (kelna --overview FILE --follow --json), which runs the
// conference's broker as the overview's window does. A room killed, one
// that closes, one cut off from the network, the overview started again,
// and a second laptop that claims a room another has. Cutting a room off
// and standing in for another laptop take namespaces of the test's own, so
// those rows are skipped where they cannot be made (not root).
#include "conferencesession.h"
#include "desktopsession.h"
#include "kelnabus.h"
#include "kelnarun.h"
#include "netns.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <csignal>
#include <map>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// What the overview's lines have said of each room: the last line of each.
class Follower {
public:
    explicit Follower(const TestSession& session, const QString& file)
        : kelna(session, QStringLiteral(KELNA_PROGRAM), {u"--overview"_s, file, u"--follow"_s, u"--json"_s})
    {
    }
    // The last line of the room, as it stands now.
    QJsonObject room(const QString& name)
    {
        const QByteArray out = kelna.output();
        for (qsizetype end = out.indexOf('\n', m_read); end >= 0; end = out.indexOf('\n', m_read)) {
            const QJsonObject line = QJsonDocument::fromJson(out.mid(m_read, end - m_read)).object();
            m_read = end + 1;
            m_rooms[line.value(u"room"_s).toString()] = line;
        }
        return m_rooms[name];
    }
    // "" once the room's last line holds, within ms; else why not.
    QString waitFor(const QString& name, const std::function<bool(const QJsonObject&)>& holds, const QString& stage,
                    int ms = waiting::readyMs)
    {
        if (QTest::qWaitFor([&] { return holds(room(name)); }, ms))
            return {};
        return u"%1 within %2 ms: the last line of %3 is %4; the overview said %5"_s.arg(
            stage, QString::number(ms), name, QString::fromUtf8(QJsonDocument(room(name)).toJson(QJsonDocument::Compact)),
            kelna.errors());
    }

    RunningKelna kelna;

private:
    qsizetype m_read = 0;
    std::map<QString, QJsonObject> m_rooms;
};

// A room: a real clock on a session bus of its own, joined to the conference.
struct Room {
    Room(const QString& file, const QString& name, const QStringList& arguments,
         const QString& wrapper = {})
    {
        bus = std::make_unique<TestSession>();
        busStarted = bus->startBus();
        QStringList line{u"--conference"_s, file, u"--room"_s, name};
        line += arguments;
        const QString program = QStringLiteral(KELNA_PROGRAM);
        kelna = wrapper.isEmpty()
                    ? std::make_unique<RunningKelna>(*bus, program, line)
                    : std::make_unique<RunningKelna>(*bus, u"/bin/sh"_s, QStringList{u"-c"_s, wrapper, program} + line);
    }
    ~Room() { kelnabus::disconnect(connectionName()); }
    QVariant property(const QString& name) const
    {
        return kelnabus::property(kelnabus::connection(bus->busAddress(), connectionName()), name);
    }
    QString display() const { return property(u"Display"_s).toString(); }
    // The test's connection to this room's own bus.
    QString connectionName() const { return u"room-%1"_s.arg(quintptr(this)); }

    std::unique_ptr<TestSession> bus;
    QString busStarted;
    std::unique_ptr<RunningKelna> kelna;
};

bool online(const QJsonObject& line)
{
    return line.value(u"presence"_s).toString() == u"online";
}

} // namespace

class tst_ConferenceRooms : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void roomsOnTheOverview();
    void overviewStartedAgain();
    void roomCutOff();
    void anotherLaptopClaimsTheRoom();

private:
    std::unique_ptr<TestSession> m_session; // the overview's
    // The test's own network, with a far end to cut off; why not, where it cannot be made.
    PrivateNetwork m_network;
    QString m_networkMissing;
};

// Where it can, the whole test runs in a network of its own: its brokers
// and rooms on its own loopback address, and a far end to cut a room off.
void tst_ConferenceRooms::initTestCase()
{
    if (conference::Broker::program().isEmpty())
        QSKIP("mosquitto (Debian's package mosquitto) is not installed");
    if (::geteuid() == 0)
        m_networkMissing = m_network.make();
    else
        m_networkMissing = u"cutting a room off takes network namespaces of the test's own, and root"_s;
    m_session = std::make_unique<TestSession>();
}

void tst_ConferenceRooms::cleanupTestCase()
{
    m_session.reset();
}

// Three rooms, as the overview follows them: each room's own digits, a
// room killed shown as gone within 10 s of its end with when it was last
// seen, and a room that closes shown as closed.
void tst_ConferenceRooms::roomsOnTheOverview()
{
    TestConference test;
    QVERIFY2(test.failure().isEmpty(), qPrintable(test.failure()));
    Follower overview(*m_session, test.path());
    Room first(test.path(), u"第1会場"_s, {u"--talk=12"_s, u"--start"_s});
    Room second(test.path(), u"第2会場"_s, {u"--talk=15"_s});
    Room tenth(test.path(), u"第10会場"_s, {u"--talk=20"_s, u"--start"_s});
    for (Room* room : {&first, &second, &tenth}) {
        QVERIFY2(room->busStarted.isEmpty(), qPrintable(room->busStarted));
        KELNA_REACHED(room->kelna->answersOnBus());
    }
    KELNA_REACHED(overview.waitFor(u"第2会場"_s,
                                   [](const QJsonObject& line) { return online(line) && line.value(u"display"_s).toString() == u"15:00"; },
                                   u"the second room's clock on the overview"_s));
    // A running room's digits, as its own clock shows them.
    for (Room* room : {&first, &tenth}) {
        const QString name = room == &first ? u"第1会場"_s : u"第10会場"_s;
        KELNA_REACHED(overview.waitFor(
            name, [&](const QJsonObject& line) { return online(line) && line.value(u"display"_s).toString() == room->display(); },
            u"the room's own digits on the overview"_s));
        QCOMPARE(overview.room(name).value(u"state"_s).toString(), u"valid"_s);
    }

    ::kill(pid_t(second.kelna->pid()), SIGKILL);
    QElapsedTimer sinceKill;
    sinceKill.start();
    KELNA_REACHED(overview.waitFor(u"第2会場"_s, [](const QJsonObject& line) { return line.value(u"presence"_s).toString() == u"gone"; },
                                   u"the killed room gone"_s, 10'000));
    QVERIFY2(sinceKill.elapsed() <= 10'000, qPrintable(QString::number(sinceKill.elapsed())));
    QVERIFY(QDateTime::fromString(overview.room(u"第2会場"_s).value(u"lastSeen"_s).toString(), Qt::ISODate).isValid());
    QCOMPARE(overview.room(u"第2会場"_s).value(u"display"_s).toString(), u"15:00"_s);

    KELNA_REACHED(first.kelna->quit());
    // Its goodbye said, it ends as a clock does, whole.
    QCOMPARE(first.kelna->endingSignal(), 0);
    QCOMPARE(first.kelna->exitCode(), 0);
    KELNA_REACHED(overview.waitFor(u"第1会場"_s, [](const QJsonObject& line) { return line.value(u"presence"_s).toString() == u"closed"; },
                                   u"the room that closed"_s));
    QVERIFY(online(overview.room(u"第10会場"_s)));
    QCOMPARE(tenth.kelna->errors(), QString());
}

// The overview (and with it its broker) ended and started again: every
// room is on it at once, current, and no room was started again: each
// comes back by itself.
void tst_ConferenceRooms::overviewStartedAgain()
{
    TestConference test;
    QVERIFY2(test.failure().isEmpty(), qPrintable(test.failure()));
    auto overview = std::make_unique<Follower>(*m_session, test.path());
    Room first(test.path(), u"Room A"_s, {u"--talk=12"_s, u"--start"_s});
    Room second(test.path(), u"Room B"_s, {u"--talk=7"_s});
    for (Room* room : {&first, &second})
        KELNA_REACHED(room->kelna->answersOnBus());
    KELNA_REACHED(overview->waitFor(u"Room B"_s, online, u"the second room"_s));
    KELNA_REACHED(overview->waitFor(u"Room A"_s, online, u"the first room"_s));
    const qint64 pids[] = {first.kelna->pid(), second.kelna->pid()};
    KELNA_REACHED(overview->kelna.quit());
    overview.reset();

    overview = std::make_unique<Follower>(*m_session, test.path());
    for (const auto& [name, room] : {std::pair{u"Room A"_s, &first}, {u"Room B"_s, &second}})
        KELNA_REACHED(overview->waitFor(
            name, [&, room = room](const QJsonObject& line) {
                return online(line) && line.value(u"display"_s).toString() == room->display();
            },
            u"the room current on the overview started again"_s, 5000 + waiting::readyMs));
    QCOMPARE(first.kelna->pid(), pids[0]);
    QCOMPARE(second.kelna->pid(), pids[1]);
    QVERIFY(first.kelna->running() && second.kelna->running());
}

// A room on the far end of a link that stops carrying anything (a cable
// pulled, a laptop gone to sleep): the overview shows it gone within 10 s
// of the cut, having heard nothing of it for 6 s; the rooms that are not
// cut off stay.
void tst_ConferenceRooms::roomCutOff()
{
    if (!m_networkMissing.isEmpty())
        QSKIP(qPrintable(m_networkMissing));
    TestConference test;
    QVERIFY2(test.failure().isEmpty(), qPrintable(test.failure()));
    // The room on the far end reaches the broker at this end's address.
    QFile file(test.path());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray far = file.readAll().replace("hosts = 127.0.0.1",
                                                  QByteArray("hosts = ") + PrivateNetwork::hereAddress);
    file.close();
    const QString farFile = test.folder() + u"/far.conf"_s;
    QFile farCopy(farFile);
    QVERIFY(farCopy.open(QIODevice::WriteOnly) && farCopy.write(far) == far.size());
    farCopy.close();

    Follower overview(*m_session, test.path());
    Room near(test.path(), u"第1会場"_s, {u"--talk=12"_s, u"--start"_s});
    Room cut(farFile, u"第2会場"_s, {u"--talk=15"_s, u"--start"_s},
             u"exec nsenter --net=%1 \"$0\" \"$@\""_s.arg(m_network.thereNamespace()));
    for (Room* room : {&near, &cut})
        KELNA_REACHED(room->kelna->answersOnBus());
    KELNA_REACHED(overview.waitFor(u"第2会場"_s, online, u"the far room on the overview"_s));
    KELNA_REACHED(overview.waitFor(u"第1会場"_s, online, u"the near room on the overview"_s));

    QString why;
    QVERIFY2(m_network.setThereUp(false, &why), qPrintable(why));
    QElapsedTimer sinceCut;
    sinceCut.start();
    KELNA_REACHED(overview.waitFor(u"第2会場"_s, [](const QJsonObject& line) { return line.value(u"presence"_s).toString() == u"gone"; },
                                   u"the far room gone"_s, 10'000));
    QVERIFY2(sinceCut.elapsed() <= 10'000, qPrintable(QString::number(sinceCut.elapsed())));
    QVERIFY(online(overview.room(u"第1会場"_s)));
    QVERIFY(cut.kelna->running());
}

// Another laptop claims a room one has: told so at once, in one line, it
// runs on alone; the first keeps the room. A laptop is told from another by
// its machine's id, which the second sees in a mount namespace of its own.
void tst_ConferenceRooms::anotherLaptopClaimsTheRoom()
{
    if (::geteuid() != 0)
        QSKIP("standing in for another laptop takes a mount namespace of the test's own, and root");
    TestConference test;
    QVERIFY2(test.failure().isEmpty(), qPrintable(test.failure()));
    Follower overview(*m_session, test.path());
    Room first(test.path(), u"大ホール"_s, {u"--talk=20"_s, u"--start"_s});
    KELNA_REACHED(first.kelna->answersOnBus());
    KELNA_REACHED(overview.waitFor(u"大ホール"_s, online, u"the first laptop's clock"_s));

    QTemporaryDir folder;
    QFile machine(folder.filePath(u"machine-id"_s));
    QVERIFY(machine.open(QIODevice::WriteOnly) && machine.write("0123456789abcdef0123456789abcdef\n") > 0);
    machine.close();
    const QString other = u"exec unshare --mount sh -c 'mount --bind %1 /etc/machine-id && exec \"$0\" \"$@\"' \"$0\" \"$@\""_s
                              .arg(machine.fileName());
    Room second(test.path(), u"大ホール"_s, {u"--talk=30"_s}, other);
    KELNA_REACHED(second.kelna->answersOnBus());
    KELNA_REACHED(second.kelna->waitFor([&] { return second.kelna->errors().contains(u"another clock's"_s); },
                                        u"the second laptop told"_s));
    QCOMPARE(second.kelna->errors().count(u'\n') + 1, 1);
    QVERIFY2(second.property(u"ConferenceProblem"_s).toString().contains(u"another clock's"_s),
             "the second laptop's status does not say so");
    // The overview goes on with the first laptop's clock, and only with it.
    for (int seconds = 0; seconds < 3; ++seconds) {
        const QString shown = first.display();
        KELNA_REACHED(overview.waitFor(u"大ホール"_s,
                                       [&](const QJsonObject& line) {
                                           return online(line) && line.value(u"display"_s).toString() != shown
                                                  && line.value(u"talk"_s).toString() == u"20:00";
                                       },
                                       u"the first laptop's next tick"_s));
    }
    QCOMPARE(first.kelna->errors(), QString());
}

QTEST_GUILESS_MAIN(tst_ConferenceRooms)
#include "tst_conferencerooms.moc"
