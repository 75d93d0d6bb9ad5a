#pragma once
// One room on the organisers' overview: its name, the talk and the next
// one, the time in large digits in the clock's own colours on black, the
// clock's heading, how far the room runs behind, and the message its
// speaker sees now; grey once the room has gone, dim once it has closed.
// Every font is sized from the tile, and the digits take what the lines
// around them leave. A check box (or a click anywhere on the tile) chooses
// the room for a message.
#include "conference/overview.h"

#include <QLabel>
#include <QList>
#include <QWidget>

class QCheckBox;

namespace overview {

// The large digits: drawn with their figures' height centred in the label,
// not the font's whole line, so that they can be as tall as the label.
class DigitsLabel : public QLabel {
public:
    explicit DigitsLabel(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class RoomTile : public QWidget {
    Q_OBJECT
public:
    RoomTile(const QString& room, QWidget* parent);

    const QString& room() const { return m_room; }
    // Shows what the overview knows of the room now.
    void showRoom(const conference::RoomView& view);
    const conference::RoomView& view() const { return m_view; }

    bool isChosen() const;
    void setChosen(bool chosen);

    QCheckBox* chooser() const { return m_chooser; }
    QLabel* nameLabel() const { return m_name; }
    QLabel* placeLabel() const { return m_place; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* digitsLabel() const { return m_digits; }
    QLabel* stateLabel() const { return m_state; }
    QLabel* behindLabel() const { return m_behind; }
    QLabel* messageLabel() const { return m_message; }
    QLabel* nextLabel() const { return m_next; }

    // The digits' character height (logical pixels) a tile of this size
    // gives "88:88"; the grid picks its columns by it.
    int digitSizeFor(QSize size) const;
    int digitPixelSize() const { return m_digits->font().pixelSize(); }

signals:
    void chosenChanged(bool chosen);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    // Where each line goes in a tile of a size, and its font's size.
    enum Line { Header, Title, Digits, State, Message, Next, Lines };
    struct Plan {
        int pad = 0;
        int size[Lines] = {};
        int top[Lines] = {};
        int height[Lines] = {};
    };
    Plan plan(QSize size, const QString& digits) const;
    void layOut();
    // The texts that may not fit, shortened to their labels with an ellipsis.
    void fitTexts();
    void describe();

    QString m_room;
    conference::RoomView m_view;
    QCheckBox* m_chooser;
    QLabel* m_name;
    QLabel* m_place;
    QLabel* m_title;
    DigitsLabel* m_digits;
    QLabel* m_state;
    QLabel* m_behind;
    QLabel* m_message;
    QLabel* m_next;
    // What the shortened labels hold in full.
    QString m_titleText, m_stateText, m_messageText, m_nextText;
    QColor m_background;
    int m_boxSide = 0;
};

// The tiles in a grid of as many columns as give the largest digits, in the
// order given; below a readable size it keeps that size, and grows taller
// than its area for a scroll area to scroll.
class TileGrid : public QWidget {
public:
    explicit TileGrid(QWidget* parent);

    void setTiles(const QList<RoomTile*>& tiles);
    // Lays them out to fill area (the scroll area's view).
    void arrange(QSize area);
    int columns() const { return m_columns; }

    // The smallest tile, and the room between tiles.
    static constexpr int smallestWidth = 220;
    static constexpr int smallestHeight = 140;
    static constexpr int gap = 6;

private:
    QList<RoomTile*> m_tiles;
    QSize m_area;
    int m_columns = 0;
};

} // namespace overview
