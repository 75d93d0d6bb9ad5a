#include "progressbar.h"

#include "focus.h"

#include <QKeyEvent>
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
    setValue(qBound(minimum(), position, maximum()));
}

void TProgressBar::keyPressEvent(QKeyEvent* event)
{
    if (!moveFocusByArrowKey(this, event))
        QProgressBar::keyPressEvent(event);
}
