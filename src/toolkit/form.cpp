#include "form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHideEvent>
#include <QEventLoop>
#include <QMouseEvent>
#include <QPointer>

TForm::TForm(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
}

TForm::~TForm()
{
    if (m_modalLoop)
        m_modalLoop->exit();
}

void TForm::applyDesignFont(QWidget* widget, int characterHeight, bool bold)
{
    QFont font = widget->font();
    font.setFamilies({QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("MS PGothic"),
                      QStringLiteral("IPAPGothic"), QStringLiteral("Noto Sans CJK JP"),
                      QStringLiteral("sans-serif")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(characterHeight);
    font.setBold(bold);
    widget->setFont(font);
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

int TForm::ShowModal()
{
    m_modalResult = mrNone;
    // The window that was active gets the activation back when this one
    // closes, with its focus where it was; the window system need not do it.
    const QPointer<QWidget> wasActive = QApplication::activeWindow();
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
    if (wasActive && wasActive != this && wasActive->isVisible())
        wasActive->activateWindow();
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
