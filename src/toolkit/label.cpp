#include "label.h"

#include <QAccessible>
#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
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

// The caption laid out in the label's font and narrowing, once per caption,
// for its width and for every paint after.
const QStaticText& TLabel::shaped()
{
    const QTransform narrowing = QTransform::fromScale(m_condensation, 1);
    if (m_shaped.text() != text() || m_shapedNarrowing != narrowing || m_shapedFont != font()) {
        m_shapedNarrowing = narrowing;
        m_shapedFont = font();
        m_shaped.setTextFormat(Qt::PlainText);
        m_shaped.setText(text());
        m_shaped.prepare(narrowing, m_shapedFont);
    }
    return m_shaped;
}

qreal TLabel::naturalWidth()
{
    return shaped().size().width();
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
    painter.drawStaticText(QPointF(0, baseline - metrics.ascent()), shaped());
}
