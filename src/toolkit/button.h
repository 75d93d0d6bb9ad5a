#pragma once
#include "types.h"

#include <QPushButton>

// A push button: a click, or Enter or Space while it has the focus, fires OnClick.
class TButton : public QPushButton {
    Q_OBJECT
public:
    explicit TButton(QWidget* parent);

    void setCaption(const String& caption);

    TNotifyEvent OnClick;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
