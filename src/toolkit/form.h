#pragma once
#include "types.h"

#include <QDialog>
#include <QWidget>
#include <type_traits>
#include <variant>

// A window's border and the client size it keeps. bsSingle: a main window
// with the system menu and the minimise box, no maximise box. bsDialog: a
// title and a close box, no icon. Neither can be resized, but the window
// manager may open it maximised or maximise it later; the size is fixed
// again when it returns to normal.
enum TBorderStyle { bsSingle, bsDialog };
void setDesignBorder(QWidget* window, TBorderStyle style, int clientWidth, int clientHeight);

// Sets the design font: the Japanese proportional gothic, with its
// stand-ins, at a character height in pixels at 96 dpi.
void applyDesignFont(QWidget* widget, int characterHeight, bool bold = false);

// The main window. Its OnDblClick answers a left double click on the
// window's own background only, never one on a control.
class TForm : public QWidget {
    Q_OBJECT
public:
    explicit TForm(QWidget* parent = nullptr);

    void setCaption(const String& caption) { setWindowTitle(caption); }
    static void applyDesignFont(QWidget* widget, int characterHeight, bool bold = false)
    {
        ::applyDesignFont(widget, characterHeight, bold);
    }
    void setBorder(TBorderStyle style, int clientWidth, int clientHeight)
    {
        setDesignBorder(this, style, clientWidth, clientHeight);
    }
    // The title bar and task bar show the program's icon, in every size it
    // has, from the window's first frame on.
    void useProgramIcon() { m_iconPending = true; }

    // Closes the window; closing the main window ends the application.
    void Close() { close(); }

    TNotifyEvent OnDblClick;

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_iconPending = false;
};

// A modal window (QDialog). ShowModal returns mrOk when done(mrOk) closed
// it and mrCancel when its title bar did; other windows' timers keep
// ticking meanwhile. It is centred on the screen of the active window the
// first time it shows, and afterwards opens where it was last closed.
class TDialog : public QDialog {
    Q_OBJECT
public:
    TDialog();

    void setCaption(const String& caption) { setWindowTitle(caption); }
    void setBorder(TBorderStyle style, int clientWidth, int clientHeight)
    {
        setDesignBorder(this, style, clientWidth, clientHeight);
    }

    int ShowModal();
    bool inModalLoop() const { return isVisible() && testAttribute(Qt::WA_ShowModal); }

    static constexpr int mrOk = 1;
    static constexpr int mrCancel = 2;

    // Closing by the title bar.
    void reject() override { done(mrCancel); }

protected:
    void showEvent(QShowEvent* event) override;
    // Qt's dialog closes on Esc; here Esc does nothing.
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool m_placed = false;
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
