#pragma once
#include "types.h"

#include <QObject>
#include <QTimer>
#include <cstdint>

// The clock's tick timer. Ticks keep their phase on the monotonic clock: tick n
// comes at enable + n x Interval, however late the ones before it were handled,
// and ticks missed while the event loop stalled are delivered at once, in order.
class TTimer : public QObject {
    Q_OBJECT
public:
    explicit TTimer(QObject* owner);

    bool Enabled() const { return m_enabled; }
    // Enabling a disabled timer starts a fresh interval, disabling drops the
    // part already run, and setting the value it has does nothing.
    void setEnabled(bool enabled);

    static constexpr int Interval = 1000; // ms

    TNotifyEvent OnTimer;

    // Seams for tests and the benchmark.
    using MonotonicClock = std::int64_t (*)(); // nanoseconds, never going back
    static std::int64_t steadyNowNs();
    void setMonotonicClock(MonotonicClock clock) { m_clock = clock; }
    // One tick now, as if its interval had run out. Does nothing when disabled.
    bool fireTick();
    // Delivers every tick that is due by the clock, then waits for the next.
    void deliverDueTicks();
    std::int64_t enabledAtNs() const { return m_enabledAtNs; }
    std::int64_t ticksDelivered() const { return m_ticksDelivered; }
    std::int64_t nextTickDueNs() const;
    // How long the wake-up armed for the next tick waits, in ms, as armed;
    // -1 when none is armed.
    int nextWakeUpMs() const { return m_wake.isActive() ? m_wake.interval() : -1; }

private:
    void deliver();
    void armForNextTick();

    QTimer m_wake;
    MonotonicClock m_clock = &steadyNowNs;
    bool m_enabled = false;
    std::int64_t m_enabledAtNs = 0;
    std::int64_t m_ticksDelivered = 0;
};
