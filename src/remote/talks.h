#pragma once
// A session's talks, as the launcher reads them from the programme file and
// hands them to the clock, which sets them up one after another.
#include "remote/options.h"

#include <QString>
#include <cstdint>
#include <vector>

namespace programme {

struct Talk {
    QString title; // on one line, as the speaker's display shows it
    std::int32_t talk = 0;
    desktop::BellPreset bell1{false, 0};
    desktop::BellPreset bell2{false, 0};
};
using Talks = std::vector<Talk>;

} // namespace programme
