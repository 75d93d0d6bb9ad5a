#pragma once
// A session's programme from a file a spreadsheet writes: CSV (RFC 4180) in
// UTF-8, a header row naming the columns title, talk, bell1, bell2, start
// and language in any order, then one talk a row, its times as on the
// command line (M or M:SS), a bell empty or "off" for none, its planned
// start as HH:MM or empty, and the language its speaker reads (ja, en) or
// empty for the clock's. A talk without a start after one with a start is
// planned to begin when the talk before it was planned to end.
#include "remote/talks.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace programme {

// The talks of a file, or nullopt with why: one line naming the file, the
// line and the problem ("session.csv:4: talk \"12:75\": seconds must be below 60").
// A file is read up to 4 MB, a row up to 64 fields, a programme up to 10,000
// talks, so that whatever it holds, reading it takes little memory.
std::optional<Talks> readProgramme(const QString& path, QString* why);
// The same for a file's bytes; name is what why calls the file.
std::optional<Talks> parseProgramme(const QByteArray& bytes, const QString& name, QString* why);

} // namespace programme
