#include "form.h"

#include <QCloseEvent>
#include <QHideEvent>
#include <QEventLoop>
#include <QFontDatabase>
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
