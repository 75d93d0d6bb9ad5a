/*
 * Keeps each control's tab index in a dynamic property and turns plain arrow presses into focus
 * moves through one shared event filter. The filter passes the key to moveFocusByArrowKey, which
 * rebuilds the order from the parent's direct children at each press, so a changed index counts
 * from the next key on.
 */
#include "focus.h"

#include "spinbutton.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QVariant>
#include <QWidget>
#include <algorithm>
#include <vector>

namespace {
const char* const tabOrderProperty = "designTabOrder";
bool moveFocusByArrowKey(QWidget* from, QKeyEvent* event);

// One filter for every control that takes part: it sees the arrow keys
// before the control does, as Qt's buttons would otherwise move the focus
// by their own rules.
class ArrowKeyFocus : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* control = static_cast<QWidget*>(watched);
        return event->type() == QEvent::KeyPress && control->hasFocus()
               && moveFocusByArrowKey(control, static_cast<QKeyEvent*>(event));
    }
};
} // namespace

void setTabOrderIndex(QWidget* control, int index)
{
    control->setProperty(tabOrderProperty, index);
    // Created on the first call and owned by the application object. Giving a control a second
    // index does not double the filter: Qt moves an installed one to the front.
    static ArrowKeyFocus* const arrowKeys = new ArrowKeyFocus(QCoreApplication::instance());
    if (!qobject_cast<TSpinButton*>(control))
        control->installEventFilter(arrowKeys);
}


namespace {

int tabOrderIndex(const QWidget* control) // -1 when it has none
{
    const QVariant value = control->property(tabOrderProperty);
    return value.isValid() ? value.toInt() : -1;
}

// Returns whether the key was such a move.
bool moveFocusByArrowKey(QWidget* from, QKeyEvent* event)
{
    // Arrows on the number pad carry KeypadModifier and still count; with Shift, Ctrl or Alt the
    // key goes on to the control.
    if (event->modifiers() & ~Qt::KeypadModifier)
        return false;
    bool forward;
    switch (event->key()) {
    case Qt::Key_Right:
    case Qt::Key_Down:
        forward = true;
        break;
    case Qt::Key_Left:
    case Qt::Key_Up:
        forward = false;
        break;
    default:
        return false;
    }
    QWidget* container = from->parentWidget();
    // True even without a move: the key is consumed, so a button's own arrow handling stays out.
    if (!container)
        return true;
    std::vector<QWidget*> order;
    for (QWidget* sibling : container->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (tabOrderIndex(sibling) >= 0)
            order.push_back(sibling);
    }
    std::stable_sort(order.begin(), order.end(), [](const QWidget* a, const QWidget* b) {
        return tabOrderIndex(a) < tabOrderIndex(b);
    });
    const auto here = std::find(order.begin(), order.end(), from);
    if (here == order.end())
        return true;
    const std::ptrdiff_t count = std::ptrdiff_t(order.size());
    std::ptrdiff_t index = here - order.begin();
    for (std::ptrdiff_t step = 1; step < count; ++step) {
        // Adding count - 1 steps back without going negative: of 4 controls, index 0 goes to (0 +
        // 3) % 4 = 3. The loop tries each other control once, so it ends even if none can take the
        // focus.
        index = (index + (forward ? 1 : count - 1)) % count;
        QWidget* candidate = order[std::size_t(index)];
        if (candidate->isVisible() && candidate->isEnabled()) {
            candidate->setFocus(Qt::OtherFocusReason);
            break;
        }
    }
    return true;
}

} // namespace
