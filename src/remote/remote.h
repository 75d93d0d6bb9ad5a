#pragma once
// What the command line and the session bus may do to the clock: no more than
// a person at its window could. The rows are set as stepping them would set
// them, the buttons are pressed only where a click would reach them, and
// every change goes through TForm1's own fields, routines and handlers.
#include "remote/busformat.h"
#include "remote/options.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

class TForm1;

namespace desktop {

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

} // namespace desktop
