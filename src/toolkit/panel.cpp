#include "panel.h"

#include "focus.h"

#include <QKeyEvent>
#include <QPainter>

TPanel::TPanel(QWidget* parent) : QFrame(parent)
{
    setFrameStyle(QFrame::NoFrame);
    setContentsMargins(0, 0, 0, 0);
}

void TPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect r = rect();
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawLine(r.topLeft(), r.topRight());
    painter.drawLine(r.topLeft(), r.bottomLeft());
    painter.setPen(palette().color(QPalette::Light));
    painter.drawLine(r.bottomLeft(), r.bottomRight());
    painter.drawLine(r.topRight(), r.bottomRight());
}

void TPanel::keyPressEvent(QKeyEvent* event)
{
    if (!moveFocusByArrowKey(this, event))
        QFrame::keyPressEvent(event);
}
