// The program: its command line, and a running clock that takes it over the
// session bus; only a launch that is to be a clock loads the window's part
// (Project1.cpp, in the module kelna-clock.so) and runs it.
#include "launch.h"

int main(int argc, char* argv[])
{
    desktop::Launch launch(argc, argv);
    if (const auto exitCode = launch.finishedBeforeDisplay())
        return *exitCode;
    if (const auto exitCode = launch.runOverview())
        return *exitCode;
    launch.endIfRunningClockTakesOver();
    return launch.runClock();
}
