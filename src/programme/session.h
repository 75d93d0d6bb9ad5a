#pragma once
// The session beside the clock: its programme (--programme) and its record
// (--record), each only when asked for, and what they add to the clock's
// status and to the speaker's display.
#include "remote/talks.h"

#include <QString>
#include <optional>

class TForm1;

namespace programme {

// Gives the form its programme and its record; the record's last row is
// made durable when the application quits, and however else the program
// ends (lastrows.h). Before anything else follows the
// form's changes, so that a reset's next talk is what they see.
void install(TForm1& form, std::optional<Talks> talks, const std::optional<QString>& recordPath);

// What the status and the speaker's display show of them; all empty with
// neither.
struct Notes {
    QString title;        // of the talk set up or under way
    QString next;         // of the talk after it
    QString record;       // why the record cannot be written, for the status
    QString recordShown;  // the same for the speaker's display
};
Notes notesOf(const TForm1& form);

} // namespace programme
