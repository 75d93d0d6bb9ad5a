#include "form.h"

#include "accessibility.h"
#include "programicon.h"

#include <QApplication>
#include <QFontDatabase>
#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindow>

namespace {

// The design's gothic and its stand-ins, best first, narrowed to the first
// one installed. Handing Qt the whole list would have it look up the missing
// names again through fontconfig for every font size the window uses, which
// was most of the start-up time we spent beyond a bare window.
const QStringList& designFamilies()
{
    static const QStringList families = [] {
        const QStringList candidates = {QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("MS PGothic"),
                                        QStringLiteral("IPAPGothic"), QStringLiteral("Noto Sans CJK JP")};
        const QStringList installed = QFontDatabase::families();
        for (const QString& family : candidates) {
            if (installed.contains(family))
                return QStringList{family};
        }
        return QStringList{QStringLiteral("sans-serif")};
    }();
    return families;
}

// Keeps a window at its design size. Until the window manager has shown it
// (its first expose, which comes after the window manager has set its
// state) the size is not yet fixed: a window manager told to open it
// maximised (a rule, as a start-up shortcut would) then gives it the whole
// screen. Maximised, the window takes what it is given, the design size the
// least; back to normal, the design size is fixed again.
class DesignSize : public QObject {
public:
    DesignSize(QWidget* window, QSize size) : QObject(window), m_window(window), m_size(size)
    {
        window->installEventFilter(this);
        keep();
    }

    void keep()
    {
        if (m_mapped && !(m_window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
            m_window->setFixedSize(m_size);
            return;
        }
        m_window->setMinimumSize(m_size);
        m_window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        if (!m_mapped)
            m_window->resize(m_size);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window && event->type() == QEvent::Show && !m_mapped && m_window->windowHandle())
            m_window->windowHandle()->installEventFilter(this);
        else if (watched == m_window && event->type() == QEvent::WindowStateChange)
            keep();
        else if (watched != m_window && event->type() == QEvent::Expose && !m_mapped) {
            m_mapped = true;
            watched->removeEventFilter(this);
            keep();
        }
        return false;
    }

private:
    QWidget* m_window;
    QSize m_size;
    bool m_mapped = false;
};

void paintWindowBackground(QWidget* window)
{
    installToolkitAccessibility();
    window->setAutoFillBackground(true);
    window->setBackgroundRole(QPalette::Window);
}

} // namespace

void applyDesignFont(QWidget* widget, int characterHeight, bool bold)
{
    QFont font = widget->font();
    font.setFamilies(designFamilies());
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(characterHeight);
    font.setBold(bold);
    widget->setFont(font);
}

void setDesignBorder(QWidget* window, TBorderStyle style, int clientWidth, int clientHeight)
{
    Qt::WindowFlags flags = Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
    if (style == bsSingle)
        flags |= Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint;
    else
        flags |= Qt::Dialog;
    window->setWindowFlags(flags);
    if (style == bsDialog) {
        // A dialog frame carries no icon: an empty one keeps the
        // application's icon out of its title bar.
        QPixmap none(16, 16);
        none.fill(Qt::transparent);
        window->setWindowIcon(QIcon(none));
    }
    new DesignSize(window, QSize(clientWidth, clientHeight));
}

TForm::TForm(QWidget* parent) : QWidget(parent, Qt::Window)
{
    paintWindowBackground(this);
}

// Decoding the icon's renderings waits until the first frame is on screen;
// the window and, where none is set yet, the application then take it.
void TForm::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    if (!m_iconPending)
        return;
    m_iconPending = false;
    QTimer::singleShot(0, this, [this] {
        const QIcon icon = programIcon();
        setWindowIcon(icon);
        if (QApplication::windowIcon().isNull())
            QApplication::setWindowIcon(icon);
    });
}

void TForm::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A double click that reached the window from a control (a label, the
    // progress bar) is not one on the background.
    if (event->button() == Qt::LeftButton && !childAt(event->position().toPoint()) && OnDblClick)
        OnDblClick();
    event->accept();
}

TDialog::TDialog()
{
    paintWindowBackground(this);
}

void TDialog::showEvent(QShowEvent* event)
{
    // Qt's dialog would centre itself again at every show it was not moved
    // before; this one keeps where it was closed, also after a move by the
    // window manager.
    if (!m_placed) {
        const QWidget* reference = QApplication::activeWindow();
        QScreen* screen = reference && reference != this ? reference->screen() : nullptr;
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        if (screen) {
            QRect frame = frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
        m_placed = true;
    }
    QDialog::showEvent(event);
}

void TDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape)
        return;
    QDialog::keyPressEvent(event);
}

int TDialog::ShowModal()
{
    // The window that was active gets the focus back afterwards, and the
    // window manager keeps this one above it meanwhile.
    const QPointer<QWidget> before = QApplication::activeWindow();
    if (before && before != this) {
        create();
        windowHandle()->setTransientParent(before->windowHandle());
    }
    const int result = exec();
    if (before && before != this && before->isVisible())
        before->activateWindow();
    return result;
}
