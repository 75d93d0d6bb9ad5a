#include "button.h"

#include <QKeyEvent>

TButton::TButton(QWidget* parent) : QPushButton(parent)
{
    setAutoDefault(false);
    connect(this, &QPushButton::clicked, this, [this] {
        if (OnClick)
            OnClick();
    });
}

void TButton::setCaption(const String& caption)
{
    setText(caption);
    setAccessibleName(caption);
}

void TButton::keyPressEvent(QKeyEvent* event)
{
    // Qt's button takes Enter only as a dialog's default, which would also
    // change its look; every button of the clock answers Enter.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
            click();
            return;
        }
        break;
    }
    QPushButton::keyPressEvent(event);
}
