#include "spinbutton.h"

#include "accessibility.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QPainter>
#include <QStyleOption>
#include <QTimer>
#include <QStyleOptionFocusRect>

namespace {

// One arrow half. It is drawn with the enabled look whatever its state.
// Qt's own auto-repeat runs on a coarse timer that may come 5% early, so the
// half keeps its own precise one; QAbstractButton still tells whether the
// pointer is on the half (isDown) and fires the click at the release.
class SpinHalf : public QAbstractButton {
public:
    SpinHalf(QWidget* parent, Qt::ArrowType arrow) : QAbstractButton(parent), m_arrow(arrow)
    {
        setFocusPolicy(Qt::NoFocus);
        m_repeat.setSingleShot(true);
        m_repeat.setTimerType(Qt::PreciseTimer);
        connect(this, &QAbstractButton::pressed, this,
                [this] { m_repeat.start(TSpinButton::repeatDelayMs); });
        connect(this, &QAbstractButton::released, &m_repeat, &QTimer::stop);
        connect(this, &QAbstractButton::clicked, this, [this] { fire(); });
        connect(&m_repeat, &QTimer::timeout, this, [this] {
            if (!isDown())
                return;
            m_repeat.start(TSpinButton::repeatIntervalMs);
            fire();
        });
    }

    std::function<void()> fire = [] {};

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
    QTimer m_repeat{this}; // a child, so that tests can find it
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
    static_cast<SpinHalf*>(m_up)->fire = [this] { fire(OnUpClick); };
    static_cast<SpinHalf*>(m_down)->fire = [this] { fire(OnDownClick); };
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
