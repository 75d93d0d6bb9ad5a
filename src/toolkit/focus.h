#pragma once

class QKeyEvent;
class QWidget;

// Tab order among the controls of one container, as the design gives it.
void setTabOrderIndex(QWidget* control, int index);
int tabOrderIndex(const QWidget* control); // -1 when it has none

// Arrow keys move the focus to the next (Right, Down) or previous (Left, Up)
// visible and enabled control of the same container in tab order, whether it
// is a tab stop or not. Returns whether the key was such a move.
bool moveFocusByArrowKey(QWidget* from, QKeyEvent* event);
