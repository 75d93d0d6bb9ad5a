/*
 * A check box that forwards clicks to OnClick and draws its caption in a colour of its own.
 */
#include "checkbox.h"

#include <QStyleOptionButton>
#include <QStylePainter>

TCheckBox::TCheckBox(QWidget* parent) : QCheckBox(parent)
{
    // clicked comes from a user's click or click(), not from setChecked, so setting the state in
    // code doesn't fire OnClick.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (OnClick)
            OnClick();
    });
}

void TCheckBox::setCaption(const String& caption)
{
    setText(caption);
}

void TCheckBox::setFontColor(TColor color)
{
    if (color == m_fontColor)
        return;
    m_fontColor = color;
    update();
}

void TCheckBox::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // A disabled box keeps the style's greyed text.
    if (isEnabled()) {
        const QColor color = m_fontColor.resolved(palette());
        option.palette.setColor(QPalette::Active, QPalette::WindowText, color);
        option.palette.setColor(QPalette::Inactive, QPalette::WindowText, color);
    }
    painter.drawControl(QStyle::CE_CheckBox, option);
}
