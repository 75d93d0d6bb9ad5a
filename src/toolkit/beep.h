#pragma once
#include <functional>

// Plays the desktop's default event sound and returns at once.
void Beep();

// Replaces what Beep does (tests count beeps); returns the one it replaced.
using BeepHandler = std::function<void()>;
BeepHandler setBeepHandler(BeepHandler handler);
