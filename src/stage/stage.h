#pragma once
// The speaker's display: a second window that shows the main window's
// heading, large digits and progress bar as large as its screen allows, on a
// dark background, for the speaker to read from across the hall; in the
// language the speaker of the talk reads (language/), whatever the main
// window's.
//
// It reads Form1 only: after every handler (TForm1::changed()) it copies the
// captions, colours and the progress position of the main window's controls
// into its own, and it never writes a field or a control of the clock. With
// a programme or a record (desktop::sessionNotes()), a small line above the
// heading names the talk and the next one, and another says when the record
// cannot be written. The chair's message to the speaker (ClockHooks), while
// there is one, stands large between them and the heading. Its
// digits stand in fixed cells, drawn once per size and colour into pixmaps, so
// that a tick repaints only the cells whose digit changed.
#include "toolkit/toolkit.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTextLayout>
#include <QTimer>
#include <memory>

class QScreen;
class StageLabel;
class TForm1;

namespace language {
class Words;
}

// The chair's message on the speaker's display: large, centred, on as few
// lines as it fits, and drawn as the text it is. A new one flashes, its
// colours inverted and back, to draw the speaker's eye; then it settles.
class StageMessage : public TLabel {
public:
    explicit StageMessage(QWidget* parent);

    // Shows text ("" none), flashing when it is new; a screen reader reads
    // it in words' language.
    void setMessage(const QString& text, const language::Words& words);
    // Lays the text out at width, on as many lines as it takes, in the
    // largest size up to largest (a character height in pixels) at which
    // they are no higher than room; the height they take.
    int fit(int width, int largest, int room);
    // How many lines it takes as laid out.
    int lines() const { return m_layout.lineCount(); }

    // The flash: inverted for a phase, then plain for one, and so on, for
    // flashPhases phases; then plain.
    static constexpr int flashPhases = 5;
    static constexpr int flashPhaseMs = 300;
    bool flashing() const { return m_flash.isActive(); }
    bool inverted() const { return flashing() && m_phase % 2 == 0; }
    // The next phase, as the flash's timer steps it.
    void stepFlash();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTextLayout m_layout;
    int m_height = 0;
    QTimer m_flash;
    int m_phase = 0;
};

// The window itself. It has no controls; Esc closes it, a double click or
// F11 switches it between full screen and a normal window.
class StageWindow : public TForm {
    Q_OBJECT
public:
    StageWindow();

    // Copies what the main window shows now.
    void mirror(const TForm1& form);

    TLabel* heading() const;
    TLabel* minutes() const;
    TLabel* minuteUnit() const;
    TLabel* seconds() const;
    TLabel* secondUnit() const;
    TProgressBar* progress() const { return m_progress; }
    // The titles' line and the record's; null until there is something to
    // say, hidden when there is nothing any more.
    TLabel* titles() const;
    TLabel* recordProblem() const;
    // The chair's message: null until there is one, hidden while there is none.
    StageMessage* message() const { return m_message; }
    // The character height of the large digits, in logical pixels.
    int digitPixelSize() const { return m_digitSize; }
    // The box the line of digits and units takes.
    QRect digitLine() const;

    void toggleFullScreen();

signals:
    // The window was closed (Esc, the close box, the opening key).
    void closed();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void layOut();
    void fitHeading();
    void fitUnit(StageLabel* label, qreal room);
    // A note's whole text, shortened to its width with an ellipsis.
    void showNote(StageLabel* label, const QString& text);

    StageLabel* m_titles = nullptr;
    StageLabel* m_recordProblem = nullptr;
    QString m_titlesText;
    QString m_recordText;
    StageMessage* m_message = nullptr;
    QString m_messageText;
    StageLabel* m_heading;
    StageLabel* m_minutes;
    StageLabel* m_minuteUnit;
    StageLabel* m_seconds;
    StageLabel* m_secondUnit;
    TProgressBar* m_progress;
    int m_minuteCells = 2; // the digits the layout has room for
    int m_digitSize = 0;
    int m_headingSize = 0;       // the heading's at most, for its box
    qreal m_headingBaseline = 0; // in its box, at that size
    // The main window's units, whose room the speaker's own units are given.
    QString m_unitRoom[2] = {QStringLiteral("分"), QStringLiteral("秒")};
    const language::Words* m_words; // the speaker's
};

// Opens, places and closes the speaker's display for a main window, and keeps
// it on its screen as screens come and go.
//
// Where it goes: full screen on the chosen screen (by name or 1-based
// number) or, without a choice, on the first screen other than the main
// window's; with only the main window's screen, a normal window of a quarter
// of the screen beside the main window. Once full screen on a screen, that
// screen is its home: when the home goes, the display becomes a normal window
// on another screen, never over the main window, and when a screen of the
// home's name returns it goes back there full screen.
class Stage : public QObject {
    Q_OBJECT
public:
    explicit Stage(TForm1* form);
    ~Stage() override;

    // screen: a screen's name or its number from 1; empty for the automatic choice.
    void open(const QString& screen = QString());
    void close();
    void toggle();
    bool isOpen() const;

    StageWindow* window() const { return m_window.get(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place(QScreen* leaving = nullptr);
    void screensChanged(QScreen* leaving);
    QRect beside(QScreen* screen, bool withMainWindow) const;

    TForm1* m_form;
    std::unique_ptr<StageWindow> m_window;
    QString m_chosen; // the screen asked for, by name
    QString m_automatic; // or the one chosen here for want of one
    bool m_followsMainWindow = false;
    bool m_placedOnce = false;
    // How long after a change of screens the window manager's moves are watched.
    static constexpr int settlingMs = 3000;
    QDeadlineTimer m_settling{0};
    QRect m_intended; // where it was last placed as a normal window
};

// The key on the main window that opens and closes the speaker's display.
inline constexpr int stageKey = Qt::Key_F5;

// Gives the main window its speaker's display and the key that opens it,
// and offers it in the window's ClockHooks (for the bus's stage action);
// opens it at once when openAtStart holds, on the screen named by screen.
Stage* installStage(TForm1* form, bool openAtStart = false, const QString& screen = QString());
