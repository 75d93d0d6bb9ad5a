#pragma once

class QWidget;

// Which edges of its parent a control keeps its distance to when the parent
// changes size. Anchored to both of a pair of edges, the control stretches.
enum TAnchor { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
using TAnchors = int;

// Takes the distances from the control's and its parent's present geometry,
// so it is called once both have their design size.
void setAnchors(QWidget* control, TAnchors anchors);
