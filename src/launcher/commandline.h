#pragma once
// The command line, read before anything needs a display: the first values
// of the settings rows, and the actions a second kelna hands to the running
// one. One table of options in commandline.cpp; a new option is a field
// here and a few lines there.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace desktop {

// A bell row as given: at a time into the talk, or off.
struct BellPreset {
    bool on = true;
    std::int32_t seconds = 0;
};

// What a caller asks of the running clock, as a click on its window would.
enum class Action { None, Toggle, Reset, Show, Status, Next, Previous };

struct Options {
    std::optional<std::int32_t> talk; // seconds
    std::optional<BellPreset> bell1;
    std::optional<BellPreset> bell2;
    bool start = false;
    Action action = Action::None;
    // The speaker's display, opened at start: on the screen of this name or
    // number, or (empty) on the one chosen for it.
    std::optional<QString> stage;
    // The browser view, served at start; on this port (0: any free one), or
    // without one on its default port.
    bool web = false;
    std::optional<quint16> webPort;
    // With Status: a line at every change until the clock ends; JSON lines.
    bool follow = false;
    bool json = false;
    // The session's talks from a CSV file, and the file every talk's row is appended to.
    std::optional<QString> programme;
    std::optional<QString> record;

    // Settings rows (or a start) to set up, as opposed to an action.
    bool setsUp() const { return talk || bell1 || bell2 || start; }
};

struct CommandLine {
    Options options;
    // Set when the program ends here: 0 after --help or --version, 2 after a
    // mistake. Then text is what to print, on stdout for 0, stderr for 2.
    std::optional<int> exitCode;
    QString text;
};

// arguments as main() has them, the program's name first.
CommandLine parseCommandLine(const QStringList& arguments);

// "M" or "M:SS" as seconds; why says what is wrong when it is not a time.
std::optional<std::int32_t> parseTime(const QString& text, QString* why);
// Seconds as the rows show them: "12:05".
QString formatTime(std::int32_t seconds);

// Prints a parse's text and gives its exit code; nullopt when the program goes on.
std::optional<int> finishEarly(const CommandLine& commandLine);

} // namespace desktop
