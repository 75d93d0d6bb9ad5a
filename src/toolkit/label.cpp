#include "label.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

TLabel::TLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    m_shaped.setTextFormat(Qt::PlainText);
    setAttribute(Qt::WA_TranslucentBackground);
}

void TLabel::setCaption(const String& caption)
{
    if (caption == text())
        return;
    setText(caption);
    fitToText();
}

void TLabel::setFontColor(TColor color)
{
    if (color == m_fontColor)
        return;
    m_fontColor = color;
    update();
}

void TLabel::place(int left, int top, int width, int height, bool rightJustified)
{
    m_rightJustified = rightJustified;
    m_fitting = true;
    setGeometry(left, top, width, height);
    m_fitting = false;
    m_anchorX = rightJustified ? left + width : left;
    fitToText();
}

// The box is as wide as the text and as high as the font's character height.
// The text is shaped once here, for its width and for every paint after:
// shaping is what a clock label's tick costs most.
void TLabel::fitToText()
{
    m_shaped.setText(text());
    m_shaped.prepare(QTransform(), font());
    const int width = int(std::ceil(m_shaped.size().width()));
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
    const QColor color = isEnabled() ? m_fontColor.resolved(palette())
                                     : palette().color(QPalette::Disabled, QPalette::WindowText);
    painter.setPen(color);
    painter.setFont(font());
    if (m_shaped.text() != text()) { // set past setCaption, as QLabel::setText
        m_shaped.setText(text());
        m_shaped.prepare(QTransform(), font());
    }
    painter.drawStaticText(QPointF(0, baseline - metrics.ascent()), m_shaped);
}
