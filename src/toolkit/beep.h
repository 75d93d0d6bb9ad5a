#pragma once
#include <chrono>
#include <cstdint>
#include <functional>

// Plays the desktop's "bell" event sound (the sound theme's, at the desktop's
// event-sound volume) and returns at once. Where the sound system has no bell
// it plays "message"; where it answers no at all, the display bell rings.
// A beep is heard at its moment or not at all: a sound that has not started
// within the bound is replaced by the display bell then, and never played
// later.
void Beep();

// How long a sound may take to start before the display bell rings instead;
// 1 s unless a test shortens or lengthens it.
void setBeepBound(std::chrono::milliseconds bound);

// Replaces what Beep does (tests count beeps); returns the one it replaced.
// An empty handler puts the event sound back.
using BeepHandler = std::function<void()>;
BeepHandler setBeepHandler(BeepHandler handler);

// What became of the event sounds so far. Each beep ends as one of bell,
// message or displayBell. late counts those of the display bells whose sound
// system answered only after the bound (or never was asked, being behind one
// that did): nothing more rang for them, and a sound it started then was
// stopped at once.
struct BeepOutcomes {
    int bell = 0;
    int message = 0;
    int displayBell = 0;
    int late = 0;
    std::int64_t slowestMs = 0; // from a Beep to its sound's start or its display bell
};
BeepOutcomes beepOutcomes();
