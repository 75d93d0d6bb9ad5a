#pragma once
// The organisers' overview of a conference (kelna --overview FILE): a
// window of one tile per room, sorted as people count, and beside them a
// panel that says whether the broker is there, how a room joins, and sends
// the rooms' speakers a message. It only reads the conference::Overview,
// and sends through it.
#include "remote/handoff.h"

#include <QList>
#include <QMap>
#include <QStringList>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

namespace conference {
class Overview;
}

namespace overview {

class RoomTile;
class TileGrid;

class OverviewWindow : public QWidget {
    Q_OBJECT
public:
    explicit OverviewWindow(conference::Overview& overview);

    // The rooms' tiles, in the order they stand.
    QList<RoomTile*> tiles() const { return m_order; }
    RoomTile* tile(const QString& room) const { return m_tiles.value(room); }
    TileGrid* grid() const { return m_grid; }
    QScrollArea* tileArea() const { return m_area; }

    QLabel* linkState() const { return m_link; }
    QLabel* linkProblem() const { return m_linkProblem; }
    QLabel* counts() const { return m_counts; }
    QLabel* joinFile() const { return m_joinFile; }
    QLabel* joinCommand() const { return m_joinCommand; }
    QLabel* joinWarning() const { return m_joinWarning; }
    QLabel* dropped() const { return m_dropped; }

    QCheckBox* allRooms() const { return m_all; }
    QLabel* chosenCount() const { return m_chosen; }
    QList<QPushButton*> fixedMessages() const { return m_fixed; }
    QLineEdit* messageText() const { return m_text; }
    QLabel* messageLength() const { return m_length; }
    QPushButton* sendButton() const { return m_send; }
    QPushButton* clearButton() const { return m_clear; }
    QLabel* sendResult() const { return m_result; }

    // The rooms chosen for a message, in the order they stand.
    QStringList chosenRooms() const;

    // The fixed messages, as the chair's page offers them.
    static QStringList fixedTexts();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void roomChanged(const QString& room);
    void countRooms();
    void linkChanged();
    void droppedChanged();
    void choiceChanged();
    void allToggled(bool all);
    void lengthChanged();
    // Sends text ("" clears) to the chosen rooms, and says how it went.
    void sendToChosen(const QString& text);
    QWidget* makePanel();

    conference::Overview& m_overview;
    QMap<QString, RoomTile*> m_tiles;
    QList<RoomTile*> m_order;
    QScrollArea* m_area;
    TileGrid* m_grid;
    QLabel* m_empty;
    QLabel* m_link = nullptr;
    QLabel* m_linkProblem = nullptr;
    QLabel* m_counts = nullptr;
    QLabel* m_joinFile = nullptr;
    QLabel* m_joinCommand = nullptr;
    QLabel* m_joinWarning = nullptr;
    QLabel* m_dropped = nullptr;
    QCheckBox* m_all = nullptr;
    QLabel* m_chosen = nullptr;
    QList<QPushButton*> m_fixed;
    QLineEdit* m_text = nullptr;
    QLabel* m_length = nullptr;
    QPushButton* m_send = nullptr;
    QPushButton* m_clear = nullptr;
    QLabel* m_result = nullptr;
    bool m_choosingAll = false;
};

// Runs the overview of the conference in the handoff's file (made already)
// until its window is closed; the exit code.
int run(desktop::Handoff& handoff);

} // namespace overview
