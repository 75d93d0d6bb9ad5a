#include "form.h"

#include "accessibility.h"
#include "button.h"
#include "programicon.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFontDatabase>
#include <QHideEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindow>

TForm::TForm(QWidget* parent) : QWidget(parent, Qt::Window)
{
    installToolkitAccessibility();
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
}

TForm::~TForm()
{
    if (m_modalLoop)
        m_modalLoop->exit();
}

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

} // namespace

void TForm::applyDesignFont(QWidget* widget, int characterHeight, bool bold)
{
    QFont font = widget->font();
    font.setFamilies(designFamilies());
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(characterHeight);
    font.setBold(bold);
    widget->setFont(font);
}

void TForm::setBorder(BorderStyle style, int clientWidth, int clientHeight)
{
    Qt::WindowFlags flags = Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
    if (style == bsSingle)
        flags |= Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint;
    else
        flags |= Qt::Dialog;
    setWindowFlags(flags);
    if (style == bsDialog) {
        // A dialog frame carries no icon: an empty one keeps the
        // application's icon out of its title bar.
        QPixmap none(16, 16);
        none.fill(Qt::transparent);
        setWindowIcon(QIcon(none));
    }
    m_designSize = QSize(clientWidth, clientHeight);
    keepDesignSize();
}

void TForm::keepDesignSize()
{
    if (!m_designSize.isValid())
        return;
    if (!m_mapped) {
        // Until the window manager has shown the window, the size is not yet
        // fixed: a window manager told to open it maximised (a rule, as a
        // start-up shortcut would) then gives it the whole screen.
        setMinimumSize(m_designSize);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        resize(m_designSize);
        return;
    }
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) {
        // Maximised, the window takes what the window manager gives it; the
        // design size stays the least.
        setMinimumSize(m_designSize);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else {
        setFixedSize(m_designSize);
    }
}

bool TForm::eventFilter(QObject* watched, QEvent* event)
{
    // The first expose comes after the window manager has set the window's
    // state, so from here on it is known whether it opened maximised.
    if (watched == windowHandle() && event->type() == QEvent::Expose && !m_mapped) {
        m_mapped = true;
        keepDesignSize();
    }
    return QWidget::eventFilter(watched, event);
}

void TForm::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        keepDesignSize();
}

void TForm::keyPressEvent(QKeyEvent* event)
{
    // An Enter that no control took presses the default button. Esc and
    // everything else do nothing: there are no shortcut keys.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        for (TButton* button : findChildren<TButton*>()) {
            if (button->isDefault() && button->isVisible() && button->isEnabled()) {
                button->click();
                return;
            }
        }
    }
    QWidget::keyPressEvent(event);
}

void TForm::useProgramIcon()
{
    m_iconPending = true;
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

void TForm::Close()
{
    close();
}

void TForm::setModalResult(int result)
{
    m_modalResult = result;
    if (result != mrNone && m_modalLoop)
        hide(); // ends ShowModal
}

void TForm::showEvent(QShowEvent* event)
{
    if (!m_placed && m_position == poScreenCenter) {
        const QWidget* reference = QApplication::activeWindow();
        QScreen* screen = reference && reference != this ? reference->screen() : nullptr;
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        if (screen) {
            QRect frame = frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
    }
    m_placed = true;
    if (!m_mapped && windowHandle())
        windowHandle()->installEventFilter(this);
    QWidget::showEvent(event);
    if (m_activeControl)
        m_activeControl->setFocus(Qt::ActiveWindowFocusReason);
}

int TForm::ShowModal()
{
    m_modalResult = mrNone;
    // The window that was active gets the focus back afterwards, and the
    // window manager keeps this one above it meanwhile.
    const QPointer<QWidget> before = QApplication::activeWindow();
    if (before && before != this) {
        create();
        windowHandle()->setTransientParent(before->windowHandle());
    }
    setWindowModality(Qt::ApplicationModal);
    show();
    raise();
    activateWindow();
    QEventLoop loop;
    m_modalLoop = &loop;
    QPointer<TForm> alive(this);
    if (isVisible())
        loop.exec(QEventLoop::DialogExec);
    if (!alive)
        return mrCancel;
    m_modalLoop = nullptr;
    setWindowModality(Qt::NonModal);
    if (before && before != this && before->isVisible())
        before->activateWindow();
    return m_modalResult;
}

void TForm::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A double click that reached the window from a control (a label, the
    // progress bar) is not one on the background.
    if (event->button() == Qt::LeftButton && !childAt(event->position().toPoint()) && OnDblClick)
        OnDblClick();
    event->accept();
}

void TForm::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    if (m_modalLoop && m_modalResult == mrNone)
        m_modalResult = mrCancel;
}

void TForm::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (m_modalLoop && !isVisible())
        m_modalLoop->exit();
}
