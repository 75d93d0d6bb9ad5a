// A conference: its file, its broker (Debian's mosquitto, started by the
// test on a free port of the loopback address, as the overview starts it),
// and a clock of the test's own joined to it as a room while the overview
// of the test follows it, both in this process. The key keeps out whoever
// lacks it, a room writes only its own topics, two laptops do not take one
// room from each other, junk is dropped and counted, and the broker going
// away, stopping or coming back never holds up the clock.
#include "clockfixture.h"
#include "conference/broker.h"
#include "conference/conferencefile.h"
#include "conference/link.h"
#include "conference/overview.h"
#include "conference/topics.h"
#include "conferencesession.h"
#include "listeningports.h"
#include "programme/programme.h"
#include "remote/options.h"
#include "remote/remote.h"
#include "room/room.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QTest>
#include <csignal>
#include <functional>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using conference::Link;
using conference::Overview;
using conference::RoomView;

namespace {

// A clock of the test's, joined to the conference as a room.
struct RoomClock {
    ClockFixture clock;
    std::optional<QString> notJoined;

    RoomClock(const conference::ConferenceFile& file, const QString& name, const QByteArray& machine = {})
    {
        notJoined = conference::installRoom(*clock, file, name, machine);
    }
    desktop::ClockStatus status() const { return desktop::ClockRemote(*clock).status(); }
};

// What the overview shows of a room now: its digits, or "" when it has none.
QString shownDisplay(const Overview& overview, const QString& room)
{
    const std::optional<RoomView> view = overview.room(room);
    return view ? view->display() : QString();
}

// A client of the broker as the test makes it, to say what no clock says.
struct Client {
    std::unique_ptr<Link> link;
    std::atomic<bool> up{false};
    QString down; // why, the last time it was told
    std::mutex mutex;

    Client(const conference::BrokerAddress& broker, const QByteArray& id)
    {
        Link::Settings settings;
        settings.broker = broker;
        settings.clientId = id;
        Link::Events events;
        events.changed = [this](bool isUp, const QString& why) {
            up = isUp;
            const std::lock_guard<std::mutex> lock(mutex);
            down = why;
        };
        QString why;
        link = Link::start(std::move(settings), std::move(events), &why);
        if (!link)
            qWarning("no link: %s", qPrintable(why));
    }
    QString why()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return down;
    }
};

conference::BrokerAddress addressOf(const conference::ConferenceFile& file, const QByteArray& identity)
{
    QString why;
    return file.broker(identity, &why).value_or(conference::BrokerAddress{});
}

} // namespace

class tst_Conference : public QObject {
    Q_OBJECT
private slots:
    void fileMadeWhole();
    void fileErrors_data();
    void fileErrors();
    void namesSortNaturally();

    void brokerListensOnItsPortAlone();
    void roomOnTheOverview();
    void messagesToTheSpeaker();
    void behindOnTheOverview();
    void linkDownInTheStatus();
    void brokerComesBack();
    void stoppedBrokerHoldsNothing();
    void keptOut_data();
    void keptOut();
    void roomWritesOnlyItsOwnTopics();
    void twoLaptopsClaimingOneRoom_data();
    void twoLaptopsClaimingOneRoom();
    void junkOnEveryTopic();
    void closedRoom();
    void silentRoomShownGone();
};

// Made whole, readable by its owner alone, never over a file that is there;
// read back as it was written.
void tst_Conference::fileMadeWhole()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(u"日本学会2027.conf"_s);
    QString why;
    const std::optional<conference::ConferenceFile> made =
        conference::createConferenceFile(path, {u"192.168.1.20"_s, u"[2001:db8::7]"_s}, &why);
    QVERIFY2(made, qPrintable(why));
    struct stat info{};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, 0600u);
    QCOMPARE(made->name, u"日本学会2027"_s);
    QCOMPARE(made->key.size(), 64);
    QCOMPARE(made->port, 8883);

    const std::optional<conference::ConferenceFile> read = conference::readConferenceFile(path, &why);
    QVERIFY2(read, qPrintable(why));
    QCOMPARE(read->name, made->name);
    QCOMPARE(read->key, made->key);
    QCOMPARE(read->hosts, (QStringList{u"192.168.1.20"_s, u"2001:db8::7"_s}));
    QCOMPARE(read->port, 8883);
    QVERIFY(!read->ownBroker());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    QVERIFY(written.contains("kelna --conference 日本学会2027.conf --room 第1会場"));

    QVERIFY(!conference::createConferenceFile(path, {}, &why));
    QVERIFY2(why.contains(u"exists"_s), qPrintable(why));
    file.close();
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), written);
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"日本学会2027.conf"_s});
    QVERIFY(conference::createConferenceFile(folder.filePath(u"other.conf"_s), {}, &why)->key != made->key);
}

void tst_Conference::fileErrors_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("why");
    const QByteArray key = "key = " + QByteArray(64, 'a') + '\n';
    const QByteArray good = "[conference]\nname = g\n" + key + "[broker]\nhosts = 10.0.0.1\nport = 8883\n";
    QTest::newRow("a key too short") << QByteArray("[conference]\nname = g\nkey = abcd\n")
                                     << u"x.conf:3: key: the key is 64 hexadecimal digits"_s;
    QTest::newRow("a key that is no hex") << "[conference]\nname = g\nkey = " + QByteArray(64, 'g') + '\n'
                                          << u"x.conf:3: key: the key is 64 hexadecimal digits"_s;
    QTest::newRow("no key") << QByteArray("[conference]\nname = g\n[broker]\nhosts = a\n")
                            << u"x.conf:0: the conference has no key (key = … under [conference])"_s;
    QTest::newRow("an unknown section") << "[conference]\nname = g\n" + key + "[rooms]\n"
                                        << u"x.conf:4: no section [rooms] in a conference file; [conference] "
                                           "and [broker] are"_s;
    QTest::newRow("an unknown key") << good + "colour = red\n" << u"x.conf:7: no colour under [broker]"_s;
    QTest::newRow("a line of no key") << good + "just words\n"
                                      << u"x.conf:7: a line is `key = value`, under [conference] or [broker]"_s;
    QTest::newRow("a port past the range") << QByteArray(good).replace("8883", "65536")
                                           << u"x.conf:6: port: a port is a number from 1 to 65535"_s;
    QTest::newRow("a name with a slash") << QByteArray(good).replace("name = g", "name = a/b")
                                         << u"x.conf:2: name: a name has no /, + or #, and no control character"_s;
    QTest::newRow("a broker of one's own in the clear") << good + "url = mqtt://broker:1883\n"
                                                        << u"x.conf:7: url: a broker of one's own is mqtts://host:port (TLS)"_s;
    QTest::newRow("a broker of one's own without its CA") << good + "url = mqtts://broker:8883\n"
                                                          << u"x.conf:0: a broker of one's own needs its CA (ca = … "
                                                             "under [broker])"_s;
}

// A file that is not a conference's says where and why, in one line.
void tst_Conference::fileErrors()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, why);
    QTemporaryDir folder;
    const QString path = folder.filePath(u"x.conf"_s);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(text) == text.size());
    file.close();
    QString said;
    QVERIFY(!conference::readConferenceFile(path, &said));
    QCOMPARE(said, folder.path() + u'/' + why);
}

void tst_Conference::namesSortNaturally()
{
    QStringList rooms{u"第10会場"_s, u"第2会場"_s, u"大ホール"_s, u"第1会場"_s, u"Room B"_s, u"Room A"_s, u"第11会場"_s};
    conference::sortNaturally(rooms);
    QCOMPARE(rooms.indexOf(u"第1会場"_s) + 1, rooms.indexOf(u"第2会場"_s));
    QCOMPARE(rooms.indexOf(u"第2会場"_s) + 1, rooms.indexOf(u"第10会場"_s));
    QCOMPARE(rooms.indexOf(u"第10会場"_s) + 1, rooms.indexOf(u"第11会場"_s));
    QVERIFY(rooms.indexOf(u"Room A"_s) < rooms.indexOf(u"Room B"_s));
}

// The conference's broker takes connections on the conference's port and no
// other (not mosquitto's default one beside it), with its configuration,
// its key among it, in a folder that only its user can enter.
void tst_Conference::brokerListensOnItsPortAlone()
{
    TestConference test;
    KELNA_CONFERENCE_READY(test);
    QCOMPARE(listeningPorts(pid_t(test.brokerPid())), QSet<int>{test.file.port});
    QFile command(u"/proc/%1/cmdline"_s.arg(test.brokerPid()));
    QVERIFY(command.open(QIODevice::ReadOnly));
    const QString file = QString::fromLocal8Bit(command.readAll().split('\0').value(2));
    QVERIFY2(file.endsWith(u"/mosquitto.conf"_s), qPrintable(file));
    struct stat folder{};
    QCOMPARE(::stat(QFile::encodeName(QFileInfo(file).path()).constData(), &folder), 0);
    QCOMPARE(folder.st_mode & 0777, 0700u);
}

// A room's clock as the overview sees it: its digits, heading, colour and
// state at each change, the programme's place, and its presence.
void tst_Conference::roomOnTheOverview()
{
    TestConference test;
    KELNA_CONFERENCE_READY(test);
    QString why;
    const std::unique_ptr<Overview> overview = Overview::start(test.file, &why);
    QVERIFY2(overview, qPrintable(why));
    RoomClock room(test.file, u"第2会場"_s);
    QCOMPARE(room.notJoined, std::nullopt);
    KELNA_WAIT_COMPARE(shownDisplay(*overview, u"第2会場"_s), u"10:00"_s, u"the room's first state on the overview"_s);
    QCOMPARE(overview->room(u"第2会場"_s)->presence, RoomView::Online);

    room.clock.pressStart();
    room.clock.ticks(3);
    KELNA_WAIT_COMPARE(shownDisplay(*overview, u"第2会場"_s), u"9:57"_s, u"three ticks on the overview"_s);
    const QJsonObject state = overview->room(u"第2会場"_s)->state;
    QCOMPARE(state.value(u"state"_s).toString(), u"valid"_s);
    QCOMPARE(state.value(u"heading"_s).toString(), room.clock->Label15->Caption());
    QCOMPARE(state.value(u"colour"_s).toString(), u"white"_s);
    QCOMPARE(state.value(u"room"_s).toString(), u"第2会場"_s);
    QCOMPARE(room.status().conference, QString());
    QCOMPARE(overview->dropped(), 0);
    // The links, the room's and the overview's, each on a thread of its own that says what it is.
    int links = 0;
    for (const QString& task : QDir(u"/proc/self/task"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(u"/proc/self/task/%1/comm"_s.arg(task));
        links += name.open(QIODevice::ReadOnly) && name.readAll().trimmed() == "kelna-link";
    }
    QCOMPARE(links, 2);

    // The line a script reads of it.
    const QJsonObject line = QJsonDocument::fromJson(Overview::json(*overview->room(u"第2会場"_s))).object();
    QCOMPARE(line.value(u"room"_s).toString(), u"第2会場"_s);
    QCOMPARE(line.value(u"presence"_s).toString(), u"online"_s);
    QCOMPARE(line.value(u"display"_s).toString(), u"9:57"_s);
}

// The overview's message to one room is shown there as kelna --message
// shows it, and to no other room; cleared the same way; a message that
// kelna --message would refuse is refused here too.
void tst_Conference::messagesToTheSpeaker()
{
    TestConference test;
    KELNA_CONFERENCE_READY(test);
    QString why;
    const std::unique_ptr<Overview> overview = Overview::start(test.file, &why);
    QVERIFY2(overview, qPrintable(why));
    RoomClock first(test.file, u"第1会場"_s);
    RoomClock second(test.file, u"第2会場"_s);
    KELNA_WAIT_FOR(overview->up() && overview->room(u"第1会場"_s) && overview->room(u"第2会場"_s),
                   u"both rooms on the overview"_s);

    QCOMPARE(overview->send({u"第1会場"_s}, u"休憩を10分延長します"_s), std::nullopt);
    KELNA_WAIT_COMPARE(first.status().message, u"休憩を10分延長します"_s, u"the message in the first room"_s);
    KELNA_WAIT_COMPARE(overview->room(u"第1会場"_s)->state.value(u"message"_s).toString(), u"休憩を10分延長します"_s,
                       u"the message on the overview"_s);
    QCOMPARE(second.status().message, QString());

    QCOMPARE(overview->send({u"第1会場"_s, u"第2会場"_s}, u"  まとめて\nください "_s), std::nullopt);
    KELNA_WAIT_FOR(first.status().message == u"まとめて ください"_s && second.status().message == u"まとめて ください"_s,
                   u"the message to all on one line"_s);
    QCOMPARE(overview->send({u"第1会場"_s, u"第2会場"_s}, QString()), std::nullopt);
    KELNA_WAIT_FOR(first.status().message.isEmpty() && second.status().message.isEmpty(), u"the message cleared"_s);

    QCOMPARE(overview->send({u"第1会場"_s}, QString(61, u'あ')),
             std::optional(u"a message is at most 60 characters; this one has 61"_s));
    QCOMPARE(overview->send({}, u"x"_s), std::optional(u"no room is chosen"_s));
}

// With a programme of planned starts, the room tells the overview the
// talk's planned start, its place, and how far it runs behind, also while
// the clock stands and the figure changes each second.
void tst_Conference::behindOnTheOverview()
{
    TestConference test;
    KELNA_CONFERENCE_READY(test);
    QString why;
    const std::unique_ptr<Overview> overview = Overview::start(test.file, &why);
    QVERIFY2(overview, qPrintable(why));
    RoomClock room(test.file, u"第6会場"_s);
    QDateTime wallClock(QDate::currentDate(), QTime(8, 59, 30));
    programme::Talks talks(3);
    for (programme::Talk& talk : talks)
        talk.talk = 15 * 60;
    talks.front().start = 9 * 60 * 60;
    new programme::Programme(*room.clock, talks, [&] { return wallClock; });
    const auto shown = [&](const char16_t* field) {
        const std::optional<RoomView> view = overview->room(u"第6会場"_s);
        return view ? view->state.value(QString::fromUtf16(field)) : QJsonValue();
    };
    KELNA_WAIT_COMPARE(shown(u"behind").toInt(1), -30, u"half a minute early on the overview"_s);
    QCOMPARE(QDateTime::fromString(shown(u"plannedStart").toString(), Qt::ISODate), QDateTime(wallClock.date(), QTime(9, 0)));
    QCOMPARE(shown(u"place").toObject(), (QJsonObject{{u"at"_s, 1}, {u"of"_s, 3}}));
    auto* followUp = room.clock->findChild<QTimer*>(u"behindFollowUp"_s);
    QVERIFY(followUp);
    wallClock = wallClock.addSecs(40);
    QVERIFY(QMetaObject::invokeMethod(followUp, "timeout"));
    KELNA_WAIT_COMPARE(shown(u"behind").toInt(), 10, u"ten seconds late on the overview"_s);
}

// With no broker, the room's status says why in one field, and the clock
// runs as ever; once the broker is there the link comes up by itself and
// the overview has the room's state within 5 s.
void tst_Conference::linkDownInTheStatus()
{
    TestConference test;
    QVERIFY2(test.failure().isEmpty(), qPrintable(test.failure()));
    if (conference::Broker::program().isEmpty())
        QSKIP("mosquitto (Debian's package mosquitto) is not installed");
    RoomClock room(test.file, u"第3会場"_s);
    QCOMPARE(room.notJoined, std::nullopt);
    KELNA_WAIT_FOR(!room.status().conference.isEmpty(), u"the link's trouble in the status"_s);
    const desktop::ClockStatus status = room.status();
    QVERIFY2(status.conference.contains(u"127.0.0.1:%1"_s.arg(test.file.port)), qPrintable(status.conference));
    QVERIFY2(status.line().endsWith(u" conference=\""_s + status.conference + u'"'), qPrintable(status.line()));
    QCOMPARE(QJsonDocument::fromJson(status.json()).object().value(u"conference"_s).toString(), status.conference);
    QCOMPARE(desktop::propertiesOf(status).value(u"ConferenceProblem"_s).toString(), status.conference);
    room.clock.pressStart();
    room.clock.ticks(2);
    QCOMPARE(room.clock->Label17->Caption() + u':' + room.clock->Label18->Caption(), u"9:58"_s);

    QString why;
    QVERIFY(test.startBroker().isEmpty());
    const std::unique_ptr<Overview> overview = Overview::start(test.file, &why);
    QVERIFY2(overview, qPrintable(why));
    // The link tries every 4 s at most; it has its state out within a try and its answer.
    QTRY_COMPARE_WITH_TIMEOUT(shownDisplay(*overview, u"第3会場"_s), u"9:58"_s, 5000 + waiting::readyMs);
    KELNA_WAIT_COMPARE(room.status().conference, QString(), u"the trouble gone from the status"_s);
}

// The broker killed and started again: the room and the overview come back
// by themselves, and the room's state is current on the overview within 5 s
// of the broker's return, as it is after ticks that came meanwhile.
void tst_Conference::brokerComesBack()
{
    TestConference test;
    KELNA_CONFERENCE_READY(test);
    QString why;
    const std::unique_ptr<Overview> overview = Overview::start(test.file, &why);
    QVERIFY2(overview, qPrintable(why));
    RoomClock room(test.file, u"第4会場"_s);
    room.clock.pressStart();
    KELNA_WAIT_COMPARE(shownDisplay(*overview, u"第4会場"_s), u"10:00"_s, u"the room on the overview"_s);

    test.stopBroker(SIGKILL);
    KELNA_WAIT_FOR(!overview->up() && !room.status().conference.isEmpty(), u"both links down"_s);
    room.clock.ticks(5);
    QCOMPARE(room.clock->Label18->Caption(), u"55"_s);
    QVERIFY(test.startBroker().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(shownDisplay(*overview, u"第4会場"_s), u"9:55"_s, 5000 + waiting::readyMs);
    QVERIFY(overview->up());
    KELNA_WAIT_COMPARE(room.status().conference, QString(), u"the room's link back"_s);
    room.clock.ticks(1);
    KELNA_WAIT_COMPARE(shownDisplay(*overview, u"第4会場"_s), u"9:54"_s, u"a tick after the return"_s);
}

// A broker that has stopped answering (SIGSTOP: connections taken by the
// system, nothing answered) holds up nothing of the clock: every tick and
// every click is handled at once, as each would hang if it waited for it.
void tst_Conference::stoppedBrokerHoldsNothing()
{
    TestConference test;
    KELNA_CONFERENCE_READY(test);
    RoomClock room(test.file, u"第5会場"_s);
    KELNA_WAIT_FOR(room.notJoined == std::nullopt && room.status().conference.isEmpty()
                       && ::kill(pid_t(test.brokerPid()), 0) == 0,
                   u"the room joined"_s);
    ::kill(pid_t(test.brokerPid()), SIGSTOP);
    const auto resume = qScopeGuard([&] { ::kill(pid_t(test.brokerPid()), SIGCONT); });
    room.clock.pressStart();
    for (int second = 1; second <= 30; ++second) {
        room.clock.ticks(1);
        QCOMPARE(room.clock->Label18->Caption().toInt(), (60 - second) % 60);
    }
    room.clock.pressStart(); // 停止
    QCOMPARE(room.clock->timerState, u"validStop"_s);
    QCOMPARE(desktop::ClockRemote(*room.clock).setMessage(u"あと1分です"_s), std::nullopt);
}

// Without the key nobody connects: a wrong key, an identity the broker does
// not know, and a client without TLS are all turned away, and never up.
void tst_Conference::keptOut_data()
{
    QTest::addColumn<QByteArray>("identity");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<bool>("tls");
    QTest::newRow("a wrong key") << QByteArray("room") << QByteArray(64, 'b') << true;
    QTest::newRow("an identity of no one") << QByteArray("stranger") << QByteArray() << true;
    QTest::newRow("no TLS") << QByteArray("room") << QByteArray() << false;
}

void tst_Conference::keptOut()
{
    QFETCH(QByteArray, identity);
    QFETCH(QByteArray, key);
    QFETCH(bool, tls);
    TestConference test;
    KELNA_CONFERENCE_READY(test);
    conference::BrokerAddress broker = addressOf(test.file, identity);
    if (!key.isEmpty())
        broker.pskKey = key;
    if (!tls)
        broker.pskKey.clear();
    Client stranger(broker, "第6会場");
    // The right key, for the comparison: that one is up.
    Client room(addressOf(test.file, conference::roomIdentity), "第7会場");
    KELNA_WAIT_FOR(room.up, u"a client with the key"_s);
    KELNA_WAIT_FOR(!stranger.why().isEmpty(), u"the stranger turned away"_s);
    QVERIFY(!stranger.up);
    QVERIFY2(stranger.why().contains(u"127.0.0.1:%1"_s.arg(test.file.port)), qPrintable(stranger.why()));
}

// A room writes only its own topics: what it writes as another room is
// dropped by the broker, and the overview never hears of it.
void tst_Conference::roomWritesOnlyItsOwnTopics()
{
    TestConference test;
    KELNA_CONFERENCE_READY(test);
    QString why;
    const std::unique_ptr<Overview> overview = Overview::start(test.file, &why);
    QVERIFY2(overview, qPrintable(why));
    RoomClock honest(test.file, u"第8会場"_s);
    KELNA_WAIT_FOR(overview->room(u"第8会場"_s).has_value(), u"the honest room"_s);
    Client impostor(addressOf(test.file, conference::roomIdentity), "第9会場");
    KELNA_WAIT_FOR(impostor.up, u"the other room's client"_s);
    const auto forged = [&](const QString& room, const QString& display) {
        QJsonObject state = overview->room(u"第8会場"_s)->state;
        state.insert(u"room"_s, room);
        state.insert(u"display"_s, display);
        return conference::Message{conference::roomTopic(test.file.name, room, "state"),
                                   QJsonDocument(state).toJson(QJsonDocument::Compact), true, 1};
    };
    impostor.link->publish(forged(u"第8会場"_s, u"0:01"_s));
    // Its own topic, published after: once the overview has it, the forged one would have come first.
    impostor.link->publish(forged(u"第9会場"_s, u"7:07"_s));
    KELNA_WAIT_COMPARE(shownDisplay(*overview, u"第9会場"_s), u"7:07"_s, u"the impostor's own room"_s);
    QCOMPARE(shownDisplay(*overview, u"第8会場"_s), u"10:00"_s);
    QCOMPARE(overview->dropped(), 0);
}

// Two laptops claim one room. One of another laptop is told at once and
// does not join, and the room stays the first's; one of the same laptop
// (a clock started again after one was killed) takes it over, and the
// first, seeing that, gives it up: neither takes it back again.
void tst_Conference::twoLaptopsClaimingOneRoom_data()
{
    QTest::addColumn<bool>("sameLaptop");
    QTest::newRow("another laptop") << false;
    QTest::newRow("the same laptop") << true;
}

void tst_Conference::twoLaptopsClaimingOneRoom()
{
    QFETCH(bool, sameLaptop);
    TestConference test;
    KELNA_CONFERENCE_READY(test);
    QString why;
    const std::unique_ptr<Overview> overview = Overview::start(test.file, &why);
    QVERIFY2(overview, qPrintable(why));
    const QByteArray first = QByteArray(32, 'a');
    RoomClock held(test.file, u"大ホール"_s, first);
    held.clock.setTalk(20 * 60);
    KELNA_WAIT_COMPARE(shownDisplay(*overview, u"大ホール"_s), u"20:00"_s, u"the first laptop in the room"_s);

    RoomClock second(test.file, u"大ホール"_s, sameLaptop ? first : QByteArray(32, 'b'));
    second.clock.setTalk(30 * 60);
    RoomClock& keeper = sameLaptop ? second : held;
    RoomClock& loser = sameLaptop ? held : second;
    KELNA_WAIT_FOR(loser.status().conference.contains(u"another clock's"_s),
                   u"the loser told: "_s + loser.status().conference);
    QCOMPARE(keeper.status().conference, QString());
    KELNA_WAIT_COMPARE(shownDisplay(*overview, u"大ホール"_s), sameLaptop ? u"30:00"_s : u"20:00"_s,
                       u"the keeper's clock on the overview"_s);
    // Some changes of each on: the overview follows the keeper's alone.
    keeper.clock.pressStart();
    keeper.clock.ticks(2);
    const QString kept = sameLaptop ? u"29:58"_s : u"19:58"_s;
    KELNA_WAIT_COMPARE(shownDisplay(*overview, u"大ホール"_s), kept, u"the keeper's ticks"_s);
    loser.clock.pressStart();
    loser.clock.ticks(5);
    keeper.clock.ticks(1);
    const QString next = sameLaptop ? u"29:57"_s : u"19:57"_s;
    KELNA_WAIT_COMPARE(shownDisplay(*overview, u"大ホール"_s), next, u"the keeper's next tick"_s);
    QVERIFY(overview->room(u"大ホール"_s)->presence == RoomView::Online);
    QCOMPARE(keeper.status().conference, QString());
}

// Junk on every topic, from clients that have the key: the overview drops
// and counts what no room sends, the room what no overview sends; neither
// changes what it shows, and both go on.
void tst_Conference::junkOnEveryTopic()
{
    TestConference test;
    KELNA_CONFERENCE_READY(test);
    QString why;
    const std::unique_ptr<Overview> overview = Overview::start(test.file, &why);
    QVERIFY2(overview, qPrintable(why));
    RoomClock room(test.file, u"第1会場"_s);
    KELNA_WAIT_COMPARE(shownDisplay(*overview, u"第1会場"_s), u"10:00"_s, u"the room on the overview"_s);

    Client sender(addressOf(test.file, conference::overviewIdentity), "kelna-overview-junk");
    Client junkRoom(addressOf(test.file, conference::roomIdentity), "第2会場");
    KELNA_WAIT_FOR(sender.up && junkRoom.up, u"the junk's senders"_s);
    const QByteArray toRoom = conference::roomTopic(test.file.name, u"第1会場"_s, "message");
    const QList<QByteArray> messages{"not json", "[\"text\"]", "{\"text\":5}", "{\"text\":\"x\",\"more\":1}",
                                     "{\"text\":\"" + QByteArray(61, 'x') + "\"}", QByteArray(5000, '{')};
    for (const QByteArray& junk : messages)
        sender.link->publish({toRoom, junk, false, 1});
    const QByteArray state = conference::roomTopic(test.file.name, u"第2会場"_s, "state");
    const QByteArray presence = conference::roomTopic(test.file.name, u"第2会場"_s, "presence");
    const QList<QByteArray> states{"{}", "{\"room\":\"第2会場\",\"state\":\"dancing\"}",
                                   "{\"room\":\"第1会場\",\"state\":\"valid\",\"display\":\"1:00\",\"heading\":\"x\","
                                   "\"colour\":\"white\",\"progress\":1,\"at\":\"2027-01-01T00:00:00Z\"}",
                                   QByteArray(4097, ' ')};
    // Not retained, so that each one is sent, none put in the place of another.
    for (const QByteArray& junk : states)
        junkRoom.link->publish({state, junk, false, 1});
    junkRoom.link->publish({presence, "{\"presence\":\"here\"}", false, 1});
    const int sent = int(states.size()) + 1;

    KELNA_WAIT_COMPARE(overview->dropped(), sent, u"the overview's count of junk"_s);
    KELNA_WAIT_COMPARE(overview->room(u"第1会場"_s)->state.value(u"dropped"_s).toInt(), int(messages.size()),
                       u"the room's count of junk, in its state"_s);
    QCOMPARE(room.status().message, QString());
    QVERIFY(!overview->room(u"第2会場"_s).has_value());
    room.clock.pressStart();
    room.clock.ticks(1);
    KELNA_WAIT_COMPARE(shownDisplay(*overview, u"第1会場"_s), u"9:59"_s, u"the room followed after the junk"_s);
    QCOMPARE(overview->send({u"第1会場"_s}, u"時間です"_s), std::nullopt);
    KELNA_WAIT_COMPARE(room.status().message, u"時間です"_s, u"a message after the junk"_s);
}

// A room whose clock ends says goodbye: the overview shows it closed, not
// gone, with its last state.
void tst_Conference::closedRoom()
{
    TestConference test;
    KELNA_CONFERENCE_READY(test);
    QString why;
    const std::unique_ptr<Overview> overview = Overview::start(test.file, &why);
    QVERIFY2(overview, qPrintable(why));
    auto room = std::make_unique<RoomClock>(test.file, u"第3会場"_s);
    room->clock.setTalk(12 * 60);
    KELNA_WAIT_COMPARE(shownDisplay(*overview, u"第3会場"_s), u"12:00"_s, u"the room on the overview"_s);
    room.reset();
    KELNA_WAIT_COMPARE(int(overview->room(u"第3会場"_s)->presence), int(RoomView::Closed), u"the room closed"_s);
    QCOMPARE(shownDisplay(*overview, u"第3会場"_s), u"12:00"_s);
    QVERIFY(overview->room(u"第3会場"_s)->lastSeen.isValid());
}

// A room that says nothing for 6 s, its clock standing or not, is shown
// gone before the broker's will comes, with when it was last heard; heard
// again, it is back. What it says again while it stands is no change.
void tst_Conference::silentRoomShownGone()
{
    QDateTime now = QDateTime::fromString(u"2027-01-03T10:00:00+09:00"_s, Qt::ISODate);
    conference::ConferenceFile file;
    file.name = u"g"_s;
    const std::unique_ptr<Overview> overview = Overview::detached(file, {}, [&] { return now; });
    int changes = 0;
    connect(overview.get(), &Overview::roomChanged, this, [&] { ++changes; });
    const QByteArray state = R"({"room":"A","state":"start","display":"10:00","heading":"講演時間","colour":"white",)"
                             R"("progress":100,"at":"2027-01-03T01:00:00Z"})";
    const QByteArray topic = conference::roomTopic(u"g"_s, u"A"_s, "state");
    overview->receive(conference::roomTopic(u"g"_s, u"A"_s, "presence"),
                      conference::presencePayload({conference::Presence::Online, "aaaaaaaa", "bbbbbbbb", now}));
    overview->receive(topic, state);
    QCOMPARE(changes, 2);
    const QDateTime heard = now;
    now = now.addSecs(2);
    overview->receive(topic, state); // said again, two seconds on
    QCOMPARE(changes, 2);
    now = now.addMSecs(Overview::silentMs);
    overview->ageRooms();
    QCOMPARE(overview->room(u"A"_s)->presence, RoomView::Online);
    now = now.addMSecs(1);
    overview->ageRooms();
    QCOMPARE(overview->room(u"A"_s)->presence, RoomView::Gone);
    QCOMPARE(overview->room(u"A"_s)->lastSeen, heard.addSecs(2));
    QCOMPARE(changes, 3);
    overview->ageRooms();
    QCOMPARE(changes, 3);
    now = now.addSecs(1);
    overview->receive(topic, state);
    QCOMPARE(overview->room(u"A"_s)->presence, RoomView::Online);
    QCOMPARE(changes, 4);
}

QTEST_MAIN(tst_Conference)
#include "tst_conference.moc"
