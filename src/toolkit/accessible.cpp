/*
 * Chooses accessible roles by class name: Qt asks the factory for an object's own class and then
 * for its base classes in turn, so a subclass of a named control is matched through its base.
 */
#include "accessible.h"

#include "form.h"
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
    // A form reads as a window (a frame to AT-SPI), a dialog-bordered one as a dialog.
    if (className == QLatin1String("TForm"))
        return new QAccessibleWidget(widget, widget->windowType() == Qt::Dialog ? QAccessible::Dialog
                                                                                : QAccessible::Window);
    // Null passes on this name only; Qt goes on to other factories and the next base class.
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
