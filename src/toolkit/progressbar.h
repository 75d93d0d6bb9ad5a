#pragma once

#include <QProgressBar>

// A horizontal bar from 0 to 100, drawn in blocks whatever the style. It is
// no tab stop, but the arrow keys may bring the focus to it and move it on.
class TProgressBar : public QProgressBar {
    Q_OBJECT
public:
    explicit TProgressBar(QWidget* parent);

    int Position() const { return value(); }
    void setPosition(int position);

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};
