/*
 * Paints a panel's bevels and focus rectangle directly from the palette. setBevels and the focus
 * handlers only schedule a repaint; paintEvent then reads the stored bevels and the focus state,
 * working from the edge inwards.
 */
#include "panel.h"

#include "accessibility.h"
#include <QPainter>
#include <QStyleOptionFocusRect>

namespace {

void drawBevel(QPainter& painter, const QRect& r, TPanel::Bevel bevel, const QPalette& palette)
{
    if (bevel == TPanel::bvNone)
        return;
    const QColor shadow = palette.color(QPalette::Dark);
    const QColor highlight = palette.color(QPalette::Light);
    painter.setPen(bevel == TPanel::bvLowered ? shadow : highlight);
    painter.drawLine(r.topLeft(), r.topRight());
    painter.drawLine(r.topLeft(), r.bottomLeft());
    // Drawn second, these lines also take the top right and bottom left corner pixels they share
    // with the first pair.
    painter.setPen(bevel == TPanel::bvLowered ? highlight : shadow);
    painter.drawLine(r.bottomLeft(), r.bottomRight());
    painter.drawLine(r.topRight(), r.bottomRight());
}

} // namespace

TPanel::TPanel(QWidget* parent) : QFrame(parent)
{
    setFrameStyle(QFrame::NoFrame);
    setContentsMargins(0, 0, 0, 0);
    // Not a tab stop; the arrow keys may still bring the focus here.
    setFocusPolicy(Qt::NoFocus);
    installToolkitAccessibility();
}

void TPanel::setBevels(Bevel outer, Bevel inner)
{
    m_outer = outer;
    m_inner = inner;
    update();
}

void TPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QRect r = rect();
    drawBevel(painter, r, m_outer, palette());
    // Without an outer bevel the inner one moves out to the panel's edge.
    if (m_outer != bvNone)
        r.adjust(1, 1, -1, -1);
    drawBevel(painter, r, m_inner, palette());
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        // Bevels cover at most pixels 0 and 1 from the edge, so an inset of 3 leaves pixel 2 clear
        // between them and the focus rectangle.
        focus.rect = rect().adjusted(3, 3, -3, -3);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}

void TPanel::focusInEvent(QFocusEvent* event)
{
    QFrame::focusInEvent(event);
    update();
}

void TPanel::focusOutEvent(QFocusEvent* event)
{
    QFrame::focusOutEvent(event);
    update();
}
