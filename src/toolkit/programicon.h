#pragma once
#include <QIcon>

// The program's icon in every size it is rendered in (the 32 x 32 pixmap and
// larger drawings), so that a title bar or dock at scale 1.5 or 2 picks a
// rendering of its own size instead of enlarging the small one.
QIcon programIcon();
