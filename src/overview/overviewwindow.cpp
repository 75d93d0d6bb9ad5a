/*
 * Shows a conference's rooms as tiles beside a panel that tells how a room joins and sends
 * messages to the chosen rooms' speakers. The data stays in the model, a conference::Overview: its
 * signals lead to roomChanged, linkChanged and droppedChanged, which read the model again and
 * bring tiles and labels up to date. Which rooms are chosen is kept in the tiles; choiceChanged
 * derives the check box and the recipients' line from them, and sendToChosen gathers them again
 * when it sends. run makes the application, the model and the window, in that order, and stays in
 * the event loop until the window is closed.
 */
#include "overviewwindow.h"

#include "conference/conferencefile.h"
#include "conference/overview.h"
#include "language/language.h"
#include "remote/options.h"
#include "tile.h"
#include "toolkit/application.h"
#include "toolkit/form.h"
#include "toolkit/programicon.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSocketNotifier>
#include <QTime>
#include <QVBoxLayout>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace overview {

namespace {

const QColor tileGround(0x0a, 0x0a, 0x0a);
// The two colours of colourWords for news: a link that is up or a message sent, and whatever keeps
// either from being so.
const QColor goodWords(0x1a, 0x7f, 0x37);
const QColor badWords(0xc0, 0x1c, 0x1c);

// The panel beside the tiles is read at arm's length, by whoever sits at
// the overview's laptop: a little larger than the clock's own window (12),
// as it holds sentences rather than captions.
constexpr int panelWidth = 340;
constexpr int panelText = 14;

QLabel* panelLabel(QWidget* parent, const QString& name, const QString& text = {}, int size = panelText,
                   bool bold = false)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    // Plain text, so that a conference or room with "<b>" in its name is shown as written and not
    // taken for markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    applyDesignFont(label, size, bold);
    return label;
}

void colourWords(QLabel* label, const QColor& colour)
{
    // A copy is changed and set again, so the label keeps its other colours.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

QFrame* rule(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// Rooms named one by one, as long as that stays short.
QString roomList(const QStringList& rooms)
{
    // Five rooms are still named, joined by "、"; six become "6会場".
    if (rooms.size() <= 5)
        return rooms.join(u"、"_s);
    return u"%1会場"_s.arg(rooms.size());
}

// SIGTERM, SIGINT and SIGHUP close the window, as its close box does, so
// that the broker it runs stops and its key file goes with it. The handler
// only writes a byte for the window's thread to read; a second signal,
// while it closes, ends the program at once.
int quitPipe[2] = {-1, -1};

void onQuitSignal(int)
{
    // The signal may come between a failed call and the reading of its errno, so write must leave
    // no trace there.
    const int savedErrno = errno;
    const char byte = 1;
    // The result can be ignored: the pipe does not block, and if it were full, a byte would
    // already be waiting to close the window.
    [[maybe_unused]] const ssize_t written = ::write(quitPipe[1], &byte, 1);
    errno = savedErrno;
}

void closeOnQuitSignals(QWidget* window)
{
    // Set up once for the process: a pipe that exists means it is done. If none can be made, the
    // signals keep the action they had.
    if (quitPipe[0] >= 0 || ::pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(quitPipe[0], QSocketNotifier::Read, window);
    QObject::connect(notifier, &QSocketNotifier::activated, window, [window, notifier] {
        // The byte is left in the pipe, so the notifier would fire again and again while the
        // window closes; once is enough.
        notifier->setEnabled(false);
        window->close();
    });
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND puts a signal's default action back as the handler starts, so a second SIGTERM
    // ends the process even if closing hangs. SA_RESTART lets interrupted system calls go on where
    // they can.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction before {};
        // One the program was started to ignore (nohup) stays ignored.
        if (::sigaction(number, nullptr, &before) == 0 && before.sa_handler != SIG_IGN)
            ::sigaction(number, &action, nullptr);
    }
}

// A message's length as the speaker's display counts it.
int lengthOf(const QString& text)
{
    QString why;
    const std::optional<QString> line = desktop::speakerMessage(text, &why);
    // A text that speakerMessage refuses is counted trimmed, so the count can go past the limit
    // and show by how much. Counting in UCS-4 makes a character outside the basic plane, such as
    // an emoji, one and not the two units QString holds.
    return int((line ? *line : text.trimmed()).toUcs4().size());
}

} // namespace

QStringList OverviewWindow::fixedTexts()
{
    // The chair's own: a room whose talk is in English shows each as its speaker reads it.
    return language::fixedMessages();
}

OverviewWindow::OverviewWindow(conference::Overview& overview) : m_overview(overview)
{
    setObjectName(u"OverviewWindow"_s);
    setWindowTitle(u"総覧 - ケルナ - "_s + overview.file().name);
    applyDesignFont(this, panelText);

    m_area = new QScrollArea(this);
    m_area->setObjectName(u"OverviewTileArea"_s);
    m_area->setAccessibleName(u"会場一覧"_s);
    m_area->setFrameShape(QFrame::NoFrame);
    // The area stretches the grid to its viewport, and with the horizontal bar off the tiles
    // scroll up and down only.
    m_area->setWidgetResizable(true);
    m_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_grid = new TileGrid(m_area);
    QPalette ground = m_grid->palette();
    ground.setColor(QPalette::Window, tileGround);
    ground.setColor(QPalette::WindowText, QColor(0xcc, 0xcc, 0xcc));
    m_grid->setPalette(ground);
    m_grid->setAutoFillBackground(true);
    m_area->setWidget(m_grid);
    // The viewport and not the area is watched, since it also changes size when the vertical
    // scroll bar comes or goes.
    m_area->viewport()->installEventFilter(this);
    // A child of the grid but not one of its tiles: eventFilter gives it its place, and
    // roomChanged hides it with the first tile.
    m_empty = panelLabel(m_grid, u"OverviewNoRooms"_s,
                         u"まだどの会場もつながっていません。右の「参加のしかた」のとおりに、"
                         "各会場の時計を始めてください。"_s,
                         22);
    m_empty->setAlignment(Qt::AlignCenter);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The tiles get the width the fixed panel leaves: of the 1280 set below, 1280 - 340 = 940.
    layout->addWidget(m_area, 1);
    // Has to come before the calls at the end of this constructor, which use the check box and
    // labels made in it.
    layout->addWidget(makePanel());

    connect(&overview, &conference::Overview::roomChanged, this, &OverviewWindow::roomChanged);
    connect(&overview, &conference::Overview::linkChanged, this, &OverviewWindow::linkChanged);
    connect(&overview, &conference::Overview::droppedChanged, this, &OverviewWindow::droppedChanged);
    // Rooms the model knew before the connections were made gave this window no signal, so each is
    // brought in as if it had just changed.
    for (const conference::RoomView& room : overview.rooms())
        roomChanged(room.name);
    // Called here as well, so that the panel has its words when there are no rooms yet and nothing
    // has changed.
    countRooms();
    linkChanged();
    droppedChanged();
    choiceChanged();
    resize(1280, 800);
}

QWidget* OverviewWindow::makePanel()
{
    auto* panel = new QWidget(this);
    panel->setObjectName(u"OverviewPanel"_s);
    panel->setFixedWidth(panelWidth);
    auto* column = new QVBoxLayout(panel);

    column->addWidget(panelLabel(panel, u"OverviewHeading"_s, u"総覧：%1"_s.arg(m_overview.file().name), 18, true));
    m_link = panelLabel(panel, u"OverviewLink"_s);
    m_linkProblem = panelLabel(panel, u"OverviewLinkProblem"_s, {}, 12);
    m_linkProblem->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_counts = panelLabel(panel, u"OverviewCounts"_s);
    column->addWidget(m_link);
    column->addWidget(m_linkProblem);
    column->addWidget(m_counts);
    column->addWidget(rule(panel));

    // How a room joins: the file, the command, and what the file holds.
    const QString path = QFileInfo(m_overview.file().path).absoluteFilePath();
    column->addWidget(panelLabel(panel, u"OverviewJoinHeading"_s, u"参加のしかた"_s, 16, true));
    column->addWidget(
        panelLabel(panel, u"OverviewJoinCopy"_s, u"1. このファイルを各会場のノートパソコンにコピーします："_s));
    m_joinFile = panelLabel(panel, u"OverviewJoinFile"_s, path);
    m_joinFile->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_joinFile);
    column->addWidget(panelLabel(panel, u"OverviewJoinRun"_s,
                                 u"2. ファイルのあるフォルダで、会場ごとに会場名を変えて次のように始めます："_s));
    m_joinCommand = panelLabel(panel, u"OverviewJoinCommand"_s, m_overview.joinCommand());
    // In a fixed-width face, where "--" cannot read as a dash.
    QFont fixedWidth = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The system's fixed face comes with a size of its own; this gives it the panel's number, in
    // pixels.
    fixedWidth.setPixelSize(panelText);
    m_joinCommand->setFont(fixedWidth);
    m_joinCommand->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_joinCommand);
    m_joinWarning =
        panelLabel(panel, u"OverviewJoinWarning"_s,
                   u"このファイルには学会の鍵が入っています。各会場の担当者のほかには渡さないでください。"_s);
    colourWords(m_joinWarning, badWords);
    column->addWidget(m_joinWarning);
    if (m_overview.runsTheBroker())
        column->addWidget(
            panelLabel(panel, u"OverviewBrokerNote"_s,
                       u"ブローカーはこの総覧が動かしています。総覧を閉じると、各会場とのつながりも切れます。"_s, 12));
    column->addWidget(rule(panel));

    // A message to the chosen rooms' speakers.
    column->addWidget(panelLabel(panel, u"OverviewMessageHeading"_s, u"講演者へのメッセージ"_s, 16, true));
    auto* choice = new QHBoxLayout;
    m_all = new QCheckBox(u"全会場"_s, panel);
    m_all->setObjectName(u"OverviewAllRooms"_s);
    m_all->setAccessibleName(u"全会場に送る"_s);
    applyDesignFont(m_all, panelText);
    m_chosen = panelLabel(panel, u"OverviewChosen"_s);
    choice->addWidget(m_all);
    choice->addWidget(m_chosen, 1);
    column->addLayout(choice);
    // Toggled, not clicked: a screen reader's press toggles a check box
    // without clicking it.
    connect(m_all, &QCheckBox::toggled, this, &OverviewWindow::allToggled);

    auto* fixed = new QGridLayout;
    const QStringList texts = fixedTexts();
    for (int i = 0; i < texts.size(); ++i) {
        auto* button = new QPushButton(texts[i], panel);
        button->setObjectName(u"OverviewFixedMessage%1"_s.arg(i + 1));
        button->setAccessibleDescription(u"メッセージの欄に入れます"_s);
        applyDesignFont(button, panelText);
        // Fills the field and sends nothing, so the words can still be changed before 送信 or Enter.
        // The text is captured by value, because the list it comes from ends with this method.
        connect(button, &QPushButton::clicked, this, [this, text = texts[i]] {
            m_text->setText(text);
            m_text->setFocus();
        });
        // Two to a row: the fourth button, i = 3, goes to row 1, column 1.
        fixed->addWidget(button, i / 2, i % 2);
        m_fixed << button;
    }
    column->addLayout(fixed);

    auto* entry = new QHBoxLayout;
    m_text = new QLineEdit(panel);
    m_text->setObjectName(u"OverviewMessageText"_s);
    m_text->setPlaceholderText(u"メッセージ（%1字まで）"_s.arg(desktop::messageLength));
    m_text->setAccessibleName(u"講演者へのメッセージ（%1字まで）"_s.arg(desktop::messageLength));
    applyDesignFont(m_text, panelText);
    m_length = panelLabel(panel, u"OverviewMessageLength"_s, {}, 12);
    m_length->setWordWrap(false);
    // Keeps room for three digits, so that the field beside it does not change width as the count
    // goes from 9 to 10 or to 100.
    m_length->setMinimumWidth(QFontMetrics(m_length->font()).horizontalAdvance(u"000/60字"_s));
    entry->addWidget(m_text, 1);
    entry->addWidget(m_length);
    column->addLayout(entry);
    connect(m_text, &QLineEdit::textChanged, this, &OverviewWindow::lengthChanged);
    connect(m_text, &QLineEdit::returnPressed, this, [this] { sendToChosen(m_text->text()); });

    auto* buttons = new QHBoxLayout;
    m_send = new QPushButton(u"送信"_s, panel);
    m_send->setObjectName(u"OverviewSend"_s);
    m_send->setAccessibleDescription(u"選んだ会場の講演者にメッセージを表示します"_s);
    m_clear = new QPushButton(u"消す"_s, panel);
    m_clear->setObjectName(u"OverviewClear"_s);
    m_clear->setAccessibleDescription(u"選んだ会場の講演者のメッセージを消します"_s);
    for (QPushButton* button : {m_send, m_clear}) {
        applyDesignFont(button, panelText, true);
        buttons->addWidget(button);
    }
    column->addLayout(buttons);
    connect(m_send, &QPushButton::clicked, this, [this] { sendToChosen(m_text->text()); });
    // An empty text is what clears a speaker's display. It passes the same checks as a message,
    // and what is typed in the field stays there.
    connect(m_clear, &QPushButton::clicked, this, [this] { sendToChosen(QString()); });
    m_result = panelLabel(panel, u"OverviewSendResult"_s);
    column->addWidget(m_result);
    column->addStretch(1);

    m_dropped = panelLabel(panel, u"OverviewDropped"_s, {}, 11);
    colourWords(m_dropped, QColor(0x80, 0x80, 0x80));
    column->addWidget(m_dropped);
    // textChanged has not fired yet, so the count for the empty field is written here; m_text and
    // m_length must exist by now.
    lengthChanged();
    return panel;
}

// Asks the tiles each time instead of keeping a list, and gives the rooms in the order of m_order,
// which is the model's.
QStringList OverviewWindow::chosenRooms() const
{
    QStringList rooms;
    for (const RoomTile* tile : m_order)
        if (tile->isChosen())
            rooms << tile->room();
    return rooms;
}

void OverviewWindow::roomChanged(const QString& room)
{
    // A name the model does not know changes nothing: no tile is made for it, and none is taken
    // away.
    const std::optional<conference::RoomView> view = m_overview.room(room);
    if (!view)
        return;
    RoomTile* tile = m_tiles.value(room);
    // The counts change only with a room that comes, goes or ends.
    const bool recount = !tile || tile->view().presence != view->presence;
    if (!tile) {
        tile = new RoomTile(room, m_grid);
        // Chosen with all the others when every room is.
        tile->setChosen(m_all->isChecked());
        connect(tile, &RoomTile::chosenChanged, this, &OverviewWindow::choiceChanged);
        m_tiles.insert(room, tile);
        // Built anew from the model, so that a new room takes its place in the model's order and
        // not the end. While the constructor brings in rooms A, B and C, the list after B is A, B,
        // since C has no tile yet and is left out.
        m_order.clear();
        for (const conference::RoomView& each : m_overview.rooms())
            if (RoomTile* known = m_tiles.value(each.name))
                m_order << known;
        m_empty->hide();
        m_grid->setTiles(m_order);
        // A new tile does not resize the viewport, so eventFilter would not arrange the tiles for
        // it.
        m_grid->arrange(m_area->viewport()->size());
    }
    // Comes after the comparison above, which needs the tile's earlier view, and before
    // countRooms, which needs the new one.
    tile->showRoom(*view);
    if (recount)
        countRooms();
}

void OverviewWindow::countRooms()
{
    int online = 0, gone = 0, closed = 0;
    // A room that is neither gone nor closed counts as connected, whatever else its presence says.
    for (const RoomTile* tile : std::as_const(m_tiles))
        ++(tile->view().presence == conference::RoomView::Gone     ? gone
           : tile->view().presence == conference::RoomView::Closed ? closed
                                                                   : online);
    // Five tiles, one gone and one closed, give "会場 5：つながっている 3、消失 1、終了 1"; a count of zero is
    // left out.
    QString counts = u"会場 %1：つながっている %2"_s.arg(m_tiles.size()).arg(online);
    if (gone > 0)
        counts += u"、消失 %1"_s.arg(gone);
    if (closed > 0)
        counts += u"、終了 %1"_s.arg(closed);
    m_counts->setText(counts);
}

// Tells three states apart: up, not up with no problem reported yet, which reads as still
// connecting, and not up with a problem. In the last the tiles keep what they showed.
void OverviewWindow::linkChanged()
{
    const bool up = m_overview.up();
    const QString problem = m_overview.problem();
    if (up)
        m_link->setText(u"ブローカーにつながっています。"_s);
    else if (problem.isEmpty())
        m_link->setText(u"ブローカーに接続しています…"_s);
    else
        m_link->setText(u"ブローカーに接続できません。各会場の表示は最後に届いたものです。"_s);
    // Only a link that is up is green; still connecting is red as well.
    colourWords(m_link, up ? goodWords : badWords);
    m_linkProblem->setText(up ? QString() : problem);
    // Hidden and not just empty, so that it takes no space in the column.
    m_linkProblem->setVisible(!up && !problem.isEmpty());
}

void OverviewWindow::droppedChanged()
{
    const int dropped = m_overview.dropped();
    m_dropped->setText(dropped > 0 ? u"届いたが使えなかったデータ：%1件"_s.arg(dropped) : QString());
    m_dropped->setVisible(dropped > 0);
}

void OverviewWindow::choiceChanged()
{
    const QStringList rooms = chosenRooms();
    // While allToggled goes through the tiles, each change can lead here with the rest not yet
    // set: after the first of three, the box just ticked would be unticked.
    if (!m_choosingAll) {
        // What follows the choice of rooms chooses none itself.
        const QSignalBlocker quiet(m_all);
        // With no rooms, 0 of 0 would count as all, hence the first test. If the signal were not
        // blocked, unticking one of four tiles would turn the box off, and allToggled would then
        // untick the other three.
        m_all->setChecked(!m_order.isEmpty() && rooms.size() == m_order.size());
    }
    m_chosen->setText(rooms.isEmpty() ? u"送り先：なし"_s : u"送り先："_s + roomList(rooms));
}

void OverviewWindow::allToggled(bool all)
{
    m_choosingAll = true;
    for (RoomTile* tile : std::as_const(m_order))
        tile->setChosen(all);
    // Put back before the last call, which then sets the box by what the tiles say; with no rooms
    // it goes off again.
    m_choosingAll = false;
    choiceChanged();
}

void OverviewWindow::lengthChanged()
{
    const int length = lengthOf(m_text->text());
    m_length->setText(u"%1/%2字"_s.arg(length).arg(desktop::messageLength));
    // A text that is too long is only shown in red here, and typing goes on; sendToChosen is what
    // refuses it. Otherwise the label has the window's own colour.
    colourWords(m_length, length > desktop::messageLength ? badWords : palette().color(QPalette::WindowText));
}

// Checks the choice of rooms, the text and the link in turn, tells the first thing that fails and
// sends nothing. The field is not emptied, whether the message went out or not.
void OverviewWindow::sendToChosen(const QString& text)
{
    const auto say = [this](const QString& words, bool good) {
        m_result->setText(words);
        colourWords(m_result, good ? goodWords : badWords);
    };
    const QStringList rooms = chosenRooms();
    if (rooms.isEmpty()) {
        say(u"送れませんでした：送り先の会場を選んでください（各会場の四角か「全会場」）。"_s, false);
        return;
    }
    QString why;
    if (!desktop::speakerMessage(text, &why)) {
        say(u"送れませんでした：メッセージは%1字までです（いま%2字）。"_s.arg(desktop::messageLength)
                .arg(lengthOf(text)),
            false);
        return;
    }
    if (!m_overview.up()) {
        say(u"送れませんでした：ブローカーに接続できません。"_s, false);
        return;
    }
    // The result is the reason for a refusal, so nullopt means that the message was taken.
    if (const std::optional<QString> refused = m_overview.send(rooms, text)) {
        say(u"送れませんでした："_s + *refused, false);
        return;
    }
    const QString now = QTime::currentTime().toString(u"HH:mm:ss"_s);
    QString words = text.isEmpty() ? u"%1 %2のメッセージを消しました。"_s.arg(now, roomList(rooms))
                                   : u"%1 %2に送りました：%3"_s.arg(now, roomList(rooms), text.trimmed());
    QStringList away;
    // The message was handed over for every chosen room; the presence of each is now looked up to
    // name those it cannot reach. The line stays green, as sending itself did not fail.
    for (const QString& room : rooms) {
        const std::optional<conference::RoomView> view = m_overview.room(room);
        if (view && (view->presence == conference::RoomView::Gone || view->presence == conference::RoomView::Closed))
            away << room;
    }
    if (!away.isEmpty())
        words += u"（%1はつながっていないため届きません）"_s.arg(roomList(away));
    say(words, true);
}

bool OverviewWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_area->viewport() && event->type() == QEvent::Resize) {
        const QSize view = m_area->viewport()->size();
        // Arranged for the viewport's new size, which the widget already has when its resize event
        // arrives.
        m_grid->arrange(view);
        // Leaves 40 pixels free on each side: a view of 940 by 800 gives the words 860 by 720.
        m_empty->setGeometry(QRect(QPoint(0, 0), view).adjusted(40, 40, -40, -40));
    }
    return QWidget::eventFilter(watched, event);
}

// Needs options.overview to be set, which the launcher makes sure of before it loads this module.
int run(desktop::Handoff& handoff)
{
    // Comes first, because Qt allows no widget before the application object exists.
    TApplication application(handoff.argc, handoff.argv);
    QString why;
    const std::optional<conference::ConferenceFile> file =
        conference::readConferenceFile(*handoff.options.overview, &why);
    // Whether the file cannot be read or the model does not start, the pointer is empty and why is
    // left to tell it, so one message serves both.
    std::unique_ptr<conference::Overview> model = file ? conference::Overview::start(*file, &why) : nullptr;
    if (!model) {
        std::fprintf(stderr, "kelna: --overview: %s\n", why.toUtf8().constData());
        return 1;
    }
    // Holds a reference to the model and is made after it, so that on return the window is
    // destroyed first.
    OverviewWindow window(*model);
    window.setWindowIcon(programIcon());
    quitWhenClosed(&window);
    // The notifier made in it belongs to the window and works once the event loop below runs.
    closeOnQuitSignals(&window);
    // The whole of its screen: a window manager maximises it, and without
    // one it takes the screen's size.
    if (const QScreen* screen = window.screen())
        window.setGeometry(screen->availableGeometry());
    window.showMaximized();
    return QApplication::exec();
}

} // namespace overview
