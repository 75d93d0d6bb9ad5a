#include "progressbar.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

TProgressBar::TProgressBar(QWidget* parent) : QProgressBar(parent)
{
    setRange(0, 100);
    setValue(100);
    setOrientation(Qt::Horizontal);
    setTextVisible(false);
    setFocusPolicy(Qt::NoFocus);
}

void TProgressBar::setPosition(int position)
{
    const int bounded = qBound(minimum(), position, maximum());
    if (bounded == value())
        return;
    // QProgressBar repaints at once, in a frame of its own that costs a
    // second flush to the display and a wake-up; with updates held back the
    // bar joins the frame that the tick's new digits are drawn in.
    setUpdatesEnabled(false);
    setValue(bounded); // also tells screen readers the new value
    setUpdatesEnabled(true); // schedules the repaint
}

// A sunken one-pixel frame and, from the left, blocks in the highlight
// colour for the share set, the last one cut where the share ends.
void TProgressBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect r = rect();
    painter.fillRect(r, palette().color(QPalette::Window));
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawLine(r.topLeft(), r.topRight());
    painter.drawLine(r.topLeft(), r.bottomLeft());
    painter.setPen(palette().color(QPalette::Light));
    painter.drawLine(r.bottomLeft(), r.bottomRight());
    painter.drawLine(r.topRight(), r.bottomRight());

    const QRect inner = r.adjusted(2, 2, -2, -2);
    const int span = maximum() - minimum();
    if (inner.isEmpty() || span <= 0)
        return;
    const int filled = int(qint64(inner.width()) * (value() - minimum()) / span);
    const int block = qMax(2, inner.height() * 2 / 3);
    const int gap = 2;
    painter.setClipRect(QRect(inner.left(), inner.top(), filled, inner.height()));
    for (int x = inner.left(); x < inner.left() + filled; x += block + gap)
        painter.fillRect(QRect(x, inner.top(), block, inner.height()),
                         palette().color(QPalette::Highlight));
    painter.setClipping(false);

    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = r.adjusted(1, 1, -1, -1);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}

void TProgressBar::focusInEvent(QFocusEvent* event)
{
    QProgressBar::focusInEvent(event);
    update();
}

void TProgressBar::focusOutEvent(QFocusEvent* event)
{
    QProgressBar::focusOutEvent(event);
    update();
}
