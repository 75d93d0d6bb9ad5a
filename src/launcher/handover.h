#pragma once
// A later kelna hands its command line to the clock that holds the program's
// name on the session bus, with the bus alone: no display, nothing of the
// window. A kelna that holds the name but is still starting is waited for;
// anything else that holds it gets a second.
#include "commandline.h"
#include "programmefile.h"

#include <QByteArray>
#include <QString>
#include <optional>

class QDBusConnection;

namespace desktop {

// Our own calls on the bus wait this long at most for a holder of the name
// that is not a kelna, not Qt's 25 s.
constexpr int busCallTimeoutMs = 1000;

// What a launch knows, from its command line and its environment; handed on
// to the clock it becomes when no other clock takes it.
struct Handoff {
    int& argc;
    char** argv;
    CommandLine commandLine;
    std::optional<programme::Talks> talks; // read before anything else is done
    QByteArray activationToken;             // Wayland's, handed to the running clock
    QByteArray startupId;                   // X11's
    QString silentOwner; // a holder of the name that was given its second already

    const Options& options() const { return commandLine.options; }
    // Asked of a running clock only; a new window could not answer them.
    bool needsRunningClock() const;
};

// The exit code once the owner of the name took the command line (or, for
// --status --follow, once its clock has ended); nullopt when there is no
// owner, or it does not answer as ケルナ.
std::optional<int> handOver(QDBusConnection& bus, Handoff& handoff);

// Says so in one line and gives 1.
int noRunningClock();
// Ends the program here, with nothing taken apart.
[[noreturn]] void endWith(int code);

} // namespace desktop
