#include "progressbar.h"

#include <QStyle>
#include <QStyleFactory>

TProgressBar::TProgressBar(QWidget* parent) : QProgressBar(parent)
{
    setRange(0, 100);
    setValue(100);
    setOrientation(Qt::Horizontal);
    setTextVisible(false);
    // The Windows style draws the bar in blocks; it is owned by the bar.
    if (QStyle* blocks = QStyleFactory::create(QStringLiteral("Windows"))) {
        blocks->setParent(this);
        setStyle(blocks);
    }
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
    setValue(bounded);
    setUpdatesEnabled(true); // schedules the repaint
}
