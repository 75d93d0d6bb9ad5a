#pragma once
#include "colors.h"
#include "types.h"

#include <QLabel>
#include <QStaticText>

// A text label that takes the size of its text. A right-justified label keeps
// its right edge, so a growing number grows leftwards.
class TLabel : public QLabel {
    Q_OBJECT
public:
    explicit TLabel(QWidget* parent);

    String Caption() const { return text(); }
    void setCaption(const String& caption);

    TColor fontColor() const { return m_fontColor; }
    void setFontColor(TColor color);
    // The colour the text is drawn in now (grey while disabled).
    QColor drawnColor() const;

    // Places the label by its design box; the box's left edge, or its right
    // edge when right-justified, is the one the text keeps.
    void place(int left, int top, int width, int height, bool rightJustified);

    // How far the text is narrowed to fit its design box (1: not at all).
    qreal condensation() const { return m_condensation; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void fitToText();
    void condenseToFit(int designWidth);
    template <typename Visit>
    void forEachPiece(Visit visit);
    qreal naturalWidth();

    TColor m_fontColor = clWindowText;
    bool m_rightJustified = false;
    int m_anchorX = 0; // left edge, or right edge when right-justified
    bool m_fitting = false;
    bool m_placed = false;
    qreal m_condensation = 1;
    QStaticText m_shaped; // the caption, laid out in the label's font
    QStaticText m_digits[10]; // or its digits, each laid out once
    QTransform m_shapedNarrowing; // in the narrowing and font they were laid out in
    QFont m_shapedFont;
};
