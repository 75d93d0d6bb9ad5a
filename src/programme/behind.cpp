/*
 * Works out a lateness in milliseconds from wall-clock times, then floors and clamps it to 32-bit
 * seconds.
 */
#include "behind.h"

#include <algorithm>
#include <limits>

namespace programme {

std::int64_t behindMs(const QDateTime& plannedStart, std::int64_t plannedLength,
                      const std::optional<TalkGoing>& going, const QDateTime& now)
{
    if (!going)
        return plannedStart.msecsTo(now);
    const QDateTime plannedEnd = plannedStart.addSecs(plannedLength);
    // Both terms must be milliseconds: 600 s with 1500 ms paused gives 601500.
    const QDateTime expectedEnd = going->started.addMSecs(going->length * 1000 + going->pausedMs);
    return plannedEnd.msecsTo(std::max(expectedEnd, now));
}

std::int32_t behindSeconds(const QDateTime& plannedStart, std::int64_t plannedLength,
                           const std::optional<TalkGoing>& going, const QDateTime& now)
{
    const std::int64_t ms = behindMs(plannedStart, plannedLength, going, now);
    // Plain division truncates toward zero and would turn -1 ms into 0; here it gives -((1 + 999)
    // / 1000) = -1.
    const std::int64_t seconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    using limits = std::numeric_limits<std::int32_t>;
    // Clamped before the cast, which would otherwise wrap.
    return std::int32_t(std::clamp<std::int64_t>(seconds, limits::min(), limits::max()));
}

} // namespace programme
