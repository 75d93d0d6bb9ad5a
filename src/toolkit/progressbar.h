#pragma once

#include <QProgressBar>

// A horizontal bar from 0 to 100, drawn in blocks where the style can.
class TProgressBar : public QProgressBar {
    Q_OBJECT
public:
    explicit TProgressBar(QWidget* parent);

    int Position() const { return value(); }
    void setPosition(int position);

protected:
    // The arrow keys reach the bar too, and move the focus on from it.
    void keyPressEvent(QKeyEvent* event) override;
};
