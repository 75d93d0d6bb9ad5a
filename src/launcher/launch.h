#pragma once
// The program's own start, before anything of the window is loaded: the
// command line, and a running clock that takes it over the session bus.
// Only a launch that is to be a clock loads the window's part of the program
// (the module kelna-clock.so beside it), so that a script, a panel or a key
// daemon that talks to the running clock needs neither a display nor the
// graphical libraries.
#include "commandline.h"
#include "remote/handoff.h"

#include <optional>

namespace desktop {

class Launch {
public:
    Launch(int& argc, char** argv);
    Launch(const Launch&) = delete; // the handoff calls back into this one
    Launch& operator=(const Launch&) = delete;

    // --help, --version, mistakes and a programme that cannot be read end here.
    std::optional<int> finishedBeforeDisplay() const;
    // When a running clock takes the command line, or there is none to
    // answer --status, --reset, --next or --previous, the program ends here.
    void endIfRunningClockTakesOver();
    // Loads the window's part of the program and runs the clock; its exit code.
    int runClock();
    // With --overview: the organisers' overview, its window or (--follow)
    // its lines, the conference's file made first where it is not there;
    // its exit code. Nothing otherwise.
    std::optional<int> runOverview();

private:
    // The window's module's entry of this name, or nothing and one line said.
    void* moduleEntry(const char* name);

    CommandLine m_commandLine;
    Handoff m_handoff; // its options are the command line's

};

} // namespace desktop
