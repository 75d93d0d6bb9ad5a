#pragma once
#include <functional>

// Plays the desktop's "bell" event sound (the sound theme's, at the desktop's
// event-sound volume) and returns at once. Where the sound system has no bell
// it plays "message"; where it answers no at all, the display bell rings.
void Beep();

// Replaces what Beep does (tests count beeps); returns the one it replaced.
// An empty handler puts the event sound back.
using BeepHandler = std::function<void()>;
BeepHandler setBeepHandler(BeepHandler handler);

// What became of the event sounds so far: played as "bell", as "message", by
// the display bell, or dropped because earlier ones were still waiting for a
// sound system that does not answer.
struct BeepOutcomes {
    int bell = 0;
    int message = 0;
    int displayBell = 0;
    int dropped = 0;
};
BeepOutcomes beepOutcomes();
