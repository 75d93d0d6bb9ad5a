#pragma once
#include "types.h"

#include <QWidget>

class QAbstractButton;

// Two arrow halves, up above down. A press and release on a half fires its
// event at the release; held, the half fires again 400 ms after the press and
// then every 100 ms while the pointer stays on it. A click leaves the keyboard
// focus where it was; a disabled spin button keeps its look and answers nothing.
class TSpinButton : public QWidget {
    Q_OBJECT
public:
    explicit TSpinButton(QWidget* parent);

    TNotifyEvent OnUpClick;
    TNotifyEvent OnDownClick;

    static constexpr int repeatDelayMs = 400;
    static constexpr int repeatIntervalMs = 100;

    QAbstractButton* upHalf() const { return m_up; }
    QAbstractButton* downHalf() const { return m_down; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void fire(const TNotifyEvent& event);

    QAbstractButton* m_up;
    QAbstractButton* m_down;
};
