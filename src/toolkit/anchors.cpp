#include "anchors.h"

#include <QEvent>
#include <QRect>
#include <QSize>
#include <QVariant>
#include <QWidget>

namespace {

const char* const anchorsProperty = "designAnchors";
const char* const gapsProperty = "designAnchorGaps"; // to the right and bottom edges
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
            const QVariant anchorsValue = child->property(anchorsProperty);
            if (!anchorsValue.isValid())
                continue;
            const TAnchors anchors = anchorsValue.toInt();
            const QSize gaps = child->property(gapsProperty).toSize();
            QRect r = child->geometry();
            if (anchors & akRight) {
                const int right = parent->width() - gaps.width();
                if (anchors & akLeft)
                    r.setRight(right - 1);
                else
                    r.moveRight(right - 1);
            }
            if (anchors & akBottom) {
                const int bottom = parent->height() - gaps.height();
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
    control->setProperty(gapsProperty, QSize(parent->width() - (r.x() + r.width()),
                                             parent->height() - (r.y() + r.height())));
    control->setProperty(anchorsProperty, anchors);
    if (!parent->property(keeperProperty).toBool()) {
        parent->installEventFilter(new AnchorKeeper(parent));
        parent->setProperty(keeperProperty, true);
    }
}
