/*
 * Keeps controls at their distance from the parent's bottom edge. setAnchors stores the anchors
 * and the gap as dynamic properties on the control and puts one event filter on the parent; at
 * each resize the filter reads them back from the direct children and moves or stretches those
 * anchored to the bottom.
 */
#include "anchors.h"

#include <QEvent>
#include <QRect>
#include <QVariant>
#include <QWidget>

namespace {

const char* const anchorsProperty = "designAnchors";
const char* const gapsProperty = "designAnchorGap"; // to the bottom edge
const char* const keeperProperty = "designAnchorKeeper";

// Re-places the anchored children of the parent it watches after each resize.
class AnchorKeeper : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize)
            follow(static_cast<QWidget*>(watched));
        return QObject::eventFilter(watched, event);
    }

private:
    static void follow(QWidget* parent)
    {
        for (QWidget* child : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            // Children never given to setAnchors have no such property and stay where they are.
            const QVariant anchorsValue = child->property(anchorsProperty);
            if (!anchorsValue.isValid())
                continue;
            const TAnchors anchors = anchorsValue.toInt();
            const int gap = child->property(gapsProperty).toInt();
            QRect r = child->geometry();
            if (anchors & akBottom) {
                // With a gap of 20 and a parent grown from 200 to 260, the bottom is 240. A
                // control at y 150, 30 high, moves to y 210, or with akTop as well stays at 150
                // and becomes 90 high. QRect's bottom is the last row inside, hence the - 1.
                const int bottom = parent->height() - gap;
                if (anchors & akTop)
                    r.setBottom(bottom - 1);
                else
                    r.moveBottom(bottom - 1);
            }
            if (r != child->geometry())
                child->setGeometry(r);
        }
    }
};

} // namespace

void setAnchors(QWidget* control, TAnchors anchors)
{
    QWidget* parent = control->parentWidget();
    if (!parent)
        return;
    const QRect r = control->geometry();
    control->setProperty(gapsProperty, parent->height() - (r.y() + r.height()));
    control->setProperty(anchorsProperty, anchors);
    // One keeper serves all children of the parent, which owns it; the flag stops later calls from
    // adding another.
    if (!parent->property(keeperProperty).toBool()) {
        parent->installEventFilter(new AnchorKeeper(parent));
        parent->setProperty(keeperProperty, true);
    }
}
