#pragma once
// Where a second window of the clock goes so that it leaves the main window
// free: the speaker's display and the browser view's window open beside it.
#include <QRect>
#include <QSize>

// The box of size beside window within available (its screen's available
// area): on the side with more room, centred in that room, its top level
// with window's as far as available allows. Where that room is narrower
// than size, the box is narrowed to it in proportion, down to smallestWidth;
// where even that does not fit, the box keeps its size against the screen's
// edge on that side, as far from window as it can be.
QRect besideWindow(const QRect& window, const QRect& available, QSize size, int smallestWidth);
