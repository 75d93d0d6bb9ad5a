#pragma once
#include "types.h"

#include <QPushButton>

// A push button: a click, or Enter or Space while it has the focus, fires
// OnClick. A default button (setDefault) is also pressed by an Enter that no
// other control of its window takes.
class TButton : public QPushButton {
    Q_OBJECT
public:
    explicit TButton(QWidget* parent);

    void setCaption(const String& caption);
    // A click also closes the button's window with this modal result, unless 0.
    int ModalResult() const { return m_modalResult; }
    void setModalResult(int result) { m_modalResult = result; }

    TNotifyEvent OnClick;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    int m_modalResult = 0;
};
