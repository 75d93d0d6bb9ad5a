/*
 * Paints and lays out one room's tile, and arranges such tiles in a grid. Each new view of a room
 * goes through showRoom, which either changes the digits alone or resets colours and texts and
 * then lays the whole tile out. Layout starts from a plan computed out of the tile's size, sets
 * fonts and geometry by it, and shortens the texts last, from full copies kept beside the labels.
 * The grid uses the same plan to try column counts, and the geometry it then sets brings each
 * resized tile back through its own layout.
 */
#include "tile.h"

#include "remote/busformat.h"
#include "toolkit/colors.h"
#include "toolkit/form.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QFontMetricsF>
#include <QJsonObject>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <algorithm>
#include <climits>
#include <cmath>

using namespace Qt::StringLiterals;

namespace overview {

namespace {

// The speaker's display's colours: the clock's white, green, yellow and red
// on black; grey for a room that is no longer there to say.
const QColor black(0, 0, 0);
const QColor white(255, 255, 255);
const QColor softWhite(0xdd, 0xdd, 0xdd);
const QColor goneBackground(0x2e, 0x2e, 0x2e);
const QColor goneText(0x9a, 0x9a, 0x9a);
const QColor closedBackground(0x16, 0x16, 0x16);
const QColor closedText(0x70, 0x70, 0x70);
const QColor lateText(0xff, 0xb3, 0x47);
const QColor chosenBorder(0x3d, 0x8b, 0xff);
const QColor plainBorder(0x3a, 0x3a, 0x3a);
const QColor messageBand(0x33, 0x33, 0x33);

// Any name other than the three known ones, the empty one included, comes out white.
QColor clockColour(const QString& colour)
{
    const TColor named = colour == u"green"    ? clLime
                         : colour == u"yellow" ? clYellow
                         : colour == u"red"    ? clRed
                                               : TColor::fromRgb(255, 255, 255);
    return QColor::fromRgb(named.rgb());
}

// The colour's name as a listener hears it; none for the plain white.
QString colourWords(const QString& colour)
{
    if (colour == u"green")
        return u"緑"_s;
    if (colour == u"yellow")
        return u"黄色"_s;
    if (colour == u"red")
        return u"赤"_s;
    return {};
}

// Works on a copy of the base font. Pixel sizes must be above zero for Qt, hence the floor of 1.
QFont sized(const QFont& base, int pixels, bool bold = false)
{
    QFont font = base;
    font.setPixelSize(qMax(1, pixels));
    font.setBold(bold);
    return font;
}

// The time at its widest: every digit the font's widest, and at least
// four of them, so that the digits keep their size from 9:59 to 10:00.
QString widestForm(const QString& display, const QFont& digitFont)
{
    const QFontMetricsF metrics(digitFont);
    QChar widest = u'0';
    for (char16_t c = u'0'; c <= u'9'; ++c)
        if (metrics.horizontalAdvance(QChar(c)) > metrics.horizontalAdvance(widest))
            widest = QChar(c);
    // With 8 as the widest digit, 12:34 becomes 88:88 and 1:02:03 becomes 8:88:88. With fewer than
    // four digits the whole text is replaced, so 9:59 and the placeholder --:-- both measure as
    // 88:88 too.
    QString form = display;
    int digits = 0;
    for (QChar& c : form)
        if (c.isDigit()) {
            c = widest;
            ++digits;
        }
    if (digits < 4)
        form = QString(2, widest) + u':' + QString(2, widest);
    return form;
}

// The labels cover much of the tile, so they let mouse events through; otherwise a press on one
// would not be the tile's own to handle in mousePressEvent.
QLabel* newLabel(QWidget* parent, const QString& name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText); // what a room sends is shown as the text it is
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// A tile reads as a group named for its room and what it shows.
QAccessibleInterface* tileAccessible(const QString&, QObject* object)
{
    if (auto* tile = qobject_cast<RoomTile*>(object))
        return new QAccessibleWidget(tile, QAccessible::Grouping);
    // Qt asks an installed factory about other objects too; null leaves those to the other
    // factories.
    return nullptr;
}

} // namespace

DigitsLabel::DigitsLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
}

void DigitsLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    const QFontMetricsF metrics(font());
    const QString shown = text();
    const qreal left = (width() - metrics.horizontalAdvance(shown)) / 2;
    // The baseline goes half the spare height below centre: in a label 100 tall with figures 70
    // tall it is at 85, which leaves 15 above and 15 below. QLabel's own drawing would centre the
    // whole line, descent included.
    const qreal baseline = (height() + metrics.capHeight()) / 2;
    painter.drawText(QPointF(left, baseline), shown);
}

RoomTile::RoomTile(const QString& room, QWidget* parent) : QWidget(parent), m_room(room)
{
    // A static initialiser runs once per process, so the factory is installed with the first tile
    // and not again for each further one.
    static const bool accessible = [] {
        QAccessible::installFactory(tileAccessible);
        return true;
    }();
    Q_UNUSED(accessible);
    setObjectName(u"OverviewTile:"_s + room);
    // Holds because paintEvent fills the whole rectangle; Qt then need not clear it first. A
    // paintEvent that left parts undrawn would show stale pixels there.
    setAttribute(Qt::WA_OpaquePaintEvent);
    applyDesignFont(this, 12);

    m_chooser = new QCheckBox(this);
    m_chooser->setObjectName(u"TileChooser"_s);
    m_chooser->setAccessibleName(room + u"に送る"_s);
    m_name = newLabel(this, u"TileRoom"_s);
    m_place = newLabel(this, u"TilePlace"_s);
    m_place->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_title = newLabel(this, u"TileTitle"_s);
    m_digits = new DigitsLabel(this);
    m_digits->setObjectName(u"TileDigits"_s);
    m_digits->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_state = newLabel(this, u"TileState"_s);
    m_behind = newLabel(this, u"TileBehind"_s);
    m_behind->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_message = newLabel(this, u"TileMessage"_s);
    m_message->setAutoFillBackground(true);
    m_message->setAccessibleDescription(u"講演者に表示中のメッセージ"_s);
    m_next = newLabel(this, u"TileNext"_s);
    m_name->setText(room);

    // Both a click and setChosen end in the check box's toggled signal, so frame, accessible name
    // and chosenChanged follow from here whichever way the choice changed. Setting the state it
    // already has emits nothing.
    connect(m_chooser, &QCheckBox::toggled, this, [this](bool chosen) {
        update();
        describe();
        emit chosenChanged(chosen);
    });
    // Must come after all labels exist, since it lays out every one. The stored state is still
    // empty, so this takes the full path and gives the tile its waiting look before any real view
    // arrives.
    showRoom(conference::RoomView{room, {}, conference::RoomView::Unknown, {}});
}

bool RoomTile::isChosen() const
{
    return m_chooser->isChecked();
}

void RoomTile::setChosen(bool chosen)
{
    m_chooser->setChecked(chosen);
}

// A state of the room's that differs from the one before only in what
// counts down (the digits, the bar, when it was sent), as from tick to tick.
static bool onlyTheTimeMoved(const QJsonObject& before, const QJsonObject& now)
{
    // Any other key that differs, such as the heading, the message or how far behind the room is,
    // makes the states unequal and sends showRoom through its full path. A key missing on either
    // side is simply not removed there.
    static const QStringList moving{u"display"_s, u"text"_s, u"progress"_s, u"percentage"_s, u"tooltip"_s, u"at"_s};
    QJsonObject a = before, b = now;
    for (const QString& key : moving) {
        a.remove(key);
        b.remove(key);
    }
    return a == b;
}

void RoomTile::showRoom(const conference::RoomView& view)
{
    // From tick to tick only the digits change: they are set, and nothing
    // else of the tile is laid out or drawn again, unless they take a
    // form of another width (9:59 after 10:00), which sizes them anew.
    const bool there = view.presence == conference::RoomView::Online || view.presence == conference::RoomView::Unknown;
    // Compared against the old m_view, so this must run before it is replaced. 10:00 and 9:59
    // share one form and stay on this short path; 1:00:00 and 59:59 do not. A changed lastSeen
    // alone may pass unnoticed here, because only gone and closed rooms show it, and they never
    // get this far.
    if (there && !m_view.state.isEmpty() && view.presence == m_view.presence && onlyTheTimeMoved(m_view.state, view.state)
        && widestForm(view.display(), m_digits->font()) == widestForm(m_view.display(), m_digits->font())) {
        m_view = view;
        m_digits->setText(view.display());
        describe();
        return;
    }
    m_view = view;
    const QJsonObject& state = view.state;
    const bool known = !state.isEmpty();
    const bool gone = view.presence == conference::RoomView::Gone;
    const bool closed = view.presence == conference::RoomView::Closed;
    // Without a valid time this is empty, and the trimming below removes the space left after the
    // state's word.
    const QString seen = view.lastSeen.isValid() ? view.lastSeen.toLocalTime().toString(u"HH:mm:ss"_s) : QString();

    m_background = gone ? goneBackground : closed ? closedBackground : black;
    const QColor text = gone ? goneText : closed ? closedText : softWhite;
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, m_background);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, messageBand);
    palette.setColor(QPalette::Text, white);
    // The children inherit this palette; the labels that differ get copies of it with their own
    // roles changed. m_background is kept apart because paintEvent fills with it directly.
    setPalette(palette);
    QPalette name = palette;
    name.setColor(QPalette::WindowText, gone || closed ? text : white);
    m_name->setPalette(name);
    QPalette band = palette;
    // The message label fills its own background, so for a gone or closed room the band is given
    // the tile's colour and blends into it.
    band.setColor(QPalette::Window, gone || closed ? m_background : messageBand);
    band.setColor(QPalette::WindowText, gone || closed ? text : white);
    m_message->setPalette(band);

    // A room with no state yet shows --:--, which is sized like a four-digit time, so the digits
    // keep their size when the first such time arrives.
    const QString display = known ? view.display() : u"--:--"_s;
    m_digits->setText(display);
    QPalette digits = palette;
    // A gone or closed room keeps its last time on show, but in the dim text colour: the clock's
    // colour is only used while the room is there.
    digits.setColor(QPalette::WindowText, known && !gone && !closed ? clockColour(view.colour()) : text);
    m_digits->setPalette(digits);

    if (gone)
        m_stateText = (u"消失 "_s + seen).trimmed();
    else if (closed)
        m_stateText = (u"終了 "_s + seen).trimmed();
    else if (!known)
        m_stateText = u"状態待ち"_s;
    else
        m_stateText = state.value(u"heading"_s).toString();
    m_titleText = state.value(u"title"_s).toString();
    const QString next = state.value(u"next"_s).toString();
    m_nextText = next.isEmpty() ? QString() : u"次："_s + next;
    m_messageText = state.value(u"message"_s).toString();
    // Hiding the label does not free its line: plan reserves the height regardless, so the digits
    // don't change size as messages come and go.
    m_message->setVisible(!m_messageText.isEmpty());
    const QJsonObject place = state.value(u"place"_s).toObject();
    m_place->setText(place.isEmpty() ? QString()
                                     : u"%1/%2"_s.arg(place.value(u"at"_s).toInt()).arg(place.value(u"of"_s).toInt()));
    // The key's presence is tested apart from its value, so that a room reporting 0 still gets its
    // words while one reporting nothing gets an empty label.
    const bool behind = state.contains(u"behind"_s);
    const qint64 seconds = state.value(u"behind"_s).toInteger();
    // behindWords is given a 32-bit number. Clamping first turns 3000000000 into 2147483647, where
    // a bare cast would wrap to a negative number.
    m_behind->setText(behind ? desktop::behindWords(std::int32_t(std::clamp<qint64>(seconds, INT32_MIN, INT32_MAX))) : QString());
    QPalette late = palette;
    // From 30 seconds on the text turns orange: 29 keeps the tile's text colour, 30 does not.
    // Negative values never reach it.
    if (behind && seconds >= 30 && !gone && !closed)
        late.setColor(QPalette::WindowText, lateText);
    m_behind->setPalette(late);

    // The texts have to be set by now, because the layout measures the digits, the place and the
    // delay to share out the widths.
    layOut();
    describe();
    update();
}

// 「第2会場: 講演残り時間 12:34, 3分20秒遅れ, …」: what a sighted organiser
// reads off the tile, in the order it stands there, the room first.
void RoomTile::describe()
{
    // Reads the full strings, not the labels, for texts that may have been shortened; place and
    // delay are never shortened, so their labels serve. On the short path of showRoom these still
    // hold from the last full pass, as only the time has moved.
    const QJsonObject& state = m_view.state;
    const bool known = !state.isEmpty();
    const bool away = m_view.presence == conference::RoomView::Gone || m_view.presence == conference::RoomView::Closed;
    QStringList parts;
    if (away)
        parts << m_stateText;
    if (known) {
        QString time = state.value(u"heading"_s).toString() + u' ' + m_view.display();
        // A gone room reads as its state with the time last seen, then its last display marked as
        // such, and without a colour, matching the grey digits.
        if (away)
            time = u"最後の表示 "_s + time;
        else if (const QString colour = colourWords(m_view.colour()); !colour.isEmpty())
            time += u' ' + colour;
        parts << time;
    } else if (!away) {
        parts << m_stateText;
    }
    if (!m_behind->text().isEmpty())
        parts << m_behind->text();
    if (!m_place->text().isEmpty())
        parts << m_place->text();
    if (!m_titleText.isEmpty())
        parts << u"講演 "_s + m_titleText;
    if (!m_nextText.isEmpty())
        parts << m_nextText;
    if (!m_messageText.isEmpty())
        parts << u"メッセージ "_s + m_messageText;
    if (isChosen())
        parts << u"送り先に選択"_s;
    const QString description = m_room + u": "_s + parts.join(u", "_s);
    // A new accessible name is announced to assistive tools, so an unchanged one is not set again.
    if (description != accessibleName())
        setAccessibleName(description);
}

// Computes without touching any widget, so the grid can ask about sizes the tile doesn't have. At
// 400 by 200 the unit is 200, which gives a pad of 8, a gap of 2 and a header font of 21; at 220
// by 400 the width limits the unit to 154.
RoomTile::Plan RoomTile::plan(QSize size, const QString& digits) const
{
    Plan p;
    const int w = size.width();
    const int h = size.height();
    // The unit every font is a share of: the height, or for a tall and
    // narrow tile what its width can hold.
    const double unit = qMin<double>(h, w * 0.7);
    p.pad = qMax(3, qRound(unit * 0.04));
    const int gap = qMax(1, qRound(unit * 0.012));
    // Indexed by Line, whose order is also the order from top to bottom; a line added or moved
    // there needs its share moved here. The digits' 0 is never used, as the loop skips them.
    static constexpr double shares[Lines] = {0.105, 0.08, 0, 0.08, 0.075, 0.07};
    for (int line = 0; line < Lines; ++line) {
        if (line == Digits)
            continue;
        p.size[line] = qMax(8, qRound(unit * shares[line]));
        p.height[line] = QFontMetrics(sized(font(), p.size[line], line == Header)).height();
    }
    p.height[Header] = qMax(p.height[Header], m_chooser->sizeHint().height());
    // The digits' own height is still 0 in this sum, so what remains of h is theirs. In a tile too
    // low for the other lines they keep 1 pixel.
    int used = 2 * p.pad + gap * (Lines - 1);
    for (int line = 0; line < Lines; ++line)
        used += p.height[line];
    p.height[Digits] = qMax(1, h - used);

    // The digits as large as the height left and the width allow: their
    // figures a little less tall than the room, their widest form as wide.
    const int room = w - 2 * p.pad;
    const QFontMetricsF reference(sized(font(), 100));
    const QString form = widestForm(digits, sized(font(), 100));
    // Measured at 100 pixels and scaled. If the figures are 70 tall there, a height of 84 allows
    // 84 / (0.7 * 1.2) = 100; if the form is 280 wide there, a room of 210 allows 75, and the
    // smaller of the two wins.
    const double byHeight = p.height[Digits] / (reference.capHeight() / 100 * 1.2);
    const double byWidth = room / (reference.horizontalAdvance(form) / 100);
    int pixels = qMax(1, int(std::floor(qMin(byHeight, byWidth))));
    // Real fonts need not scale exactly in proportion, so the size found is checked at its true
    // width and lowered until the form fits.
    while (pixels > 1 && QFontMetricsF(sized(font(), pixels)).horizontalAdvance(form) > room)
        --pixels;
    p.size[Digits] = pixels;

    int top = p.pad;
    for (int line = 0; line < Lines; ++line) {
        p.top[line] = top;
        top += p.height[line] + gap;
    }
    return p;
}

// A fixed text keeps the choice of columns independent of the time a room happens to show.
int RoomTile::digitSizeFor(QSize size) const
{
    return plan(size, u"88:88"_s).size[Digits];
}

void RoomTile::layOut()
{
    const Plan p = plan(size(), m_digits->text());
    const int w = width();
    const int inner = w - 2 * p.pad;

    m_name->setFont(sized(font(), p.size[Header], true));
    m_place->setFont(sized(font(), p.size[Header] * 85 / 100));
    m_title->setFont(sized(font(), p.size[Title]));
    m_digits->setFont(sized(font(), p.size[Digits]));
    m_state->setFont(sized(font(), p.size[State]));
    m_behind->setFont(sized(font(), p.size[State], true));
    m_message->setFont(sized(font(), p.size[Message]));
    m_next->setFont(sized(font(), p.size[Next]));

    // The box as large as the room's name, to be seen and hit from a step back.
    const int boxSide = qMax(13, p.height[Header] * 6 / 10);
    // The style sheet is set only when the side changes, which spares restyling the box at every
    // layout. The size hint has to be read after it, since it depends on the indicator's size.
    if (boxSide != m_boxSide) {
        m_boxSide = boxSide;
        m_chooser->setStyleSheet(u"QCheckBox::indicator { width: %1px; height: %1px; }"_s.arg(boxSide));
    }
    const QSize box = m_chooser->sizeHint();
    m_chooser->setGeometry(p.pad, p.top[Header] + (p.height[Header] - box.height()) / 2, box.width(), box.height());
    // An empty place takes no width and leaves it to the name. Otherwise the pad added keeps the
    // two apart.
    const int placeWidth =
        m_place->text().isEmpty() ? 0 : QFontMetrics(m_place->font()).horizontalAdvance(m_place->text()) + p.pad;
    const int nameLeft = p.pad + box.width() + p.pad / 2;
    m_name->setGeometry(nameLeft, p.top[Header], qMax(0, w - p.pad - placeWidth - nameLeft), p.height[Header]);
    m_place->setGeometry(w - p.pad - placeWidth, p.top[Header], placeWidth, p.height[Header]);
    m_title->setGeometry(p.pad, p.top[Title], inner, p.height[Title]);
    m_digits->setGeometry(p.pad, p.top[Digits], inner, p.height[Digits]);
    const int behindWidth =
        m_behind->text().isEmpty() ? 0 : QFontMetrics(m_behind->font()).horizontalAdvance(m_behind->text()) + p.pad;
    m_state->setGeometry(p.pad, p.top[State], qMax(0, inner - behindWidth), p.height[State]);
    m_behind->setGeometry(w - p.pad - behindWidth, p.top[State], behindWidth, p.height[State]);
    // The band runs the tile's full width, and the margins bring its text in line with the others.
    // They count in contentsRect, so they must be set before the texts are fitted.
    m_message->setGeometry(0, p.top[Message], w, p.height[Message]);
    m_message->setContentsMargins(p.pad, 0, p.pad, 0);
    m_next->setGeometry(p.pad, p.top[Next], inner, p.height[Next]);
    // Comes last because it needs each label's final font and width.
    fitTexts();
}

// Starts from the full strings every time; shortening what a label already shows would lose text
// for good, and a tile made wider could not show it again.
void RoomTile::fitTexts()
{
    const auto fit = [](QLabel* label, const QString& text) {
        const int room = label->contentsRect().width();
        const QString shown = QFontMetrics(label->font()).elidedText(text, Qt::ElideRight, room);
        label->setText(shown);
        label->setToolTip(shown == text ? QString() : text);
    };
    fit(m_name, m_room);
    fit(m_title, m_titleText);
    fit(m_state, m_stateText);
    fit(m_message, m_messageText);
    fit(m_next, m_nextText);
}

void RoomTile::resizeEvent(QResizeEvent*)
{
    layOut();
}

// The tile's ground, and its frame: blue and thick while it is chosen.
void RoomTile::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_background);
    // A chosen tile 240 high gets a frame of 6, and one 120 high or less gets 3.
    const int thickness = isChosen() ? qMax(3, height() / 40) : 1;
    const QColor border = isChosen() ? chosenBorder : plainBorder;
    painter.fillRect(QRect(0, 0, width(), thickness), border);
    painter.fillRect(QRect(0, height() - thickness, width(), thickness), border);
    painter.fillRect(QRect(0, 0, thickness, height()), border);
    painter.fillRect(QRect(width() - thickness, 0, thickness, height()), border);
}

// A click anywhere on the tile chooses the room, or lets it go.
void RoomTile::mousePressEvent(QMouseEvent* event)
{
    // Other buttons do nothing. The toggled signal does the rest.
    if (event->button() == Qt::LeftButton)
        m_chooser->toggle();
}

// ---------------------------------------------------------------------------

TileGrid::TileGrid(QWidget* parent) : QWidget(parent)
{
    setObjectName(u"OverviewTiles"_s);
    setAccessibleName(u"会場"_s);
}

// Tiles are placed in the grid's own coordinates and raised among their siblings, so they should
// be its children. One left out of the list is neither hidden nor deleted here. Until arrange has
// been given an area, the stored size is empty and nothing is placed.
void TileGrid::setTiles(const QList<RoomTile*>& tiles)
{
    m_tiles = tiles;
    // In that order in the tree too, which is the order a screen reader reads them in.
    for (RoomTile* tile : std::as_const(m_tiles))
        tile->raise();
    arrange(m_area);
}

void TileGrid::arrange(QSize area)
{
    m_area = area;
    const int count = int(m_tiles.size());
    if (count == 0 || area.isEmpty()) {
        setMinimumHeight(0);
        return;
    }
    const int w = area.width();
    const int h = area.height();
    int best = -1;
    int bestSize = -1;
    int bestCells = 0;
    QSize tile;
    for (int columns = 1; columns <= qMin(count, 64); ++columns) {
        // Rounded up: 7 tiles in 3 columns need 3 rows. An area of 1000 by 600 then gives tiles of
        // 325 by 192, after 4 gaps of 6 each way. Sizes that come out negative fall to the check
        // below.
        const int rows = (count + columns - 1) / columns;
        const QSize each((w - gap * (columns + 1)) / columns, (h - gap * (rows + 1)) / rows);
        if (each.width() < smallestWidth || each.height() < smallestHeight)
            continue;
        // One tile answers for all, since they all get the same size.
        const int size = m_tiles.first()->digitSizeFor(each);
        // At equal digits the grid with fewer cells wins, so 4 tiles prefer 2 by 2 to 3 by 2 with
        // its two holes. If the cells are equal too, the fewer columns stay.
        if (size > bestSize || (size == bestSize && columns * rows < bestCells)) {
            best = columns;
            bestSize = size;
            bestCells = columns * rows;
            tile = each;
        }
    }
    if (best > 0) {
        // Takes back the height an earlier, scrolling arrangement may have demanded.
        setMinimumHeight(0);
    } else {
        // Too many to fit at a readable size: as many of the smallest
        // across as there is room for, and the grid scrolls.
        best = qMax(1, (w - gap) / (smallestWidth + gap));
        const int rows = (count + best - 1) / best;
        tile = QSize(qMax(smallestWidth, (w - gap * (best + 1)) / best), smallestHeight);
        setMinimumHeight(gap + rows * (tile.height() + gap));
    }
    m_columns = best;
    for (int i = 0; i < count; ++i) {
        const int column = i % best;
        const int row = i / best;
        m_tiles[i]->setGeometry(gap + column * (tile.width() + gap), gap + row * (tile.height() + gap), tile.width(),
                                tile.height());
        // A child added to a parent already on screen stays hidden until it is shown.
        m_tiles[i]->show();
    }
}

} // namespace overview
