#include "timer.h"

#include <QPointer>
#include <chrono>

namespace {
constexpr std::int64_t intervalNs = std::int64_t(TTimer::Interval) * 1'000'000;
}

std::int64_t TTimer::steadyNowNs()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

TTimer::TTimer(QObject* owner) : QObject(owner)
{
    m_wake.setSingleShot(true);
    m_wake.setTimerType(Qt::PreciseTimer);
    connect(&m_wake, &QTimer::timeout, this, &TTimer::deliverDueTicks);
}

void TTimer::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    if (enabled) {
        m_enabledAtNs = m_clock();
        m_ticksDelivered = 0;
        armForNextTick();
    } else {
        m_wake.stop();
    }
}

std::int64_t TTimer::nextTickDueNs() const
{
    return m_enabledAtNs + (m_ticksDelivered + 1) * intervalNs;
}

bool TTimer::fireTick()
{
    if (!m_enabled)
        return false;
    // A tick fired by hand takes the place of the next scheduled one.
    ++m_ticksDelivered;
    deliver();
    if (m_enabled)
        armForNextTick();
    return true;
}

void TTimer::deliverDueTicks()
{
    const QPointer<TTimer> alive(this);
    while (m_enabled && m_clock() >= nextTickDueNs()) {
        ++m_ticksDelivered;
        deliver();
        // The handler may have deleted the timer; one that disabled it, or
        // disabled and enabled it afresh, ends the loop by its next due time.
        if (!alive)
            return;
    }
    if (m_enabled)
        armForNextTick();
}

void TTimer::deliver()
{
    if (OnTimer)
        OnTimer();
}

void TTimer::armForNextTick()
{
    const std::int64_t waitNs = nextTickDueNs() - m_clock();
    // Round up: waking a little early would only find the tick not yet due.
    const std::int64_t waitMs = waitNs <= 0 ? 0 : (waitNs + 999'999) / 1'000'000;
    m_wake.start(int(waitMs));
}
