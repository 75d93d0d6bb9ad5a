/*
 * Supplies Qt's accessibility layer with interfaces for the toolkit's widgets through a factory
 * that is registered once. Qt hands the factory an object, and the factory picks a role by the
 * object's type; a label alone gets a class of its own, because it also answers text queries. That
 * class keeps no copy of the label's state: caption, font, colour and position are read from the
 * widget at each query.
 */
#include "accessibility.h"

#include "form.h"
#include "label.h"
#include "panel.h"
#include "spinbutton.h"

#include <QAccessibleWidget>
#include <QFontMetrics>

namespace {

// A label read as text: its caption, character by character, with the colour
// it is drawn in as the fg-color attribute (the digits change colour at the
// bells and at the end of the talk).
class LabelAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit LabelAccessible(TLabel* label) : QAccessibleWidget(label, QAccessible::StaticText) {}

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast matters: the text interface is a second base at its own address, and the void*
        // result can't be adjusted by the caller.
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override
    {
        // The caption stands in as the name only while no explicit accessible name is set.
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return label()->Caption();
        return QAccessibleWidget::text(t);
    }

    // Text interface, read only.
    QString text(int startOffset, int endOffset) const override
    {
        // endOffset is exclusive: for "12:34", offsets 3 and 5 become mid(3, 2), which gives "34".
        return label()->Caption().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(label()->Caption().size()); }
    QString attributes(int offset, int* startOffset, int* endOffset) const override
    {
        *startOffset = 0;
        *endOffset = characterCount();
        // The position just after the last character is accepted here, though characterRect
        // refuses it. The range is filled in first, so it is set even for a refused offset.
        if (offset < 0 || offset > characterCount())
            return {};
        const QColor color = label()->drawnColor();
        return QStringLiteral("color:rgb(%1,%2,%3);")
            .arg(color.red())
            .arg(color.green())
            .arg(color.blue());
    }
    QRect characterRect(int offset) const override
    {
        const QString caption = label()->Caption();
        if (offset < 0 || offset >= caption.size())
            return {};
        const QFontMetrics metrics(label()->font());
        // The left edge is the width of the text before the character: offset 2 in "12:34" starts
        // where "12" ends.
        const int left = metrics.horizontalAdvance(caption.left(offset));
        const QRect local(left, 0, metrics.horizontalAdvance(caption.at(offset)), label()->height());
        return QRect(label()->mapToGlobal(local.topLeft()), local.size());
    }
    int offsetAtPoint(const QPoint& point) const override
    {
        const QPoint local = label()->mapFromGlobal(point);
        const QString caption = label()->Caption();
        const QFontMetrics metrics(label()->font());
        // Finds the first character whose right edge lies beyond the point. With characters 10
        // pixels wide, x = 25 passes 10 and 20 and stops at 30, index 2; past the last character
        // it is -1.
        for (int i = 0; i < caption.size(); ++i)
            if (local.x() < metrics.horizontalAdvance(caption.left(i + 1)))
                return i;
        return -1;
    }
    void selection(int, int* startOffset, int* endOffset) const override
    {
        *startOffset = *endOffset = 0;
    }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    void scrollToSubstring(int, int) override {}

private:
    TLabel* label() const { return static_cast<TLabel*>(widget()); }
};

QAccessibleInterface* toolkitAccessible(const QString&, QObject* object)
{
    // Must come before the static_cast below, which is valid only for widgets. A null result
    // leaves the object to Qt's other factories and its defaults.
    if (!object || !object->isWidgetType())
        return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (auto* label = qobject_cast<TLabel*>(object))
        return new LabelAccessible(label);
    if (qobject_cast<TSpinButton*>(object))
        return new QAccessibleWidget(widget, QAccessible::SpinBox);
    if (qobject_cast<TPanel*>(object))
        return new QAccessibleWidget(widget, QAccessible::Grouping);
    // The main window reads as a window (a frame to AT-SPI), the about box as a dialog.
    if (qobject_cast<TForm*>(object) && widget->isWindow())
        return new QAccessibleWidget(widget, QAccessible::Window);
    if (qobject_cast<TDialog*>(object))
        return new QAccessibleWidget(widget, QAccessible::Dialog);
    return nullptr;
}

} // namespace

void installToolkitAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(toolkitAccessible);
        return true;
    }();
    Q_UNUSED(installed);
}
