#pragma once
// The organisers' overview of a conference (kelna --overview FILE): a
// window of one tile per room, and messages to the rooms' speakers.
#include "remote/handoff.h"

namespace overview {

// Runs the overview of the conference in the handoff's file (made already)
// until its window is closed; the exit code.
int run(desktop::Handoff& handoff);

} // namespace overview
