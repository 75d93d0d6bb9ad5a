#include "label.h"

#include <QAccessible>
#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>

TLabel::TLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setAttribute(Qt::WA_TranslucentBackground);
}

void TLabel::setCaption(const String& caption)
{
    if (caption == text())
        return;
    const String previous = text();
    setText(caption);
    fitToText();
    // The label is read as text too, not only by its name.
    if (QAccessible::isActive()) {
        QAccessibleTextUpdateEvent changed(this, 0, previous, caption);
        QAccessible::updateAccessibility(&changed);
    }
}

void TLabel::setFontColor(TColor color)
{
    if (color == m_fontColor)
        return;
    m_fontColor = color;
    update();
    // Screen readers read the colour as a text attribute.
    if (QAccessible::isActive()) {
        QAccessibleEvent changed(this, QAccessible::TextAttributeChanged);
        QAccessible::updateAccessibility(&changed);
    }
}

QColor TLabel::drawnColor() const
{
    return isEnabled() ? m_fontColor.resolved(palette())
                       : palette().color(QPalette::Disabled, QPalette::WindowText);
}

void TLabel::place(int left, int top, int width, int height, bool rightJustified)
{
    m_rightJustified = rightJustified;
    m_placed = true;
    m_fitting = true;
    setGeometry(left, top, width, height);
    m_fitting = false;
    m_anchorX = rightJustified ? left + width : left;
    condenseToFit(width);
    fitToText();
}

// The design boxes were measured with the design font, whose digits are half
// a character wide. A stand-in font with wider glyphs is condensed just enough
// for the design caption to fit its box again, so that the large digits do not
// run into their 分 and 秒. The text is narrowed as it is drawn rather than
// by a condensed font, which would be one more font to match and load.
void TLabel::condenseToFit(int designWidth)
{
    m_condensation = 1;
    const qreal natural = naturalWidth();
    // Within a pixel it fits.
    if (natural > designWidth + 1)
        m_condensation = qMax(0.5, designWidth / natural);
}

// The caption laid out in the label's font and narrowing, for its width and
// for every paint after. A caption of digits alone is set from its digits,
// each laid out once: the clock's captions change every second, and shaping
// them anew is most of what a tick costs. Any other caption is laid out
// once per caption.
template <typename Visit>
void TLabel::forEachPiece(Visit visit)
{
    const QTransform narrowing = QTransform::fromScale(m_condensation, 1);
    if (m_shapedNarrowing != narrowing || m_shapedFont != font()) {
        m_shapedNarrowing = narrowing;
        m_shapedFont = font();
        m_shaped = QStaticText();
        for (QStaticText& digit : m_digits)
            digit = QStaticText();
    }
    const auto layOut = [this](QStaticText& piece, const String& text) {
        piece.setTextFormat(Qt::PlainText);
        piece.setText(text);
        piece.prepare(m_shapedNarrowing, m_shapedFont);
    };
    const String caption = text();
    const bool digitsAlone = !caption.isEmpty()
                             && std::all_of(caption.begin(), caption.end(),
                                            [](QChar c) { return c >= u'0' && c <= u'9'; });
    if (!digitsAlone) {
        if (m_shaped.text() != caption)
            layOut(m_shaped, caption);
        visit(m_shaped, 0.0);
        return;
    }
    qreal x = 0;
    for (QChar c : caption) {
        QStaticText& digit = m_digits[c.unicode() - u'0'];
        if (digit.text().isEmpty()) // each slot only ever holds its own digit
            layOut(digit, String(c));
        visit(digit, x);
        x += digit.size().width();
    }
}

qreal TLabel::naturalWidth()
{
    qreal width = 0;
    forEachPiece([&width](const QStaticText& piece, qreal x) { width = x + piece.size().width(); });
    return width;
}

// The box is as wide as the text and as high as the font's character height.
// Until it is placed a label has no box to fit, and the font and caption it
// is given on the way would each shape the text for nothing.
void TLabel::fitToText()
{
    if (!m_placed)
        return;
    const int width = int(std::ceil(naturalWidth() * m_condensation));
    const int pixelSize = font().pixelSize();
    const int height = pixelSize > 0 ? pixelSize : int(std::ceil(QFontMetricsF(font()).height()));
    const int left = m_rightJustified ? m_anchorX - width : m_anchorX;
    m_fitting = true;
    setGeometry(left, y(), width, height);
    m_fitting = false;
}

void TLabel::moveEvent(QMoveEvent* event)
{
    QLabel::moveEvent(event);
    // A move from outside (the panel's anchors) shifts the anchor with it.
    if (!m_fitting)
        m_anchorX = m_rightJustified ? x() + width() : x();
}

void TLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        fitToText();
}

void TLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QFontMetricsF metrics(font());
    // Centre the font's line box on the character box, so that fonts with
    // tall ascents still show their digits whole.
    const qreal lineHeight = metrics.ascent() + metrics.descent();
    const qreal baseline = (height() - lineHeight) / 2 + metrics.ascent();
    painter.setPen(drawnColor());
    painter.setFont(font());
    painter.scale(m_condensation, 1);
    // This also lays out a text set past setCaption, as by QLabel::setText.
    const qreal top = baseline - metrics.ascent();
    forEachPiece([&painter, top](const QStaticText& piece, qreal x) { painter.drawStaticText(QPointF(x, top), piece); });
}
