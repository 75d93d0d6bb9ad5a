#pragma once
// What the command line and the session bus may do to the clock: no more than
// a person at its window could. The rows are set as stepping them would set
// them, the buttons are pressed only where a click would reach them, and
// every change goes through TForm1's own fields, routines and handlers.
#include "commandline.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

class TForm1;

namespace desktop {

// The clock as a panel or a script reads it: a copy, taken after a change.
struct ClockStatus {
    QString state;   // start, valid, validStop, over, overStop
    QString display; // the large digits, "11:58"
    std::int32_t talk = 0;
    bool bell1On = false;
    bool bell2On = false;
    std::int32_t bell1 = 0;
    std::int32_t bell2 = 0;
    QString heading;                          // "講演残り時間", "超過時間 - 中断中", ...
    QString colour = QStringLiteral("white"); // of the digits: white, green, yellow, red
    int progress = 100;                       // the bar, in percent of the talk left
    // With a programme: the titles of the talk set up or under way and of the
    // next; with a record: why it cannot be written. Empty otherwise.
    QString title;
    QString next;
    QString record;

    // "state=valid display=11:58 talk=12:00 bell1=8:00 bell2=off", then
    // title="…", next="…" and record="…" where they are not empty.
    QString line() const;
    // One JSON object on one line: the line's fields, the heading, colour and
    // progress, and text, class, percentage, tooltip and alt as panels read them.
    QByteArray json() const;

    friend bool operator==(const ClockStatus& a, const ClockStatus& b);
    friend bool operator!=(const ClockStatus& a, const ClockStatus& b) { return !(a == b); }
};

class ClockRemote {
public:
    explicit ClockRemote(TForm1& form) : m_form(form) {}

    // Each gives nullopt when done, or the one line that says why it was refused.
    // Rows (and a start) while the clock still shows スタート; refused once a
    // talk is under way, which it leaves alone.
    std::optional<QString> setUp(const Options& options);
    // toggle, reset, show, next or previous.
    std::optional<QString> activate(Action action);

    ClockStatus status() const;

    // The rows as a person would step them and untick them: the same fields,
    // captions and check marks, for any time the clock holds.
    static void setRows(TForm1& form, const Options& options);

private:
    std::optional<QString> blockedByDialog() const;
    void raise();

    TForm1& m_form;
};

// "toggle", "reset", "show", "next", "previous": the actions' names on the
// bus and in the launcher.
std::optional<Action> actionNamed(const QString& name);

} // namespace desktop
