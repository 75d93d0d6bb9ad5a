#include "stage.h"

#include "Unit1.h"
#include "language/language.h"
#include "remote/remote.h"

#include <QCloseEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QWindow>
#include <cmath>
#include <string_view>

using namespace Qt::StringLiterals;

namespace {

// Black behind white, green, yellow and red: the main window's own colours,
// with its text colour (clWindowText) read as white through the palette.
QPalette stagePalette()
{
    QPalette palette;
    const QColor background(0, 0, 0);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Window, background);
        palette.setColor(group, QPalette::Base, background);
        palette.setColor(group, QPalette::WindowText, Qt::white);
        palette.setColor(group, QPalette::Text, Qt::white);
        palette.setColor(group, QPalette::Highlight, QColor(0x4a, 0x90, 0xd9));
        palette.setColor(group, QPalette::Dark, QColor(0x60, 0x60, 0x60));
        palette.setColor(group, QPalette::Light, QColor(0x90, 0x90, 0x90));
    }
    return palette;
}

constexpr char16_t digitChars[] = u"0123456789";

} // namespace

// A label of the speaker's display: a TLabel, so that screen readers read its
// caption and colour as they read the main window's, but drawn from pixmaps
// made once per size and colour. Large glyphs are outlines that Qt fills anew
// at every paint; a pixmap at device resolution is as sharp and costs a copy.
// In cells, every character has a cell of the same width, so that digits
// never shift as they change.
class StageLabel : public TLabel {
public:
    StageLabel(QWidget* parent, bool inCells, bool rightAligned)
        : TLabel(parent), m_inCells(inCells), m_rightAligned(rightAligned)
    {
        setAttribute(Qt::WA_TranslucentBackground, false);
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    // The cell width (in cells) and the baseline, in logical pixels.
    void setLine(qreal cell, qreal baseline)
    {
        m_cell = cell;
        m_baseline = baseline;
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        const QColor background = palette().color(QPalette::Window);
        painter.fillRect(event->rect(), background);
        refreshPieces(background);
        const String caption = Caption();
        if (m_inCells) {
            const qreal total = caption.size() * m_cell;
            qreal x = m_rightAligned ? width() - total : 0;
            for (QChar c : caption) {
                painter.drawPixmap(QPointF(x, 0), piece(String(c)));
                x += m_cell;
            }
            return;
        }
        const QPixmap& whole = piece(caption);
        const qreal w = whole.width() / whole.devicePixelRatio();
        painter.drawPixmap(QPointF(m_rightAligned ? width() - w : 0, 0), whole);
    }

private:
    // What the pixmaps were drawn for; any change draws them again.
    struct Look {
        QRgb color = 0, background = 0;
        QFont font;
        qreal ratio = 0, cell = 0, baseline = 0;
        int height = 0;
        bool operator==(const Look& o) const
        {
            return color == o.color && background == o.background && font == o.font && ratio == o.ratio
                   && cell == o.cell && baseline == o.baseline && height == o.height;
        }
    };

    void refreshPieces(const QColor& background)
    {
        const Look look{drawnColor().rgba(), background.rgba(), font(), devicePixelRatioF(), m_cell,
                        m_baseline, height()};
        if (look == m_look)
            return;
        m_look = look;
        m_pieces.clear();
    }

    const QPixmap& piece(const String& text)
    {
        auto found = m_pieces.find(text);
        if (found != m_pieces.end())
            return *found;
        const QFontMetricsF metrics(font());
        const qreal advance = metrics.horizontalAdvance(text);
        const qreal w = m_inCells ? m_cell : advance;
        const qreal ratio = m_look.ratio;
        QPixmap pixmap(qMax(1, int(std::ceil(w * ratio))), qMax(1, int(std::ceil(height() * ratio))));
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(QColor::fromRgba(m_look.background));
        QPainter painter(&pixmap);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        painter.setFont(font());
        painter.setPen(QColor::fromRgba(m_look.color));
        painter.drawText(QPointF(m_inCells ? (w - advance) / 2 : 0, m_baseline), text);
        painter.end();
        return *m_pieces.insert(text, pixmap);
    }

    bool m_inCells;
    bool m_rightAligned;
    qreal m_cell = 0;
    qreal m_baseline = 0;
    Look m_look;
    QHash<String, QPixmap> m_pieces;
};

// ---------------------------------------------------------------------------

StageMessage::StageMessage(QWidget* parent) : TLabel(parent)
{
    setAttribute(Qt::WA_TranslucentBackground, false);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    QTextOption option(Qt::AlignHCenter);
    // Between words where there are any, and anywhere in a word too long for a line.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_layout.setTextOption(option);
    m_flash.setInterval(flashPhaseMs);
    QObject::connect(&m_flash, &QTimer::timeout, this, [this] { stepFlash(); });
}

void StageMessage::setMessage(const QString& text, const language::Words& words)
{
    setAccessibleDescription(words.text(language::messageDescription));
    setAccessibleName(text.isEmpty() ? words.text(language::noMessage) : words.text(language::messageName).arg(text));
    if (text == Caption())
        return;
    setCaption(text);
    m_phase = 0;
    if (text.isEmpty())
        m_flash.stop();
    else
        m_flash.start();
    update();
}

void StageMessage::stepFlash()
{
    if (++m_phase >= flashPhases)
        m_flash.stop();
    update();
}

int StageMessage::fit(int width, int largest, int room)
{
    const auto layOut = [&](int size) {
        applyDesignFont(this, size);
        m_layout.setFont(font());
        m_layout.setText(Caption());
        m_layout.beginLayout();
        qreal y = 0;
        for (QTextLine line = m_layout.createLine(); line.isValid(); line = m_layout.createLine()) {
            line.setLineWidth(width);
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
        m_layout.endLayout();
        return y;
    };
    constexpr int smallest = 10;
    int size = qMax(smallest, largest);
    qreal height = layOut(size);
    while (height > room && size > smallest) {
        size = qMax(smallest, int(size * 0.92));
        height = layOut(size);
    }
    m_height = int(std::ceil(qMin<qreal>(height, room)));
    update();
    return m_height;
}

// White on a dark grey band, which sets it apart from the heading below it;
// black on white while it flashes.
void StageMessage::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QColor band(0x33, 0x33, 0x33);
    painter.fillRect(event->rect(), inverted() ? drawnColor() : band);
    painter.setPen(inverted() ? palette().color(QPalette::Window) : drawnColor());
    m_layout.draw(&painter, QPointF(0, (height() - m_height) / 2.0));
}

// ---------------------------------------------------------------------------

StageWindow::StageWindow()
{
    setObjectName(u"StageWindow"_s);
    m_words = &language::Words::of(language::source);
    setCaption(m_words->text(language::stageWindowTitle));
    setPalette(stagePalette());
    setAttribute(Qt::WA_ShowWithoutActivating); // the keyboard stays with the main window
    applyDesignFont(this, 12);
    m_heading = new StageLabel(this, false, false);
    m_minutes = new StageLabel(this, true, true);
    m_minuteUnit = new StageLabel(this, false, false);
    m_seconds = new StageLabel(this, true, false);
    m_secondUnit = new StageLabel(this, false, false);
    m_heading->setObjectName(u"StageHeading"_s);
    m_minutes->setObjectName(u"StageMinutes"_s);
    m_minuteUnit->setObjectName(u"StageMinuteUnit"_s);
    m_seconds->setObjectName(u"StageSeconds"_s);
    m_secondUnit->setObjectName(u"StageSecondUnit"_s);
    m_progress = new TProgressBar(this);
    m_progress->setObjectName(u"StageProgress"_s);
    m_progress->setAccessibleName(m_words->text(language::progressName));
    m_progress->setAttribute(Qt::WA_TransparentForMouseEvents);
    OnDblClick = [this] { toggleFullScreen(); };
    resize(640, 360);
}

TLabel* StageWindow::titles() const { return m_titles; }
TLabel* StageWindow::recordProblem() const { return m_recordProblem; }
TLabel* StageWindow::heading() const { return m_heading; }
TLabel* StageWindow::minutes() const { return m_minutes; }
TLabel* StageWindow::minuteUnit() const { return m_minuteUnit; }
TLabel* StageWindow::seconds() const { return m_seconds; }
TLabel* StageWindow::secondUnit() const { return m_secondUnit; }

QRect StageWindow::digitLine() const
{
    return m_minutes->geometry() | m_secondUnit->geometry();
}

void StageWindow::mirror(const TForm1& form)
{
    // In the words of the talk's speaker: the window's own, and the main
    // window's heading and units as that speaker reads them.
    const desktop::SessionNotes notes = desktop::sessionNotes(form);
    const language::Words& words = language::Words::of(notes.language);
    const bool newWords = &words != m_words;
    if (newWords) {
        m_words = &words;
        setCaption(words.text(language::stageWindowTitle));
        m_progress->setAccessibleName(words.text(language::progressName));
    }
    const auto copy = [](StageLabel* to, const TLabel* from, const QString& caption) {
        to->setCaption(caption);
        to->setFontColor(from->fontColor());
    };
    const QString heading = words.heading(form.Label15->Caption());
    const bool newHeading = heading != m_heading->Caption();
    copy(m_heading, form.Label15, heading);
    copy(m_minutes, form.Label17, form.Label17->Caption());
    copy(m_seconds, form.Label18, form.Label18->Caption());
    const QString units[] = {form.Label19->Caption(), form.Label20->Caption()};
    const bool newUnits = units[0] != m_unitRoom[0] || units[1] != m_unitRoom[1]
                          || words.unit(units[0]) != m_minuteUnit->Caption()
                          || words.unit(units[1]) != m_secondUnit->Caption();
    m_unitRoom[0] = units[0];
    m_unitRoom[1] = units[1];
    copy(m_minuteUnit, form.Label19, words.unit(units[0]));
    copy(m_secondUnit, form.Label20, words.unit(units[1]));
    m_progress->setPosition(form.ProgressBar1->Position());
    const QString titles = words.titles(notes.title, notes.next);
    if (titles != m_titlesText || notes.recordShown != m_recordText) {
        const bool linesChanged = titles.isEmpty() != m_titlesText.isEmpty()
                                  || notes.recordShown.isEmpty() != m_recordText.isEmpty();
        m_titlesText = titles;
        m_recordText = notes.recordShown;
        // Made when there is first something to say: without a programme or
        // a record, the display is as it always was.
        const auto make = [this](StageLabel*& note, const QString& name, TColor color) {
            if (note)
                return;
            note = new StageLabel(this, false, false);
            note->setObjectName(name);
            note->setFontColor(color);
        };
        if (!m_titlesText.isEmpty())
            make(m_titles, u"StageTitles"_s, clWindowText);
        if (!m_recordText.isEmpty())
            make(m_recordProblem, u"StageRecordProblem"_s, clRed);
        if (linesChanged)
            layOut();
        showNote(m_titles, m_titlesText);
        showNote(m_recordProblem, m_recordText);
    }
    // A fixed message in the speaker's language; the chair's own as it is.
    const desktop::ClockHooks* hooks = desktop::ClockHooks::find(form);
    const QString message = words.message(hooks ? hooks->message() : QString());
    if (message != m_messageText || (newWords && m_message)) {
        const bool newText = message != m_messageText;
        m_messageText = message;
        // Made when the first one comes, as the notes are.
        if (!m_message && !message.isEmpty()) {
            m_message = new StageMessage(this);
            m_message->setObjectName(u"StageMessage"_s);
        }
        if (m_message)
            m_message->setMessage(message, words);
        if (newText)
            layOut();
    }
    // Two cells for the minutes whatever they hold below 100, so that the
    // digits keep their size; more only when a count needs them.
    const int cells = qMax(2, int(m_minutes->Caption().size()));
    if (cells != m_minuteCells || newUnits) {
        m_minuteCells = cells;
        layOut();
    } else if (newHeading) {
        fitHeading();
    }
}

// The heading along the top, the progress bar along the bottom, and between
// them the line of digits and units as large as both the width and the
// height allow, centred.
void StageWindow::layOut()
{
    const int w = width();
    const int h = height();
    const int margin = qMax(4, qRound(h * 0.03));

    // The notes, small, one line each above the heading; none without a
    // programme or a record.
    int headingTop = margin;
    for (StageLabel* note : {m_titles, m_recordProblem}) {
        if (!note)
            continue;
        const bool shown = !(note == m_titles ? m_titlesText : m_recordText).isEmpty();
        note->setVisible(shown);
        if (!shown)
            continue;
        applyDesignFont(note, qMax(10, qRound(h * 0.045)));
        const QFontMetricsF metrics(note->font());
        const int height = int(std::ceil(metrics.ascent() + metrics.descent()));
        note->setGeometry(margin, headingTop, w - 2 * margin, height);
        note->setLine(0, metrics.ascent());
        headingTop += height;
    }
    showNote(m_titles, m_titlesText);
    showNote(m_recordProblem, m_recordText);

    m_headingSize = qMax(12, qRound(h * 0.08));
    applyDesignFont(m_heading, m_headingSize);
    const QFontMetricsF headingMetrics(m_heading->font());
    const int headingHeight = int(std::ceil(headingMetrics.ascent() + headingMetrics.descent()));
    const int barHeight = qMax(6, qRound(h * 0.035));
    m_progress->setGeometry(margin, h - margin - barHeight, w - 2 * margin, barHeight);

    // The line at a character height of 100 px, then scaled to fit.
    const int areaWidth = w - 2 * margin;
    const auto measure = [this](int digitSize, qreal* cell, qreal* unit, qreal* gap, qreal* lineHeight) {
        QFont digits = font();
        digits.setPixelSize(digitSize);
        QFont units = font();
        units.setPixelSize(qMax(1, digitSize / 2));
        const QFontMetricsF dm(digits);
        const QFontMetricsF um(units);
        *cell = 0;
        for (char16_t c : std::u16string_view(digitChars))
            *cell = qMax(*cell, dm.horizontalAdvance(QChar(c)));
        // The room of the main window's own units, whatever the speaker's
        // language: longer words are made smaller to fit it (fitUnit).
        *unit = qMax(um.horizontalAdvance(m_unitRoom[0]), um.horizontalAdvance(m_unitRoom[1]));
        *gap = digitSize * 0.06;
        *lineHeight = qMax<qreal>(digitSize, dm.ascent() + dm.descent());
        return (m_minuteCells + 2) * *cell + 2 * *unit + 3 * *gap;
    };
    qreal cell, unit, gap, lineHeight;
    const qreal referenceWidth = measure(100, &cell, &unit, &gap, &lineHeight);
    const qreal referenceHeight = lineHeight;

    // The message, larger than the heading where it fits: in the height
    // that the digits, as wide as the window, leave over, and in at least
    // four tenths of the window, which a long one takes from the digits.
    if (m_message) {
        m_message->setVisible(!m_messageText.isEmpty());
        if (!m_messageText.isEmpty()) {
            const qreal digitsAtFullWidth = referenceHeight * areaWidth / referenceWidth;
            const int spare = int(h - headingTop - headingHeight - digitsAtFullWidth - barHeight - 3.5 * margin);
            const int height = m_message->fit(w - 2 * margin, qRound(h * 0.12), qMax(qRound(h * 0.4), spare));
            m_message->setGeometry(margin, headingTop, w - 2 * margin, height);
            headingTop += height + margin / 2;
        }
    }

    m_heading->setGeometry(margin, headingTop, w - 2 * margin, headingHeight);
    m_headingBaseline = headingMetrics.ascent();
    fitHeading();
    const int top = headingTop + headingHeight + margin;
    const int areaHeight = h - margin - barHeight - margin - top;
    m_digitSize = qMax(1, int(std::floor(100 * qMin(areaWidth / referenceWidth, areaHeight / referenceHeight))));
    const qreal lineWidth = measure(m_digitSize, &cell, &unit, &gap, &lineHeight);
    // Whole device pixels per cell, so every digit lands on the pixel grid.
    const qreal ratio = devicePixelRatioF();
    cell = std::ceil(cell * ratio) / ratio;

    applyDesignFont(m_minutes, m_digitSize);
    applyDesignFont(m_seconds, m_digitSize);
    fitUnit(m_minuteUnit, unit);
    fitUnit(m_secondUnit, unit);
    const QFontMetricsF digitMetrics(m_minutes->font());
    const int height = int(std::ceil(lineHeight));
    const qreal baseline = (height - (digitMetrics.ascent() + digitMetrics.descent())) / 2 + digitMetrics.ascent();
    const int y = top + (areaHeight - height) / 2;
    qreal x = (w - lineWidth) / 2;
    const auto put = [&](StageLabel* label, qreal width, qreal cellWidth) {
        label->setGeometry(int(std::round(x)), y, int(std::ceil(width)), height);
        label->setLine(cellWidth, baseline);
        x += width + gap;
    };
    put(m_minutes, m_minuteCells * cell, cell);
    put(m_minuteUnit, unit, 0);
    put(m_seconds, 2 * cell, cell);
    put(m_secondUnit, unit, 0);
}

// The heading in its box, at the size of the layout or smaller where a
// longer one (another language's, an upright screen's) would not fit its
// width; its box, and so the digits' room, stays as it is.
void StageWindow::fitHeading()
{
    if (m_headingSize <= 0)
        return; // not laid out yet
    applyDesignFont(m_heading, m_headingSize);
    const qreal room = m_heading->width();
    const qreal wide = QFontMetricsF(m_heading->font()).horizontalAdvance(m_heading->Caption());
    if (wide > room && wide > 0) {
        int size = qMax(1, int(m_headingSize * room / wide));
        applyDesignFont(m_heading, size);
        while (size > 1 && QFontMetricsF(m_heading->font()).horizontalAdvance(m_heading->Caption()) > room)
            applyDesignFont(m_heading, --size);
    }
    m_heading->setLine(0, m_headingBaseline);
}

// A unit at half the digits' size, or smaller where its word is wider than
// the room the layout keeps for the main window's own unit.
void StageWindow::fitUnit(StageLabel* label, qreal room)
{
    const int size = qMax(1, m_digitSize / 2);
    applyDesignFont(label, size);
    const qreal wide = QFontMetricsF(label->font()).horizontalAdvance(label->Caption());
    if (wide <= room || wide <= 0)
        return;
    int smaller = qMax(1, int(size * room / wide));
    applyDesignFont(label, smaller);
    while (smaller > 1 && QFontMetricsF(label->font()).horizontalAdvance(label->Caption()) > room)
        applyDesignFont(label, --smaller);
}

void StageWindow::showNote(StageLabel* label, const QString& text)
{
    if (!label)
        return;
    const QString shown = QFontMetricsF(label->font()).elidedText(text, Qt::ElideRight, label->width());
    if (label->Caption() != shown)
        label->setCaption(shown);
    label->setAccessibleName(text);
}

void StageWindow::resizeEvent(QResizeEvent* event)
{
    TForm::resizeEvent(event);
    layOut();
}

void StageWindow::toggleFullScreen()
{
    if (isFullScreen()) {
        showNormal();
        return;
    }
    // Wayland places a full-screen window on the screen it is given first.
    if (windowHandle() && screen())
        windowHandle()->setScreen(screen());
    showFullScreen();
}

void StageWindow::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if (key == Qt::Key_Escape || key == stageKey) {
        close();
        return;
    }
    if (key == Qt::Key_F11) {
        toggleFullScreen();
        return;
    }
    TForm::keyPressEvent(event);
}

void StageWindow::closeEvent(QCloseEvent* event)
{
    TForm::closeEvent(event);
    if (event->isAccepted())
        emit closed();
}

// ---------------------------------------------------------------------------

namespace {

// A screen by its name or, failing that, by its number from 1.
QScreen* screenNamed(const QList<QScreen*>& screens, const QString& wanted)
{
    for (QScreen* screen : screens)
        if (screen->name() == wanted)
            return screen;
    bool isNumber = false;
    const int number = wanted.toInt(&isNumber);
    if (isNumber && number >= 1 && number <= screens.size())
        return screens.at(number - 1);
    return nullptr;
}

} // namespace

Stage::Stage(TForm1* form) : QObject(form), m_form(form)
{
    setObjectName(u"Stage"_s);
    form->installEventFilter(this);
    connect(form, &TForm1::changed, this, [this] {
        if (isOpen())
            m_window->mirror(*m_form);
    });
    connect(qApp, &QGuiApplication::screenAdded, this, [this](QScreen*) { screensChanged(nullptr); });
    connect(qApp, &QGuiApplication::screenRemoved, this, [this](QScreen* screen) { screensChanged(screen); });
}

Stage::~Stage() = default;

bool Stage::isOpen() const
{
    return m_window && m_window->isVisible();
}

void Stage::open(const QString& screen)
{
    if (!screen.isEmpty()) {
        // A number names the screen that has it now; from then on its name counts.
        QScreen* numbered = screenNamed(QGuiApplication::screens(), screen);
        m_chosen = numbered ? numbered->name() : screen;
    }
    // The main window's screen is known late on some platforms (Wayland
    // tells it once the window is shown): it is followed.
    if (QWindow* main = m_form->windowHandle(); main && !m_followsMainWindow) {
        m_followsMainWindow = true;
        connect(main, &QWindow::screenChanged, this, [this] { screensChanged(nullptr); });
    }
    if (!m_window) {
        m_window = std::make_unique<StageWindow>();
        m_window->installEventFilter(this);
        connect(m_window.get(), &StageWindow::closed, this, [this] { m_placedOnce = false; });
    }
    m_window->mirror(*m_form);
    place();
}

void Stage::close()
{
    if (m_window)
        m_window->close();
}

void Stage::toggle()
{
    if (isOpen())
        close();
    else
        open();
}

bool Stage::eventFilter(QObject* watched, QEvent* event)
{
    // Quitting (the main window closed, not minimised) closes the display.
    if (watched == m_form && event->type() == QEvent::Hide && !m_form->isVisible() && !m_form->isMinimized())
        close();
    // A window manager answers a screen's going by moving its windows too,
    // and may do so after the display was placed, over the main window: for
    // a while after a change of screens, the display is placed again then.
    if (m_window && watched == m_window.get()
        && (event->type() == QEvent::Move || event->type() == QEvent::Resize) && !m_settling.hasExpired()
        && !m_window->isFullScreen() && m_window->geometry() != m_intended
        && m_window->frameGeometry().intersects(m_form->frameGeometry()))
        QTimer::singleShot(0, this, [this] {
            if (isOpen())
                place();
        });
    return QObject::eventFilter(watched, event);
}

void Stage::screensChanged(QScreen* leaving)
{
    m_settling.setRemainingTime(settlingMs);
    if (isOpen())
        place(leaving);
}

// A quarter of the screen: beside the main window on its screen, on the
// side with more room, made smaller to fit there if need be, down to half;
// on another screen, centred.
QRect Stage::beside(QScreen* screen, bool withMainWindow) const
{
    const QRect available = screen->availableGeometry();
    const QSize size = available.size() / 2;
    if (withMainWindow)
        return besideWindow(m_form->frameGeometry(), available, size, size.width() / 2);
    QRect box(QPoint(), size);
    box.moveCenter(available.center());
    return box;
}

void Stage::place(QScreen* leaving)
{
    QList<QScreen*> screens = QGuiApplication::screens();
    screens.removeAll(leaving);
    if (screens.isEmpty() || !m_window)
        return;
    QScreen* mainScreen = m_form->screen();
    if (!screens.contains(mainScreen))
        mainScreen = screens.contains(QGuiApplication::primaryScreen()) ? QGuiApplication::primaryScreen()
                                                                         : screens.first();
    QList<QScreen*> others = screens;
    others.removeAll(mainScreen);

    // The home: the screen chosen, or else the one chosen for it here, which
    // is chosen again once the main window has come onto it.
    QScreen* home = nullptr;
    if (!m_chosen.isEmpty()) {
        home = screenNamed(screens, m_chosen);
    } else if (!m_automatic.isEmpty()) {
        home = screenNamed(screens, m_automatic);
        if (home == mainScreen) {
            home = nullptr;
            m_automatic.clear();
        }
    }
    const bool homeless = m_chosen.isEmpty() && m_automatic.isEmpty();
    if (homeless && !others.isEmpty()) {
        home = others.first();
        m_automatic = home->name();
    }

    QScreen* target = mainScreen;
    bool fullScreen = false;
    if (home && home != mainScreen) {
        target = home;
        fullScreen = true;
    } else if (!home && !homeless && !others.isEmpty()) {
        target = others.first(); // the home is gone: a normal window, off the main window
    }

    StageWindow* window = m_window.get();
    const bool keyboardOnMainWindow = QGuiApplication::focusWindow() == m_form->windowHandle();
    if (m_placedOnce && window->isVisible() && window->screen() == target
        && window->isFullScreen() == fullScreen
        && (fullScreen || window->geometry() == m_intended))
        return;
    m_placedOnce = true;
    window->winId(); // the native window, to be given its screen before it shows
    // It is placed hidden: Wayland puts a window full screen on the output
    // it was shown on, which the compositor chose and Qt may not know yet,
    // and an X window manager keeps a full-screen window where it was.
    if (window->isVisible())
        window->hide();
    window->setWindowState(Qt::WindowNoState); // as showNormal() would, without showing it
    window->windowHandle()->setScreen(target);
    if (fullScreen) {
        // Laid out and drawn once, at the size it will have.
        window->setGeometry(target->geometry());
        window->showFullScreen();
    } else {
        m_intended = beside(target, target == mainScreen);
        window->setGeometry(m_intended);
        window->show();
    }
    // The speaker keeps the clock's keys; where a platform gives the new
    // window the focus all the same, it goes back.
    if (keyboardOnMainWindow)
        m_form->activateWindow();
}

Stage* installStage(TForm1* form, bool openAtStart, const QString& screen)
{
    auto* stage = new Stage(form);
    auto* key = new QShortcut(QKeySequence(stageKey), form);
    key->setContext(Qt::WindowShortcut);
    QObject::connect(key, &QShortcut::activated, stage, &Stage::toggle);
    desktop::ClockHooks::of(*form).openStage = [stage](const QString& screen) { stage->open(screen); };
    if (openAtStart)
        QTimer::singleShot(0, stage, [stage, screen] { stage->open(screen); });
    return stage;
}
