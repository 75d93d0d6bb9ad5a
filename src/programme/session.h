#pragma once
// The session beside the clock: its programme (--programme) and its record
// (--record), each only when asked for, and the language of its talks
// (--language). Each puts what it adds to the
// clock's status and to the speaker's display in the window's ClockHooks.
#include "remote/talks.h"

#include <QString>
#include <optional>

class TForm1;

namespace programme {

// Gives the form its programme and its record; the record's last row is
// made durable when the application quits, and however else the program
// ends (lastrows.h). Before anything else follows the
// form's changes, so that a reset's next talk is what they see.
// language: the one the speaker reads for talks without one, and without
// a programme (empty: ja).
void install(TForm1& form, std::optional<Talks> talks, const std::optional<QString>& recordPath,
             const QString& language = QString());

} // namespace programme
