#pragma once
// How far a room runs behind its programme, from wall-clock times and
// durations alone, so that any moment of a talk can be worked out (and
// checked) without a clock that runs.
#include <QDateTime>
#include <cstdint>
#include <optional>

namespace programme {

// A talk under way, as the wall clock saw it go.
struct TalkGoing {
    QDateTime started;         // when スタート was pressed
    std::int64_t length = 0;   // the clock's talk length then, in seconds
    std::int64_t pausedMs = 0; // its pauses so far, the one under way included
};

// How far the room runs behind at now, in milliseconds (negative: early),
// for a talk planned to begin at plannedStart and to last plannedLength
// seconds. Set up but not started (no going): how far now is past its
// planned start. Under way: how far its expected end (its start, plus its
// length, plus its pauses so far) lies past its planned end (its planned
// start plus plannedLength). Once now is past the expected end (overtime)
// the talk ends no sooner than now, which then stands for its expected end:
// a talk in overtime runs the room behind by at least how far now is past
// its planned end, and more each second, running or paused.
std::int64_t behindMs(const QDateTime& plannedStart, std::int64_t plannedLength,
                      const std::optional<TalkGoing>& going, const QDateTime& now);

// The same in whole seconds, as the status carries it: rounded down, so that
// it turns once a second, on the second, and is 0 (定刻) only for the first
// second from the planned moment.
std::int32_t behindSeconds(const QDateTime& plannedStart, std::int64_t plannedLength,
                           const std::optional<TalkGoing>& going, const QDateTime& now);

} // namespace programme
