#include "accessible.h"

#include "panel.h"
#include "spinbutton.h"

#include <QAccessibleWidget>

namespace {

QAccessibleInterface* accessibleFor(const QString& className, QObject* object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (className == QLatin1String("TSpinButton"))
        return new QAccessibleWidget(widget, QAccessible::SpinBox);
    if (className == QLatin1String("TPanel"))
        return new QAccessibleWidget(widget, QAccessible::Pane);
    return nullptr;
}

} // namespace

void installAccessibleRoles()
{
    static const bool installed = [] {
        QAccessible::installFactory(accessibleFor);
        return true;
    }();
    (void)installed;
}
