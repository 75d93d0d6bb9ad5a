#include "button.h"

#include "focus.h"
#include "form.h"

#include <QKeyEvent>

TButton::TButton(QWidget* parent) : QPushButton(parent)
{
    setAutoDefault(false);
    connect(this, &QPushButton::clicked, this, [this] {
        if (OnClick)
            OnClick();
        if (m_modalResult != 0)
            if (auto* form = qobject_cast<TForm*>(window()))
                form->setModalResult(m_modalResult);
    });
}

void TButton::setCaption(const String& caption)
{
    setText(caption);
    setAccessibleName(caption);
}

void TButton::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
            click();
            return;
        }
        break;
    default:
        if (moveFocusByArrowKey(this, event))
            return;
    }
    QPushButton::keyPressEvent(event);
}
