#pragma once
// What may be asked of the clock, in the same words wherever it is asked: on
// the command line, over the session bus, at the start of a clock. Nothing
// here needs a display, so that the launcher speaks it as the clock does.
#include <QString>
#include <cstdint>
#include <optional>

namespace desktop {

// A bell row as given: at a time into the talk, or off.
struct BellPreset {
    bool on = true;
    std::int32_t seconds = 0;
};

// What a caller asks of the running clock, as a click on its window would.
enum class Action { None, Toggle, Reset, Show, Status, Next, Previous, Message };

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
    // The chair's control of the browser view, switched on at start (and
    // the view served with it).
    bool webControl = false;
    // With web: no address printed, as a launcher's output goes to the
    // session's log and the control's carries its key; the browser view's
    // window shows them.
    bool quiet = false;
    // With Status: a line at every change until the clock ends; JSON lines.
    bool follow = false;
    bool json = false;
    // The session's talks from a CSV file, and the file every talk's row is appended to.
    std::optional<QString> programme;
    std::optional<QString> record;
    // The language the speaker reads ("ja", "en"), for the talks the
    // programme gives none, or without a programme; ja when not given.
    std::optional<QString> language;
    // With Message: the text for the speaker ("" clears it), as given.
    QString message;
    // The clock as a room of the conference in this file, of this name.
    std::optional<QString> conference;
    QString room;
    // The organisers' overview of the conference in this file, instead of a
    // clock (with follow, its rooms' changes printed instead of a window).
    std::optional<QString> overview;

    // Settings rows (or a start) to set up, as opposed to an action.
    bool setsUp() const { return talk || bell1 || bell2 || start; }
    // Asked of a running clock only; a new window could not answer them.
    bool needsRunningClock() const
    {
        return action == Action::Reset || action == Action::Status || action == Action::Next
               || action == Action::Previous || action == Action::Message;
    }
};

// "toggle", "reset", "show", "next", "previous": the actions' names on the
// bus and in the launcher entry.
std::optional<Action> actionNamed(const QString& name);

// A message to the speaker's longest text, in characters (code points).
inline constexpr int messageLength = 60;
// A message as the speaker's display, the pages and the status show it: on
// one line (each line break or tab a space, other control characters
// dropped), without white space around it. nullopt when it is then longer
// than messageLength, and why says so. "" is no message.
std::optional<QString> speakerMessage(const QString& text, QString* why);

// "M" or "M:SS" as seconds; why says what is wrong when it is not a time.
std::optional<std::int32_t> parseTime(const QString& text, QString* why);
// Seconds as the rows show them: "12:05".
QString formatTime(std::int32_t seconds);

} // namespace desktop
