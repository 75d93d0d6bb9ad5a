#pragma once

class QWidget;

// Tab order among the controls of one container, as the design gives it.
// A control given one also moves the focus by the arrow keys: to the next
// (Right, Down) or previous (Left, Up) visible and enabled control of the
// same container in tab order, whether it is a tab stop or not. A spin
// button keeps the arrow keys for its own steps.
void setTabOrderIndex(QWidget* control, int index);
