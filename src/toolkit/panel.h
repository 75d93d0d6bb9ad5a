#pragma once

#include <QFrame>

// A container with a lowered bevel one pixel wide: shadow at the top and left,
// highlight at the bottom and right.
class TPanel : public QFrame {
    Q_OBJECT
public:
    explicit TPanel(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    // The arrow keys reach a panel too, and move the focus on from it.
    void keyPressEvent(QKeyEvent* event) override;
};
