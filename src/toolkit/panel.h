#pragma once

#include <QFrame>

// A container drawn with up to two one-pixel bevels, the outer one at its
// edge and the inner one just inside it. A lowered bevel has the shadow at the
// top and left and the highlight at the bottom and right; a raised one the
// other way round.
class TPanel : public QFrame {
    Q_OBJECT
public:
    enum Bevel { bvNone, bvLowered, bvRaised };

    explicit TPanel(QWidget* parent);

    void setBevels(Bevel outer, Bevel inner);

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    Bevel m_outer = bvLowered;
    Bevel m_inner = bvNone;
};
