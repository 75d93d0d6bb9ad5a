#pragma once
// The command line, read before anything needs a display: the first values
// of the settings rows, and the actions a second kelna hands to the running
// one. One table of options in commandline.cpp; a new option is a field of
// Options (remote/options.h) and a few lines there.
#include "remote/options.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace desktop {

struct CommandLine {
    Options options;
    // Set when the program ends here: 0 after --help or --version, 2 after a
    // mistake. Then text is what to print, on stdout for 0, stderr for 2.
    std::optional<int> exitCode;
    QString text;
};

// arguments as main() has them, the program's name first.
CommandLine parseCommandLine(const QStringList& arguments);

// Prints a parse's text and gives its exit code; nullopt when the program goes on.
std::optional<int> finishEarly(const CommandLine& commandLine);

} // namespace desktop
