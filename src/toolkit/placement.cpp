/*
 * Chooses the side with more room, fits the box to it, then bounds its top.
 */
#include "placement.h"

#include <QtGlobal>

QRect besideWindow(const QRect& window, const QRect& available, QSize size, int smallestWidth)
{
    constexpr int gap = 16;
    QRect box(QPoint(), size);
    const int roomRight = available.right() - window.right() - gap;
    const int roomLeft = window.left() - available.left() - gap;
    const int room = qMax(roomRight, roomLeft);
    // For example, a room of 904 turns 1000 x 500 into 904 x 452.
    if (box.width() > room && room >= smallestWidth)
        box.setSize(QSize(room, box.height() * room / box.width()));
    // Equal rooms go right; QRect's right() is the last pixel inside, hence the + 1.
    const int x = roomRight >= roomLeft
                      ? available.right() + 1 - qMax(0, roomRight - box.width()) / 2 - box.width()
                      : available.left() + qMax(0, roomLeft - box.width()) / 2;
    const int y = qBound(available.top(), window.top(), available.bottom() + 1 - box.height());
    box.moveTopLeft(QPoint(x, y));
    return box;
}
