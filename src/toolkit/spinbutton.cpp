#include "spinbutton.h"

#include "accessible.h"
#include "focus.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QPainter>
#include <QStyleOption>
#include <QStyleOptionFocusRect>

namespace {

// One arrow half. It is drawn with the enabled look whatever its state.
class SpinHalf : public QAbstractButton {
public:
    SpinHalf(QWidget* parent, Qt::ArrowType arrow) : QAbstractButton(parent), m_arrow(arrow)
    {
        setFocusPolicy(Qt::NoFocus);
        setAutoRepeat(true);
        setAutoRepeatDelay(TSpinButton::repeatDelayMs);
        setAutoRepeatInterval(TSpinButton::repeatIntervalMs);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QStyleOptionButton panel;
        panel.initFrom(this);
        panel.state |= QStyle::State_Enabled;
        panel.state |= isDown() ? QStyle::State_Sunken : QStyle::State_Raised;
        // Disabled or not, the halves look the same.
        for (int role = 0; role < QPalette::NColorRoles; ++role) {
            const auto r = QPalette::ColorRole(role);
            panel.palette.setBrush(QPalette::Disabled, r, panel.palette.brush(QPalette::Active, r));
        }
        style()->drawPrimitive(QStyle::PE_PanelButtonBevel, &panel, &painter, this);

        QStyleOption arrow = panel;
        const int side = qMax(4, qMin(width(), height()) - 6);
        arrow.rect = QRect(0, 0, side, side);
        arrow.rect.moveCenter(rect().center());
        if (isDown())
            arrow.rect.translate(1, 1);
        style()->drawPrimitive(m_arrow == Qt::UpArrow ? QStyle::PE_IndicatorArrowUp
                                                      : QStyle::PE_IndicatorArrowDown,
                               &arrow, &painter, this);

        // The arrow keys can bring the focus to a spin button; show it on both halves.
        if (parentWidget() && parentWidget()->hasFocus()) {
            QStyleOptionFocusRect focus;
            focus.initFrom(this);
            focus.rect = rect().adjusted(2, 2, -2, -2);
            style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
        }
    }

private:
    Qt::ArrowType m_arrow;
};

} // namespace

TSpinButton::TSpinButton(QWidget* parent)
    : QWidget(parent), m_up(new SpinHalf(this, Qt::UpArrow)),
      m_down(new SpinHalf(this, Qt::DownArrow))
{
    m_up->setObjectName(QStringLiteral("up"));
    m_down->setObjectName(QStringLiteral("down"));
    // What each half does, for a screen reader.
    m_up->setAccessibleName(QStringLiteral("増やす"));
    m_down->setAccessibleName(QStringLiteral("減らす"));
    // No tab stop and a click leaves the focus alone; the arrow keys still
    // bring it here.
    setFocusPolicy(Qt::NoFocus);
    installAccessibleRoles();
    connect(m_up, &QAbstractButton::clicked, this, [this] { fire(OnUpClick); });
    connect(m_down, &QAbstractButton::clicked, this, [this] { fire(OnDownClick); });
}

void TSpinButton::fire(const TNotifyEvent& event)
{
    if (event && isEnabled())
        event();
}

void TSpinButton::resizeEvent(QResizeEvent*)
{
    const int upHeight = height() / 2;
    m_up->setGeometry(0, 0, width(), upHeight);
    m_down->setGeometry(0, upHeight, width(), height() - upHeight);
}

void TSpinButton::keyPressEvent(QKeyEvent* event)
{
    if (event->modifiers() & ~Qt::KeypadModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Space:
        fire(OnUpClick);
        return;
    case Qt::Key_Down:
        fire(OnDownClick);
        return;
    case Qt::Key_Left:
    case Qt::Key_Right:
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void TSpinButton::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    m_up->update();
    m_down->update();
}

void TSpinButton::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    m_up->update();
    m_down->update();
}
