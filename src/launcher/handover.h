#pragma once
// A later kelna hands its command line to the clock that holds the program's
// name on the session bus, with the bus alone: no display, nothing of the
// window. A kelna that holds the name but is still starting is waited for;
// anything else that holds it gets a second.
#include "remote/handoff.h"

#include <optional>

class QDBusConnection;

namespace desktop {

// The exit code once the owner of the name took the command line (or, for
// --status --follow, once its clock has ended); nullopt when there is no
// owner, or it does not answer as ケルナ.
std::optional<int> handOver(QDBusConnection& bus, Handoff& handoff);

// Says so in one line and gives 1.
int noRunningClock();
// Ends the program here, with nothing taken apart.
[[noreturn]] void endWith(int code);

} // namespace desktop
