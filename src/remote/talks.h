#pragma once
// A session's talks, as the launcher reads them from the programme file and
// hands them to the clock, which sets them up one after another.
#include "remote/options.h"

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace programme {

struct Talk {
    QString title; // on one line, as the speaker's display shows it
    std::int32_t talk = 0;
    desktop::BellPreset bell1{false, 0};
    desktop::BellPreset bell2{false, 0};
    // When it is planned to begin: seconds after midnight of the day the
    // clock runs, in local time; past a day's seconds for a talk that a
    // session running on carries past midnight. None before the first talk
    // the programme gives a start.
    std::optional<std::int64_t> start = std::nullopt;
    // The language its speaker reads ("en"); empty for the clock's own
    // (--language, else ja).
    QString language = QString();
};
using Talks = std::vector<Talk>;

} // namespace programme
