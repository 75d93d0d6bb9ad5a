#include "progressbar.h"

#include "focus.h"

#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionFocusRect>

TProgressBar::TProgressBar(QWidget* parent) : QProgressBar(parent)
{
    setRange(0, 100);
    setValue(100);
    setOrientation(Qt::Horizontal);
    setTextVisible(false);
    setFocusPolicy(Qt::NoFocus);
    // The Windows style draws the bar in blocks; it is owned by the bar.
    if (QStyle* blocks = QStyleFactory::create(QStringLiteral("Windows"))) {
        blocks->setParent(this);
        setStyle(blocks);
    }
}

void TProgressBar::setPosition(int position)
{
    // setValue also tells screen readers the new value.
    setValue(qBound(minimum(), position, maximum()));
}

void TProgressBar::paintEvent(QPaintEvent* event)
{
    QProgressBar::paintEvent(event);
    if (!hasFocus())
        return;
    QPainter painter(this);
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    focus.rect = rect().adjusted(1, 1, -1, -1);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
}

void TProgressBar::keyPressEvent(QKeyEvent* event)
{
    if (moveFocusByArrowKey(this, event))
        return;
    QProgressBar::keyPressEvent(event);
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
