#pragma once
#include "types.h"

#include <QPushButton>

// A push button: a click, or Enter or Space while it has the focus, fires
// OnClick. In a dialog, a default button (setDefault) is also pressed by an
// Enter that no other control takes.
class TButton : public QPushButton {
    Q_OBJECT
public:
    explicit TButton(QWidget* parent);

    void setCaption(const String& caption);

    TNotifyEvent OnClick;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
