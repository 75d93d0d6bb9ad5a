#pragma once

class QWidget;

// Which edges of its parent a control keeps its distance to when the parent
// changes size; nothing of the window keeps to the right edge. Anchored to the
// top and the bottom, the control stretches.
enum TAnchor { akLeft = 1, akTop = 2, akBottom = 8 };
using TAnchors = int;

// Takes the distances from the control's and its parent's present geometry,
// so it is called once both have their design size.
void setAnchors(QWidget* control, TAnchors anchors);
