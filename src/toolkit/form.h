#pragma once
#include "types.h"

#include <QSize>
#include <QWidget>
#include <type_traits>
#include <variant>

class QEventLoop;

// A top-level window. Its OnDblClick answers a left double click on the
// window's own background only, never one on a control.
class TForm : public QWidget {
    Q_OBJECT
public:
    // bsSingle: a main window with the system menu and the minimise box, no
    // maximise box, not resizable. bsDialog: a title and a close box, no icon.
    enum BorderStyle { bsSingle, bsDialog };
    // poDesigned: where the design puts it. poScreenCenter: centred on the
    // screen of the active window the first time it shows, afterwards where
    // it was last closed.
    enum Position { poDesigned, poScreenCenter };

    explicit TForm(QWidget* parent = nullptr);
    ~TForm() override;

    void setCaption(const String& caption) { setWindowTitle(caption); }
    // Sets the design font: the Japanese proportional gothic, with its
    // stand-ins, at a character height in pixels at 96 dpi.
    static void applyDesignFont(QWidget* widget, int characterHeight, bool bold = false);

    // The border and the client size it keeps. The window cannot be resized,
    // but the window manager may open it maximised or maximise it later; the
    // size is fixed again when it returns to normal.
    void setBorder(BorderStyle style, int clientWidth, int clientHeight);
    void setPosition(Position position) { m_position = position; }
    // The title bar and task bar show the program's icon, in every size it
    // has, from the window's first frame on.
    void useProgramIcon();
    // The control that has the focus each time the window shows.
    void setActiveControl(QWidget* control) { m_activeControl = control; }

    // Closes the window; closing the main window ends the application.
    void Close();
    // Shows the window modally and returns its modal result once it closes;
    // other windows' timers keep ticking meanwhile.
    int ShowModal();
    int ModalResult() const { return m_modalResult; }
    void setModalResult(int result);
    bool inModalLoop() const { return m_modalLoop != nullptr; }

    static constexpr int mrNone = 0;
    static constexpr int mrOk = 1;
    static constexpr int mrCancel = 2;

    TNotifyEvent OnDblClick;

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void keepDesignSize();

    QEventLoop* m_modalLoop = nullptr;
    int m_modalResult = mrNone;
    QSize m_designSize;
    Position m_position = poDesigned;
    bool m_placed = false;
    bool m_mapped = false; // shown by the window manager at least once
    QWidget* m_activeControl = nullptr;
    bool m_iconPending = false;
};

// Creates the control that a row of a design table names, of the kind its
// field holds, and stores it in that field of the form.
template <typename Form, typename... Kinds>
QWidget* createControl(Form* form, const std::variant<Kinds* Form::*...>& field, QWidget* parent)
{
    return std::visit(
        [&](auto member) -> QWidget* {
            using Kind = std::remove_pointer_t<std::remove_reference_t<decltype(form->*member)>>;
            auto* control = new Kind(parent);
            form->*member = control;
            return control;
        },
        field);
}
