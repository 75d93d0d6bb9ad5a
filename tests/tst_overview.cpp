// The organisers' overview window, fed what a broker would hand it: a tile
// per room in the order people count, each showing what its room's state
// says in the clock's colours; gone and closed rooms; messages sent to
// exactly the rooms chosen, and refused with the reason said; twenty rooms
// readable on one screen; every tile read whole by a screen reader, and
// the real program's overview read over AT-SPI while real rooms join it
// through the conference's own broker.
#include "atspi.h"
#include "conference/conferencefile.h"
#include "conference/overview.h"
#include "conference/topics.h"
#include "conferencesession.h"
#include "desktopsession.h"
#include "kelnarun.h"
#include "listeningports.h"
#include "overview/overviewwindow.h"
#include "overview/tile.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QInputMethodEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QString conferenceName = u"gakkai"_s;

conference::ConferenceFile testConference()
{
    conference::ConferenceFile file;
    file.path = u"/srv/gakkai/gakkai.conf"_s;
    file.name = conferenceName;
    file.key = QByteArray(64, 'a');
    file.hosts = {u"127.0.0.1"_s};
    return file;
}

QJsonObject stateOf(const QString& room, const QJsonObject& fields)
{
    QJsonObject state{{u"state"_s, u"valid"_s},
                      {u"display"_s, u"12:34"_s},
                      {u"heading"_s, u"講演残り時間"_s},
                      {u"colour"_s, u"white"_s},
                      {u"progress"_s, 50},
                      {u"room"_s, room},
                      {u"at"_s, QDateTime::currentDateTimeUtc().toString(Qt::ISODate)}};
    for (auto it = fields.begin(); it != fields.end(); ++it)
        state.insert(it.key(), *it);
    return state;
}

// The overview's window over an overview that follows no broker: what a
// broker would hand it goes in through receive(), and what it would send
// the broker is kept in sent.
struct Overview {
    Overview()
        : model(conference::Overview::detached(testConference(), [this](const conference::Message& m) { sent << m; })),
          window(*model)
    {
    }

    // A room's state: a talk counting down in white, with fields changed or added.
    void state(const QString& room, const QJsonObject& fields = {})
    {
        model->receive(conference::roomTopic(conferenceName, room, "state"),
                       QJsonDocument(stateOf(room, fields)).toJson(QJsonDocument::Compact));
    }
    void presence(const QString& room, conference::Presence::Kind kind)
    {
        conference::Presence presence;
        presence.kind = kind;
        presence.instance = "0123456789abcdef";
        presence.machine = "fedcba9876543210";
        presence.since = QDateTime::currentDateTimeUtc();
        model->receive(conference::roomTopic(conferenceName, room, "presence"), conference::presencePayload(presence));
    }
    // The messages sent, each as room=text.
    QStringList sentAsText() const
    {
        QStringList messages;
        for (const conference::Message& message : sent) {
            const std::optional<conference::RoomTopic> where =
                conference::parseRoomTopic(conferenceName, message.topic);
            const std::optional<QString> text = conference::parseMessage(message.payload);
            messages << (where && where->leaf == "message" && text && !message.retain
                             ? where->room + u'=' + *text
                             : QString::fromUtf8(message.topic + ' ' + message.payload));
        }
        return messages;
    }
    // Shown at the size of a screen.
    bool shown(QSize size = QSize(1920, 1080))
    {
        window.resize(size);
        window.show();
        return QTest::qWaitForWindowExposed(&window);
    }

    overview::RoomTile* tile(const QString& room) const { return window.tile(room); }

    QList<conference::Message> sent;
    std::unique_ptr<conference::Overview> model;
    overview::OverviewWindow window;
};

QString roomsOf(const QList<overview::RoomTile*>& tiles)
{
    QStringList rooms;
    for (const overview::RoomTile* tile : tiles)
        rooms << tile->room();
    return rooms.join(u' ');
}

QString accessibleName(QObject* object)
{
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(object);
    return accessible ? accessible->text(QAccessible::Name) : QString();
}

// What a tile's words are drawn in, on what.
QColor textColour(const QWidget* widget)
{
    return widget->palette().color(QPalette::WindowText);
}

// Grey: no hue, and dimmer than the white of a running room.
bool isGrey(const QColor& colour)
{
    return colour.red() == colour.green() && colour.green() == colour.blue() && colour.red() < 200;
}

const QColor white(255, 255, 255);
const QColor green(0, 255, 0);
const QColor yellow(255, 255, 0);
const QColor red(255, 0, 0);

using Steps = std::function<void(Overview&)>;

// Japanese as it is typed: committed by the input method.
void typeIn(QWidget* field, const QString& text)
{
    field->setFocus();
    QInputMethodEvent typed;
    typed.setCommitString(text);
    QApplication::sendEvent(field, &typed);
}

// A process's children, by their ids.
QList<QByteArray> childrenOf(pid_t pid)
{
    QFile children(u"/proc/%1/task/%1/children"_s.arg(pid));
    return children.open(QIODevice::ReadOnly) ? children.readAll().simplified().split(' ') : QList<QByteArray>();
}

} // namespace

Q_DECLARE_METATYPE(Steps)

class tst_Overview : public QObject {
    Q_OBJECT
private slots:
    void tilesStandInNaturalOrder();
    void tileShowsTheRoomsState_data();
    void tileShowsTheRoomsState();
    void messageShownAsText();
    void presence_data();
    void presence();
    void tileUpdatedInPlace();
    void sendsToTheChosenRooms_data();
    void sendsToTheChosenRooms();
    void allRoomsFollowsTheChoice();
    void brokerAwayIsSaid();
    void junkIsCounted();
    void joiningIsExplained();
    void roomsFitTheScreen_data();
    void roomsFitTheScreen();
    void fewerRoomsLargerDigits();
    void manyRoomsScroll();
    void everyTileAndControlIsNamed();
    void readOverAtSpiWithRealRooms();
    void tilesAgainstTheRoomsOwnWindows();
};

// 第1, 第2, 第3, 第10会場 whatever order they come in, in the window and
// in the tree a screen reader walks; one that comes later takes its place
// among them, and the others keep their tiles.
void tst_Overview::tilesStandInNaturalOrder()
{
    Overview overview;
    overview.state(u"第10会場"_s);
    overview.state(u"第2会場"_s);
    overview.presence(u"第1会場"_s, conference::Presence::Online); // heard of, no state yet
    overview.state(u"第3会場"_s);
    QVERIFY(overview.shown());
    QCOMPARE(roomsOf(overview.window.tiles()), u"第1会場 第2会場 第3会場 第10会場"_s);

    overview::RoomTile* tenth = overview.tile(u"第10会場"_s);
    overview.state(u"第4会場"_s);
    QCOMPARE(roomsOf(overview.window.tiles()), u"第1会場 第2会場 第3会場 第4会場 第10会場"_s);
    QCOMPARE(overview.tile(u"第10会場"_s), tenth);

    // Read left to right, top to bottom, and in the accessible tree.
    QList<overview::RoomTile*> byPlace = overview.window.tiles();
    std::sort(byPlace.begin(), byPlace.end(), [](const overview::RoomTile* a, const overview::RoomTile* b) {
        return std::pair(a->y(), a->x()) < std::pair(b->y(), b->x());
    });
    QCOMPARE(roomsOf(byPlace), roomsOf(overview.window.tiles()));
    QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(overview.window.grid());
    QVERIFY(grid);
    QStringList read;
    for (int i = 0; i < grid->childCount(); ++i)
        if (QAccessibleInterface* child = grid->child(i); child && child->role() == QAccessible::Grouping)
            read << child->text(QAccessible::Name).section(u':', 0, 0);
    QCOMPARE(read.join(u' '), roomsOf(overview.window.tiles()));
}

void tst_Overview::tileShowsTheRoomsState_data()
{
    QTest::addColumn<QJsonObject>("fields");
    QTest::addColumn<QString>("digits");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<QString>("heading");
    QTest::addColumn<QString>("behind");
    QTest::addColumn<QString>("colourWords");

    QTest::newRow("before the start") << QJsonObject{{u"state"_s, u"start"_s},
                                                     {u"display"_s, u"15:00"_s},
                                                     {u"heading"_s, u"講演時間"_s}}
                                      << u"15:00"_s << white << u"講演時間"_s << QString() << QString();
    QTest::newRow("counting down") << QJsonObject{} << u"12:34"_s << white << u"講演残り時間"_s << QString()
                                   << QString();
    QTest::newRow("first bell, green") << QJsonObject{{u"display"_s, u"4:59"_s}, {u"colour"_s, u"green"_s}} << u"4:59"_s
                                       << green << u"講演残り時間"_s << QString() << u"緑"_s;
    QTest::newRow("second bell, yellow") << QJsonObject{{u"display"_s, u"0:59"_s}, {u"colour"_s, u"yellow"_s}}
                                         << u"0:59"_s << yellow << u"講演残り時間"_s << QString() << u"黄色"_s;
    QTest::newRow("paused") << QJsonObject{{u"state"_s, u"validStop"_s}, {u"heading"_s, u"講演残り時間 - 中断中"_s}}
                            << u"12:34"_s << white << u"講演残り時間 - 中断中"_s << QString() << QString();
    QTest::newRow("overtime, red") << QJsonObject{{u"state"_s, u"over"_s},
                                                  {u"display"_s, u"1:05"_s},
                                                  {u"heading"_s, u"超過時間"_s},
                                                  {u"colour"_s, u"red"_s}}
                                   << u"1:05"_s << red << u"超過時間"_s << QString() << u"赤"_s;
    QTest::newRow("overtime paused") << QJsonObject{{u"state"_s, u"overStop"_s},
                                                    {u"display"_s, u"2:00"_s},
                                                    {u"heading"_s, u"超過時間 - 中断中"_s},
                                                    {u"colour"_s, u"red"_s}}
                                     << u"2:00"_s << red << u"超過時間 - 中断中"_s << QString() << u"赤"_s;
    QTest::newRow("running late") << QJsonObject{{u"behind"_s, 200}} << u"12:34"_s << white << u"講演残り時間"_s
                                  << u"3分20秒遅れ"_s << QString();
    QTest::newRow("early") << QJsonObject{{u"behind"_s, -60}} << u"12:34"_s << white << u"講演残り時間"_s
                           << u"1分早い"_s << QString();
    QTest::newRow("on time") << QJsonObject{{u"behind"_s, 0}} << u"12:34"_s << white << u"講演残り時間"_s << u"定刻"_s
                             << QString();
    QTest::newRow("seconds late") << QJsonObject{{u"behind"_s, 10}} << u"12:34"_s << white << u"講演残り時間"_s
                                  << u"10秒遅れ"_s << QString();
    QTest::newRow("a talk of over 100 minutes") << QJsonObject{{u"display"_s, u"118:20"_s}} << u"118:20"_s << white
                                                << u"講演残り時間"_s << QString() << QString();
}

// The digits in the colour the room's clock shows them in, its heading,
// and how far it runs behind only where its state says.
void tst_Overview::tileShowsTheRoomsState()
{
    QFETCH(QJsonObject, fields);
    QFETCH(QString, digits);
    QFETCH(QColor, colour);
    QFETCH(QString, heading);
    QFETCH(QString, behind);
    QFETCH(QString, colourWords);
    Overview overview;
    overview.state(u"第2会場"_s, fields);
    QVERIFY(overview.shown());
    const overview::RoomTile* tile = overview.tile(u"第2会場"_s);
    QVERIFY(tile);
    QCOMPARE(tile->nameLabel()->text(), u"第2会場"_s);
    QCOMPARE(tile->digitsLabel()->text(), digits);
    QCOMPARE(textColour(tile->digitsLabel()), colour);
    QCOMPARE(tile->palette().color(QPalette::Window), QColor(0, 0, 0));
    QCOMPARE(tile->stateLabel()->text(), heading);
    QCOMPARE(tile->behindLabel()->text(), behind);

    const QString name = accessibleName(const_cast<overview::RoomTile*>(tile));
    QVERIFY2(name.startsWith(u"第2会場: "_s + heading + u' ' + digits), qPrintable(name));
    QVERIFY2(behind.isEmpty() || name.contains(u", "_s + behind), qPrintable(name));
    QVERIFY2(colourWords.isEmpty() || name.contains(digits + u' ' + colourWords), qPrintable(name));
    QVERIFY2(name.count(u"早い"_s) + name.count(u"遅れ"_s) + name.count(u"定刻"_s) == (behind.isEmpty() ? 0 : 1),
             qPrintable(name));
}

// The talk, the next one and the programme's place where the room has a
// programme, nothing of them where it has none; the speaker's message as
// the text it is, markup and all, in the tile and in its name.
void tst_Overview::messageShownAsText()
{
    Overview overview;
    const QString message = u"<b>休憩</b>を&amp;10分<br>延長します"_s;
    overview.state(u"第1会場"_s, {{u"title"_s, u"音声認識の<i>誤り</i>訂正"_s},
                                  {u"next"_s, u"対話システム"_s},
                                  {u"place"_s, QJsonObject{{u"at"_s, 3}, {u"of"_s, 8}}},
                                  {u"message"_s, message}});
    overview.state(u"第2会場"_s);
    QVERIFY(overview.shown());

    const overview::RoomTile* first = overview.tile(u"第1会場"_s);
    for (const QLabel* label : first->findChildren<QLabel*>())
        QCOMPARE(label->textFormat(), Qt::PlainText);
    QCOMPARE(first->messageLabel()->text(), message);
    QVERIFY(first->messageLabel()->isVisible());
    QCOMPARE(first->titleLabel()->text(), u"音声認識の<i>誤り</i>訂正"_s);
    QCOMPARE(first->nextLabel()->text(), u"次：対話システム"_s);
    QCOMPARE(first->placeLabel()->text(), u"3/8"_s);
    const QString name = accessibleName(const_cast<overview::RoomTile*>(first));
    QVERIFY2(name.contains(u"メッセージ "_s + message), qPrintable(name));
    QVERIFY2(name.contains(u"3/8"_s) && name.contains(u"次：対話システム"_s), qPrintable(name));

    const overview::RoomTile* second = overview.tile(u"第2会場"_s);
    QVERIFY(!second->messageLabel()->isVisible());
    QCOMPARE(second->titleLabel()->text(), QString());
    QCOMPARE(second->nextLabel()->text(), QString());
    QCOMPARE(second->placeLabel()->text(), QString());

    // Taken back: gone from the tile.
    overview.state(u"第1会場"_s);
    QVERIFY(!first->messageLabel()->isVisible());
    QVERIFY(!accessibleName(const_cast<overview::RoomTile*>(first)).contains(u"メッセージ"_s));
}

void tst_Overview::presence_data()
{
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<QString>("state"); // how its state line starts
    QTest::addColumn<bool>("grey");

    const QString stateAt = u"2027-01-03T05:03:12Z"_s;
    const QString seen = QDateTime::fromString(stateAt, Qt::ISODate).toLocalTime().toString(u"HH:mm:ss"_s);
    QTest::newRow("state, no presence yet: as online") << Steps([](Overview& o) {
        o.state(u"第2会場"_s, {{u"colour"_s, u"red"_s}});
    }) << u"講演残り時間"_s << false;
    QTest::newRow("online") << Steps([](Overview& o) {
        o.presence(u"第2会場"_s, conference::Presence::Online);
        o.state(u"第2会場"_s, {{u"colour"_s, u"red"_s}});
    }) << u"講演残り時間"_s << false;
    QTest::newRow("gone, last seen at its last state") << Steps([stateAt](Overview& o) {
        o.state(u"第2会場"_s, {{u"colour"_s, u"red"_s}, {u"at"_s, stateAt}});
        o.presence(u"第2会場"_s, conference::Presence::Gone);
    }) << u"消失 "_s + seen << true;
    QTest::newRow("closed") << Steps([stateAt](Overview& o) {
        o.state(u"第2会場"_s, {{u"colour"_s, u"red"_s}, {u"at"_s, stateAt}});
        o.presence(u"第2会場"_s, conference::Presence::Closed);
    }) << u"終了 "_s + seen << true;
    QTest::newRow("back after it had gone") << Steps([](Overview& o) {
        o.presence(u"第2会場"_s, conference::Presence::Online);
        o.state(u"第2会場"_s, {{u"colour"_s, u"red"_s}});
        o.presence(u"第2会場"_s, conference::Presence::Gone);
        o.presence(u"第2会場"_s, conference::Presence::Online);
    }) << u"講演残り時間"_s << false;
}

// A room gone is grey with when it was last seen, its last time still
// shown; one closed says so; one whose presence is not yet known shows as
// online; one back shows in its colours again.
void tst_Overview::presence()
{
    QFETCH(Steps, steps);
    QFETCH(QString, state);
    QFETCH(bool, grey);
    Overview overview;
    steps(overview);
    QVERIFY(overview.shown());
    const overview::RoomTile* tile = overview.tile(u"第2会場"_s);
    QVERIFY(tile);
    QCOMPARE(tile->stateLabel()->text(), state);
    QCOMPARE(tile->digitsLabel()->text(), u"12:34"_s);
    QCOMPARE(isGrey(textColour(tile->digitsLabel())), grey);
    if (!grey)
        QCOMPARE(textColour(tile->digitsLabel()), red);
    QCOMPARE(tile->palette().color(QPalette::Window) != QColor(0, 0, 0), grey);
    QCOMPARE(isGrey(textColour(tile->nameLabel())), grey);
    const QString name = accessibleName(const_cast<overview::RoomTile*>(tile));
    QVERIFY2(name.startsWith(u"第2会場: "_s + state), qPrintable(name));
    if (grey)
        QVERIFY2(name.contains(u"最後の表示 講演残り時間 12:34"_s), qPrintable(name));
    const QString counts = overview.window.counts()->text();
    QVERIFY2(counts.startsWith(u"会場 1："_s), qPrintable(counts));
    QCOMPARE(counts.contains(u"消失 1"_s), state.startsWith(u"消失"_s));
    QCOMPARE(counts.contains(u"終了 1"_s), state.startsWith(u"終了"_s));
}

// A new state changes the same tile where it stands, and no other.
void tst_Overview::tileUpdatedInPlace()
{
    Overview overview;
    overview.state(u"第1会場"_s);
    overview.state(u"第2会場"_s);
    QVERIFY(overview.shown());
    overview::RoomTile* first = overview.tile(u"第1会場"_s);
    overview::RoomTile* second = overview.tile(u"第2会場"_s);
    const QRect place = second->geometry();
    const int digitSize = second->digitPixelSize();

    overview.state(u"第2会場"_s, {{u"display"_s, u"0:45"_s}, {u"colour"_s, u"yellow"_s}, {u"behind"_s, 95}});
    QCOMPARE(overview.tile(u"第2会場"_s), second);
    QCOMPARE(overview.window.tiles().size(), 2);
    QCOMPARE(second->geometry(), place);
    QCOMPARE(second->digitPixelSize(), digitSize); // 12:34 and 0:45 in digits of one size
    QCOMPARE(second->digitsLabel()->text(), u"0:45"_s);
    QCOMPARE(textColour(second->digitsLabel()), yellow);
    QCOMPARE(second->behindLabel()->text(), u"1分35秒遅れ"_s);
    QVERIFY(accessibleName(second).startsWith(u"第2会場: 講演残り時間 0:45 黄色, 1分35秒遅れ"_s));
    QCOMPARE(first->digitsLabel()->text(), u"12:34"_s);
    QCOMPARE(textColour(first->digitsLabel()), white);
}

// How a test chooses rooms: by a tile's box, by a click on the tile, or all.
enum class Choice { Box, Tile, All };
using Chosen = QList<std::pair<Choice, QString>>;
Q_DECLARE_METATYPE(Chosen)

void tst_Overview::sendsToTheChosenRooms_data()
{
    QTest::addColumn<Chosen>("chosen");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("fixed");     // the fixed message picked, from 0; -1 none
    QTest::addColumn<QString>("press"); // send, clear or enter
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QString>("result"); // what the window says, in part

    const QString extension = u"休憩を10分延長します"_s;
    QTest::newRow("two rooms by their boxes, typed")
        << Chosen{{Choice::Box, u"第10会場"_s}, {Choice::Box, u"第2会場"_s}} << extension << -1 << u"send"_s
        << QStringList{u"第2会場="_s + extension, u"第10会場="_s + extension} << u"第2会場、第10会場に送りました"_s;
    QTest::newRow("a room by its tile, a fixed message")
        << Chosen{{Choice::Tile, u"第1会場"_s}} << QString() << 1 << u"send"_s
        << QStringList{u"第1会場=まとめてください"_s} << u"第1会場に送りました：まとめてください"_s;
    QTest::newRow("all rooms") << Chosen{{Choice::All, {}}} << QString() << 2 << u"send"_s
                               << QStringList{u"第1会場=時間です"_s, u"第2会場=時間です"_s, u"第3会場=時間です"_s,
                                              u"第10会場=時間です"_s}
                               << u"に送りました：時間です"_s;
    QTest::newRow("Enter sends") << Chosen{{Choice::Box, u"第3会場"_s}} << extension << -1 << u"enter"_s
                                 << QStringList{u"第3会場="_s + extension} << u"第3会場に送りました"_s;
    QTest::newRow("cleared") << Chosen{{Choice::Box, u"第3会場"_s}, {Choice::Box, u"第1会場"_s}} << extension << -1
                             << u"clear"_s << QStringList{u"第1会場="_s, u"第3会場="_s}
                             << u"第1会場、第3会場のメッセージを消しました"_s;
    QTest::newRow("a box pressed twice is no choice")
        << Chosen{{Choice::Box, u"第1会場"_s}, {Choice::Box, u"第2会場"_s}, {Choice::Box, u"第1会場"_s}} << extension
        << -1 << u"send"_s << QStringList{u"第2会場="_s + extension} << u"第2会場に送りました"_s;
    QTest::newRow("60 characters") << Chosen{{Choice::Box, u"第2会場"_s}} << QString(60, u'あ') << -1 << u"send"_s
                                   << QStringList{u"第2会場="_s + QString(60, u'あ')} << u"第2会場に送りました"_s;
    QTest::newRow("61 characters: refused") << Chosen{{Choice::Box, u"第2会場"_s}} << QString(61, u'あ') << -1
                                            << u"send"_s << QStringList{} << u"メッセージは60字までです（いま61字）"_s;
    QTest::newRow("no room chosen: refused")
        << Chosen{} << extension << -1 << u"send"_s << QStringList{} << u"送り先の会場を選んでください"_s;
    QTest::newRow("a gone room: sent, said not to reach it")
        << Chosen{{Choice::Box, u"第4会場"_s}, {Choice::Box, u"第1会場"_s}} << extension << -1 << u"send"_s
        << QStringList{u"第1会場="_s + extension, u"第4会場="_s + extension}
        << u"（第4会場はつながっていないため届きません）"_s;
}

// Rooms chosen by their boxes, their tiles or 全会場; a message typed or
// picked, sent by 送信 or Enter, or taken back by 消す: each chosen room,
// and no other, is sent it once; and the window says how it went.
void tst_Overview::sendsToTheChosenRooms()
{
    QFETCH(Chosen, chosen);
    QFETCH(QString, typed);
    QFETCH(int, fixed);
    QFETCH(QString, press);
    QFETCH(QStringList, sent);
    QFETCH(QString, result);
    Overview overview;
    for (const QString& room : {u"第1会場"_s, u"第2会場"_s, u"第3会場"_s, u"第10会場"_s})
        overview.state(room);
    if (QTest::currentDataTag() == "a gone room: sent, said not to reach it"_ba) {
        overview.state(u"第4会場"_s);
        overview.presence(u"第4会場"_s, conference::Presence::Gone);
    }
    QVERIFY(overview.shown());
    for (const auto& [how, room] : chosen) {
        if (how == Choice::All) {
            QTest::mouseClick(overview.window.allRooms(), Qt::LeftButton, {},
                              overview.window.allRooms()->rect().bottomLeft() + QPoint(8, -8));
            continue;
        }
        overview::RoomTile* tile = overview.tile(room);
        QVERIFY(tile);
        if (how == Choice::Box)
            QTest::mouseClick(tile->chooser(), Qt::LeftButton);
        else
            QTest::mouseClick(tile->digitsLabel(), Qt::LeftButton); // the tile under the digits
    }
    if (!typed.isEmpty())
        typeIn(overview.window.messageText(), typed);
    if (fixed >= 0)
        QTest::mouseClick(overview.window.fixedMessages().at(fixed), Qt::LeftButton);
    if (press == u"send")
        QTest::mouseClick(overview.window.sendButton(), Qt::LeftButton);
    else if (press == u"clear")
        QTest::mouseClick(overview.window.clearButton(), Qt::LeftButton);
    else
        QTest::keyClick(overview.window.messageText(), Qt::Key_Return);

    QCOMPARE(overview.sentAsText(), sent);
    const QString said = overview.window.sendResult()->text();
    QVERIFY2(said.contains(result), qPrintable(said));
    QCOMPARE(said.startsWith(u"送れませんでした"_s), sent.isEmpty());
}

// 全会場 is checked while every room is chosen, and only then; a room that
// joins while it is checked is chosen with the others.
void tst_Overview::allRoomsFollowsTheChoice()
{
    Overview overview;
    overview.state(u"第1会場"_s);
    overview.state(u"第2会場"_s);
    QVERIFY(overview.shown());
    QCheckBox* all = overview.window.allRooms();
    QVERIFY(!all->isChecked());
    QCOMPARE(overview.window.chosenCount()->text(), u"送り先：なし"_s);

    QTest::mouseClick(overview.tile(u"第1会場"_s)->chooser(), Qt::LeftButton);
    QVERIFY(!all->isChecked());
    QTest::mouseClick(overview.tile(u"第2会場"_s)->chooser(), Qt::LeftButton);
    QVERIFY(all->isChecked());
    QCOMPARE(overview.window.chosenCount()->text(), u"送り先：第1会場、第2会場"_s);

    overview.state(u"第3会場"_s);
    QVERIFY(overview.tile(u"第3会場"_s)->isChosen());
    QCOMPARE(overview.window.chosenRooms(), (QStringList{u"第1会場"_s, u"第2会場"_s, u"第3会場"_s}));

    QTest::mouseClick(overview.tile(u"第2会場"_s)->chooser(), Qt::LeftButton);
    QVERIFY(!all->isChecked());
    QTest::mouseClick(all, Qt::LeftButton, {}, all->rect().bottomLeft() + QPoint(8, -8));
    QCOMPARE(overview.window.chosenRooms().size(), 3);
    QTest::mouseClick(all, Qt::LeftButton, {}, all->rect().bottomLeft() + QPoint(8, -8));
    QCOMPARE(overview.window.chosenRooms(), QStringList());
    QVERIFY(!overview.tile(u"第3会場"_s)->isChosen());
    QVERIFY(accessibleName(overview.tile(u"第1会場"_s)).endsWith(u"送り先に選択"_s) == false);
}

// With no broker at the address the window says so, with the link's own
// reason, and a message is refused saying why; the tiles stay as they were.
void tst_Overview::brokerAwayIsSaid()
{
    QTemporaryDir folder;
    QFile ca(folder.filePath(u"ca.pem"_s));
    QVERIFY(ca.open(QIODevice::WriteOnly));
    ca.close();
    conference::ConferenceFile file = testConference();
    file.key.clear();
    file.url = u"mqtts://127.0.0.1:%1"_s.arg(freeConferencePort());
    file.caFile = ca.fileName();
    QString why;
    std::unique_ptr<conference::Overview> model = conference::Overview::start(file, &why);
    QVERIFY2(model, qPrintable(why));
    QVERIFY(!model->runsTheBroker());
    overview::OverviewWindow window(*model);
    window.resize(1280, 800);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    KELNA_WAIT_FOR(!model->problem().isEmpty(), u"the link saying the broker is away"_s);
    QCOMPARE(window.linkState()->text(), u"ブローカーに接続できません。各会場の表示は最後に届いたものです。"_s);
    QCOMPARE(window.linkProblem()->text(), model->problem());
    QVERIFY(window.linkProblem()->isVisible());

    model->receive(conference::roomTopic(conferenceName, u"第1会場"_s, "state"),
                   QJsonDocument(stateOf(u"第1会場"_s, {})).toJson(QJsonDocument::Compact));
    QTest::mouseClick(window.tile(u"第1会場"_s)->chooser(), Qt::LeftButton);
    QTest::mouseClick(window.fixedMessages().at(0), Qt::LeftButton);
    QTest::mouseClick(window.sendButton(), Qt::LeftButton);
    QCOMPARE(window.sendResult()->text(), u"送れませんでした：ブローカーに接続できません。"_s);
    QCOMPARE(window.tile(u"第1会場"_s)->digitsLabel()->text(), u"12:34"_s);
}

// What is not what a room sends is counted, out of the way, and only once
// there is some.
void tst_Overview::junkIsCounted()
{
    Overview overview;
    overview.state(u"第1会場"_s);
    QVERIFY(overview.shown());
    QVERIFY(!overview.window.dropped()->isVisible());
    overview.model->receive(conference::roomTopic(conferenceName, u"第1会場"_s, "state"), "{not json");
    overview.model->receive("kelna/v1/gakkai/rooms/第1会場/weather", "{}");
    overview.state(u"第2会場"_s, {{u"colour"_s, u"purple"_s}});
    QVERIFY(overview.window.dropped()->isVisible());
    QCOMPARE(overview.window.dropped()->text(), u"届いたが使えなかったデータ：3件"_s);
    QCOMPARE(overview.window.tiles().size(), 1);
    QCOMPARE(overview.tile(u"第1会場"_s)->digitsLabel()->text(), u"12:34"_s);
}

// The file to copy and the command each room runs, word for word, and the
// warning that the file holds the key; the window's title names the
// conference.
void tst_Overview::joiningIsExplained()
{
    Overview overview;
    QVERIFY(overview.shown());
    QCOMPARE(overview.window.windowTitle(), u"総覧 - ケルナ - gakkai"_s);
    QCOMPARE(overview.window.joinFile()->text(), u"/srv/gakkai/gakkai.conf"_s);
    QCOMPARE(overview.window.joinCommand()->text(), u"kelna --conference gakkai.conf --room 第1会場"_s);
    QVERIFY(overview.window.joinWarning()->text().contains(u"鍵"_s));
    QVERIFY(overview.window.joinCommand()->textInteractionFlags() & Qt::TextSelectableByMouse);
    QVERIFY(overview.window.findChild<QLabel*>(u"OverviewNoRooms"_s)->isVisible());
    overview.state(u"第1会場"_s);
    QVERIFY(!overview.window.findChild<QLabel*>(u"OverviewNoRooms"_s)->isVisible());
}

void tst_Overview::roomsFitTheScreen_data()
{
    QTest::addColumn<int>("rooms");
    QTest::addColumn<QSize>("screen"); // in device pixels
    QTest::addColumn<QString>("display");
    QTest::newRow("20 rooms, 1920x1080") << 20 << QSize(1920, 1080) << u"12:34"_s;
    QTest::newRow("20 rooms, 1920x1080, 100 minutes and more") << 20 << QSize(1920, 1080) << u"108:08"_s;
    QTest::newRow("12 rooms, 1920x1080") << 12 << QSize(1920, 1080) << u"12:34"_s;
    QTest::newRow("20 rooms, 3840x2160") << 20 << QSize(3840, 2160) << u"12:34"_s;
    QTest::newRow("20 rooms, 1920x1200") << 20 << QSize(1920, 1200) << u"12:34"_s;
}

// Every tile on the screen at once, none over another, each of its words
// inside it, and the digits whole and large enough to read from two
// metres: a character height of 60 px is 42 px of figure (their height is
// about 0.7 of it), 11.6 mm on a 24-inch 1920x1080 screen (0.277 mm a
// pixel), which at 2 m is the 20 minutes of arc that print and signage
// guides ask for comfortable reading.
void tst_Overview::roomsFitTheScreen()
{
    QFETCH(int, rooms);
    QFETCH(QSize, screen);
    QFETCH(QString, display);
    Overview overview;
    for (int room = 1; room <= rooms; ++room)
        overview.state(u"第%1会場"_s.arg(room),
                       {{u"display"_s, display},
                        {u"title"_s, u"大規模言語モデルによる日本語の要約の評価と、その限界について"_s},
                        {u"next"_s, u"次の講演の、とても長い題目がここに入ります"_s},
                        {u"behind"_s, -754},
                        {u"heading"_s, u"講演残り時間 - 中断中"_s},
                        {u"message"_s, u"質疑応答に移ってください"_s},
                        {u"place"_s, QJsonObject{{u"at"_s, 12}, {u"of"_s, 18}}}});
    const qreal ratio = overview.window.devicePixelRatioF();
    QVERIFY(overview.shown(screen / ratio));
    const QWidget* view = overview.window.tileArea()->viewport();
    QVERIFY2(overview.window.grid()->height() <= view->height(), "the tiles do not fit: the grid scrolls");
    const QRect area = view->rect();
    const QList<overview::RoomTile*> tiles = overview.window.tiles();
    QCOMPARE(tiles.size(), rooms);
    for (int i = 0; i < tiles.size(); ++i) {
        const overview::RoomTile* tile = tiles[i];
        const QRect box(tile->mapTo(view, QPoint(0, 0)), tile->size());
        QVERIFY2(area.contains(box), qPrintable(u"%1 is not all on the screen"_s.arg(tile->room())));
        for (int j = 0; j < i; ++j)
            QVERIFY2(!tiles[j]->geometry().intersects(tile->geometry()),
                     qPrintable(u"%1 lies over %2"_s.arg(tile->room(), tiles[j]->room())));
        for (const QWidget* part : tile->findChildren<QWidget*>())
            if (part->isVisible())
                QVERIFY2(tile->rect().contains(part->geometry()),
                         qPrintable(u"%1's %2 is outside it"_s.arg(tile->room(), part->objectName())));
        const QLabel* digits = tile->digitsLabel();
        QCOMPARE(digits->text(), display);
        const QFontMetricsF metrics(digits->font());
        QVERIFY2(tile->digitPixelSize() * ratio >= 60,
                 qPrintable(u"the digits are %1 px"_s.arg(tile->digitPixelSize() * ratio)));
        QVERIFY2(metrics.horizontalAdvance(display) <= digits->width(),
                 qPrintable(u"%1 is cut: %2 px of text in %3"_s.arg(display)
                                .arg(metrics.horizontalAdvance(display))
                                .arg(digits->width())));
        QVERIFY2(metrics.tightBoundingRect(display).height() <= digits->height(),
                 qPrintable(u"%1 is cut: %2 px high in %3"_s.arg(display)
                                .arg(metrics.tightBoundingRect(display).height())
                                .arg(digits->height())));
        // The words that may be too long end in an ellipsis, and are all in the name.
        for (const QLabel* words : {tile->titleLabel(), tile->nextLabel(), tile->stateLabel(), tile->messageLabel()})
            QVERIFY2(QFontMetrics(words->font()).horizontalAdvance(words->text()) <= words->contentsRect().width(),
                     qPrintable(u"%1's %2 is cut"_s.arg(tile->room(), words->objectName())));
        QVERIFY(accessibleName(const_cast<overview::RoomTile*>(tile))
                    .contains(u"講演 大規模言語モデルによる日本語の要約の評価と、その限界について"_s));
        QVERIFY(accessibleName(const_cast<overview::RoomTile*>(tile)).contains(u"講演残り時間 - 中断中"_s));
    }
}

// One room gets digits larger than two, two larger than twenty; never
// smaller with fewer rooms.
void tst_Overview::fewerRoomsLargerDigits()
{
    Overview overview;
    QVERIFY(overview.shown());
    int previous = 0;
    QList<int> sizes;
    for (int rooms = 20; rooms >= 1; --rooms) {
        Overview fewer;
        for (int room = 1; room <= rooms; ++room)
            fewer.state(u"第%1会場"_s.arg(room));
        QVERIFY(fewer.shown());
        const int size = fewer.tile(u"第1会場"_s)->digitPixelSize();
        QVERIFY2(size >= previous, qPrintable(u"%1 rooms: %2 px, smaller than with one more"_s.arg(rooms).arg(size)));
        previous = size;
        sizes << size;
    }
    QVERIFY2(
        sizes.last() > sizes.at(18) && sizes.at(18) > sizes.first(),
        qPrintable(
            u"digits of 1, 2 and 20 rooms: %1, %2, %3 px"_s.arg(sizes.last()).arg(sizes.at(18)).arg(sizes.first())));
}

// More rooms than fit at a readable size: the tiles keep that size, and
// the list scrolls to the last of them.
void tst_Overview::manyRoomsScroll()
{
    Overview overview;
    for (int room = 1; room <= 120; ++room)
        overview.state(u"第%1会場"_s.arg(room));
    QVERIFY(overview.shown(QSize(1280, 800)));
    QScrollArea* area = overview.window.tileArea();
    QVERIFY(area->verticalScrollBar()->maximum() > 0);
    for (const overview::RoomTile* tile : overview.window.tiles()) {
        QVERIFY(tile->width() >= overview::TileGrid::smallestWidth);
        QVERIFY(tile->height() >= overview::TileGrid::smallestHeight);
    }
    overview::RoomTile* last = overview.tile(u"第120会場"_s);
    area->ensureWidgetVisible(last);
    const QRect box(last->mapTo(area->viewport(), QPoint(0, 0)), last->size());
    QVERIFY(area->viewport()->rect().contains(box));
    QVERIFY(QFontMetrics(last->digitsLabel()->font()).horizontalAdvance(u"12:34"_s) <= last->digitsLabel()->width());
}

// A screen reader finds a name on every tile and every control; a tile's
// names its room, and the tile's box says whose it is.
void tst_Overview::everyTileAndControlIsNamed()
{
    Overview overview;
    overview.state(u"第1会場"_s);
    overview.state(u"第2会場"_s, {{u"behind"_s, 200}});
    QVERIFY(overview.shown());
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&overview.window);
    QVERIFY(window);
    QCOMPARE(window->text(QAccessible::Name), u"総覧 - ケルナ - gakkai"_s);
    for (QWidget* widget : overview.window.findChildren<QWidget*>()) {
        if (!widget->isVisible() || !(qobject_cast<QAbstractButton*>(widget) || qobject_cast<QLineEdit*>(widget)))
            continue;
        QVERIFY2(!accessibleName(widget).isEmpty(), qPrintable(widget->objectName() + u" has no name"_s));
        QVERIFY2(!widget->objectName().isEmpty(), qPrintable(accessibleName(widget) + u" has no object name"_s));
    }
    for (overview::RoomTile* tile : overview.window.tiles()) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(tile);
        QCOMPARE(accessible->role(), QAccessible::Grouping);
        QVERIFY(accessible->text(QAccessible::Name).startsWith(tile->room() + u": 講演残り時間 12:34"_s));
        QCOMPARE(accessibleName(tile->chooser()), tile->room() + u"に送る"_s);
    }
    QVERIFY(accessibleName(overview.tile(u"第2会場"_s)).contains(u", 3分20秒遅れ"_s));
    QTest::mouseClick(overview.tile(u"第2会場"_s)->chooser(), Qt::LeftButton);
    QVERIFY(accessibleName(overview.tile(u"第2会場"_s)).endsWith(u", 送り先に選択"_s));
}

namespace {

// A tile's name, as the reader read it, of the room; "" when there is none.
QString tileRead(const AtSpi::Window& window, const QString& room)
{
    for (const QString& group : window.groups)
        if (group.startsWith(room + u": "_s))
            return group;
    return {};
}

} // namespace

// The real program: kelna --overview on the test's own Xvfb, read over
// AT-SPI, with two real rooms (offscreen, each alone on its own bus) that
// join it through the broker it runs. Their tiles read in order as they
// count; a message chosen, picked and sent by the reader reaches the one
// room chosen, and its tile reads it back from the room; a room that ends
// reads as closed, one killed as gone; and the overview ends cleanly when
// it is asked to.
void tst_Overview::readOverAtSpiWithRealRooms()
{
    TestSession session;
    KELNA_SESSION_STARTED(session.startBus());
    KELNA_SESSION_STARTED(session.startX(u"1920x1080x24"_s));
    KELNA_SESSION_STARTED(session.startAccessibility());
    AtSpi reader;
    KELNA_DRIVER_STARTED(reader, reader.start(session));

    QTemporaryDir folder;
    const QString path = folder.filePath(u"gakkai.conf"_s);
    QString why;
    QVERIFY2(conference::createConferenceFile(path, {u"127.0.0.1"_s}, &why), qPrintable(why));
    const quint16 port = freeConferencePort();
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QString text = QString::fromUtf8(file.readAll());
        file.close();
        text.replace(QRegularExpression(u"^port = \\d+$"_s, QRegularExpression::MultilineOption),
                     u"port = %1"_s.arg(port));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
    }
    const QString title = u"総覧 - ケルナ - gakkai"_s;
    RunningKelna overview(session, QStringLiteral(KELNA_PROGRAM), {u"--overview"_s, path},
                          session.accessibleEnvironment());
    const auto room = [&](const QString& name, const QString& talk) {
        return std::make_unique<RunningKelna>(
            session, QStringLiteral(KELNA_PROGRAM),
            QStringList{u"--conference"_s, path, u"--room"_s, name, u"--talk"_s, talk, u"--start"_s},
            offscreenEnvironment(session, u"unix:path="_s + folder.filePath(u"no-bus-"_s + talk)));
    };
    std::unique_ptr<RunningKelna> tenth = room(u"第10会場"_s, u"20"_s);
    std::unique_ptr<RunningKelna> second = room(u"第2会場"_s, u"30"_s);

    AtSpi::Window read;
    const auto reads = [&](const std::function<bool()>& holds) {
        return [&, holds] {
            reader.setError({});
            read = reader.read(overview.pid()).value(title);
            return holds();
        };
    };
    const auto described = [&] { return u"; it reads %1 (%2)"_s.arg(read.groups.join(u" | "_s), reader.error()); };
    KELNA_REACHED(
        overview.waitFor(reads([&] {
                             return tileRead(read, u"第2会場"_s).startsWith(u"第2会場: 講演残り時間 29:"_s)
                                    && tileRead(read, u"第10会場"_s).startsWith(u"第10会場: 講演残り時間 19:"_s);
                         }),
                         u"the overview reading both rooms counting down"_s));
    QVERIFY2(read.groups.indexOf(tileRead(read, u"第2会場"_s)) < read.groups.indexOf(tileRead(read, u"第10会場"_s)),
             qPrintable(described()));
    // Its broker (its one child) listens on the conference's port, and on
    // no other: none without the key, and none that another broker holds.
    QSet<int> ports;
    for (const QByteArray& child : childrenOf(overview.pid()))
        ports += listeningPorts(pid_t(child.toInt()));
    QCOMPARE(ports, QSet<int>{port});
    QVERIFY2(read.labels.contains(u"kelna --conference gakkai.conf --room 第1会場"_s),
             qPrintable(read.labels.join(u" | "_s)));

    QVERIFY2(reader.press(overview.pid(), title, u"第2会場に送る"_s), qPrintable(reader.error()));
    QVERIFY2(reader.press(overview.pid(), title, u"あと1分です"_s), qPrintable(reader.error()));
    QVERIFY2(reader.press(overview.pid(), title, u"送信"_s), qPrintable(reader.error()));
    KELNA_REACHED(
        overview.waitFor(reads([&] { return tileRead(read, u"第2会場"_s).contains(u", メッセージ あと1分です"_s); }),
                         u"the second room's tile reading the message back"_s));
    QVERIFY2(!tileRead(read, u"第10会場"_s).contains(u"メッセージ"_s), qPrintable(described()));
    QVERIFY2(std::any_of(read.labels.begin(), read.labels.end(),
                         [](const QString& label) { return label.contains(u"第2会場に送りました：あと1分です"_s); }),
             qPrintable(read.labels.join(u" | "_s)));

    KELNA_REACHED(tenth->quit());
    KELNA_REACHED(
        overview.waitFor(reads([&] { return tileRead(read, u"第10会場"_s).startsWith(u"第10会場: 終了 "_s); }),
                         u"the tenth room's tile reading it closed"_s));
    second->signal(SIGKILL);
    KELNA_REACHED(overview.waitFor(reads([&] { return tileRead(read, u"第2会場"_s).startsWith(u"第2会場: 消失 "_s); }),
                                   u"the second room's tile reading it gone"_s));
    QVERIFY2(tileRead(read, u"第2会場"_s).contains(u"最後の表示 講演残り時間"_s), qPrintable(described()));

    // Asked to end, as a logout asks: it closes, its broker ends, and the
    // broker's folder with the key file is gone.
    const QList<QByteArray> broker = childrenOf(overview.pid());
    KELNA_REACHED(overview.quit());
    QCOMPARE(overview.exitCode(), 0);
    for (const QByteArray& child : broker)
        KELNA_WAIT_FOR(!QFileInfo::exists(u"/proc/"_s + QString::fromLatin1(child)), u"the broker ending"_s);
    QCOMPARE(QDir(session.runtimeDir()).entryList({u"kelna-broker-*"_s}, QDir::AllEntries | QDir::Hidden),
             QStringList());
}

// Three real rooms, each with its speaker's display, on the test's own
// X display, and the real overview: every tile reads what its room's own
// main window reads (its heading and digits, while the talk stands); a
// message to one room reaches that room's speaker's display alone, one to
// all every room's; all read as a screen reader reads them.
void tst_Overview::tilesAgainstTheRoomsOwnWindows()
{
    TestSession session;
    KELNA_SESSION_STARTED(session.startBus());
    KELNA_SESSION_STARTED(session.startX(u"1920x1080x24"_s));
    KELNA_SESSION_STARTED(session.startAccessibility());
    AtSpi reader;
    KELNA_DRIVER_STARTED(reader, reader.start(session));
    TestConference test;
    QVERIFY2(test.failure().isEmpty(), qPrintable(test.failure()));
    if (conference::Broker::program().isEmpty())
        QSKIP("mosquitto (Debian's package mosquitto) is not installed");

    const QString title = u"総覧 - ケルナ - "_s + test.file.name;
    RunningKelna overview(session, QStringLiteral(KELNA_PROGRAM), {u"--overview"_s, test.path()},
                          session.accessibleEnvironment());
    // Each room a clock of its own, on the same display: a session of its
    // own, so that none hands over to another. With an accessibility bus on
    // it, Qt takes the display's (that the overview's reader reads), as
    // every program on that display does.
    struct Room {
        QString name;
        QStringList arguments;
        std::unique_ptr<TestSession> session;
        std::unique_ptr<RunningKelna> kelna;
    };
    Room rooms[] = {{u"第1会場"_s, {u"--talk=12"_s}, {}, {}},
                    {u"第2会場"_s, {u"--talk=15"_s, u"--bell1=1"_s, u"--start"_s}, {}, {}},
                    {u"第3会場"_s, {u"--talk=20"_s, u"--start"_s}, {}, {}}};
    for (Room& room : rooms) {
        room.session = std::make_unique<TestSession>();
        KELNA_SESSION_STARTED(room.session->startBus());
        KELNA_SESSION_STARTED(room.session->startAccessibility());
        QProcessEnvironment environment = room.session->accessibleEnvironment();
        environment.insert(u"DISPLAY"_s, session.environment().value(u"DISPLAY"_s));
        room.kelna = std::make_unique<RunningKelna>(
            *room.session, QStringLiteral(KELNA_PROGRAM),
            QStringList{u"--conference"_s, test.path(), u"--room"_s, room.name, u"--stage"_s} + room.arguments,
            environment);
    }
    const auto windowsOf = [&](const Room& room) { return reader.read(room.kelna->pid()); };
    for (Room& room : rooms) {
        if (!room.arguments.contains(u"--start"_s))
            continue;
        KELNA_REACHED(room.kelna->waitFor([&] { return windowsOf(room).value(u"ケルナ"_s).buttons.contains(u"停止"_s); },
                                          u"the room's window running: it reads "_s
                                              + windowsOf(room).value(u"ケルナ"_s).buttons.join(u" | "_s)));
        QVERIFY2(reader.press(room.kelna->pid(), u"ケルナ"_s, u"停止"_s), qPrintable(reader.error()));
        KELNA_REACHED(room.kelna->waitFor([&] { return windowsOf(room).value(u"ケルナ"_s).buttons.contains(u"再開"_s); },
                                          u"the room's window paused"_s));
    }
    AtSpi::Window read;
    for (const Room& room : rooms) {
        const AtSpi::Window own = windowsOf(room).value(u"ケルナ"_s);
        const QString heading = own.labels.value(0);
        const QString digits = own.digits();
        QVERIFY2(!digits.isEmpty(), qPrintable(own.labels.join(u" | "_s)));
        KELNA_REACHED(overview.waitFor(
            [&] {
                read = reader.read(overview.pid()).value(title);
                return tileRead(read, room.name).startsWith(room.name + u": "_s + heading + u' ' + digits);
            },
            u"the tile of %1 reading %2 %3 as its window does; the overview reads %4"_s.arg(
                room.name, heading, digits, read.groups.join(u" | "_s))));
    }

    const auto onStage = [&](const Room& room, const QString& text) {
        return windowsOf(room).value(u"スピーカー表示 - ケルナ"_s).labels.join(u' ').contains(text);
    };
    QVERIFY2(reader.press(overview.pid(), title, u"第1会場に送る"_s), qPrintable(reader.error()));
    QVERIFY2(reader.press(overview.pid(), title, u"まとめてください"_s), qPrintable(reader.error()));
    QVERIFY2(reader.press(overview.pid(), title, u"送信"_s), qPrintable(reader.error()));
    KELNA_REACHED(rooms[0].kelna->waitFor([&] { return onStage(rooms[0], u"まとめてください"_s); },
                                           u"the message on the first room's speaker's display"_s));
    QVERIFY(!onStage(rooms[1], u"まとめてください"_s) && !onStage(rooms[2], u"まとめてください"_s));

    QVERIFY2(reader.press(overview.pid(), title, u"全会場に送る"_s), qPrintable(reader.error()));
    QVERIFY2(reader.press(overview.pid(), title, u"時間です"_s), qPrintable(reader.error()));
    QVERIFY2(reader.press(overview.pid(), title, u"送信"_s), qPrintable(reader.error()));
    for (const Room& room : rooms)
        KELNA_REACHED(room.kelna->waitFor([&] { return onStage(room, u"時間です"_s); },
                                          room.name + u": the message to all on its speaker's display; the overview says "_s
                                              + reader.read(overview.pid()).value(title).labels.filter(u"送"_s).join(u" | "_s)));
    for (const Room& room : rooms)
        QVERIFY2(!windowsOf(room).value(u"ケルナ"_s).labels.contains(u"時間です"_s), "the main window shows the message");
}

QTEST_MAIN(tst_Overview)
#include "tst_overview.moc"
