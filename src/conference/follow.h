#pragma once
// kelna --overview FILE --follow [--json]: the overview without a window,
// for scripts and signage: a line for every room at the start, and one at
// every change of a room, until the program is ended. Runs the
// conference's broker as the overview's window would.
#include <QString>

namespace conference {

int follow(const QString& file, bool json, int& argc, char** argv);

// A room's line as --follow prints it without --json:
//     room="第2会場" presence=online state=valid display=12:34 title="…" behind=-60 …
struct RoomView;
QByteArray followLine(const RoomView& room);

} // namespace conference
