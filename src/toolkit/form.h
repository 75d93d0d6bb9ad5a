#pragma once
#include "types.h"

#include <QWidget>

class QEventLoop;

// A top-level window. Its OnDblClick answers a left double click on the
// window's own background only, never one on a control.
class TForm : public QWidget {
    Q_OBJECT
public:
    explicit TForm(QWidget* parent = nullptr);
    ~TForm() override;

    void setCaption(const String& caption) { setWindowTitle(caption); }
    // Sets the design font: the Japanese proportional gothic, with its
    // stand-ins, at a character height in pixels at 96 dpi.
    static void applyDesignFont(QWidget* widget, int characterHeight, bool bold = false);

    // Closes the window; closing the main window ends the application.
    void Close();
    // Shows the window modally and returns its modal result once it closes;
    // other windows' timers keep ticking meanwhile.
    int ShowModal();
    int ModalResult() const { return m_modalResult; }
    void setModalResult(int result);

    static constexpr int mrNone = 0;
    static constexpr int mrOk = 1;
    static constexpr int mrCancel = 2;

    TNotifyEvent OnDblClick;

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QEventLoop* m_modalLoop = nullptr;
    int m_modalResult = mrNone;
};
