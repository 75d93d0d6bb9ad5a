#pragma once
#include "colors.h"
#include "types.h"

#include <QCheckBox>

// A check box the user may toggle whenever it is enabled; the clock only reads
// its mark. OnClick tells that the user toggled it, for whoever shows the mark
// elsewhere; setChecked does not fire it.
class TCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit TCheckBox(QWidget* parent);

    bool Checked() const { return isChecked(); }
    void setCaption(const String& caption);

    TColor fontColor() const { return m_fontColor; }
    void setFontColor(TColor color);

    TNotifyEvent OnClick;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TColor m_fontColor = clWindowText;
};
