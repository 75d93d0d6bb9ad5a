/*
 * Runs a countdown with two bells and an overtime count, and keeps beside its numbers the View
 * that a window should match. The state decides what a press or a tick does: presses start, pause
 * and resume, while ticks lower the remaining time in Valid and raise the overtime in Over. The
 * first start copies the talk length into the limit, from which bells, progress and a later reset
 * are worked out. Methods that change a number end with syncFields, so the plain copies in the
 * View agree with it.
 */
#include "clockmodel.h"

#include <limits>

namespace model {

namespace {
constexpr std::int32_t maxSeconds = std::numeric_limits<std::int32_t>::max();
const char* const headingRemaining = "講演残り時間";
const char* const headingRemainingPaused = "講演残り時間 - 中断中";
const char* const headingOver = "超過時間";
const char* const headingOverPaused = "超過時間 - 中断中";
const char* const headingTalk = "講演時間";
} // namespace

const char* colourName(Colour colour)
{
    switch (colour) {
    case Colour::WindowText: return "clWindowText";
    case Colour::BtnFace: return "clBtnFace";
    case Colour::Red: return "clRed";
    case Colour::Lime: return "clLime";
    case Colour::Yellow: return "clYellow";
    }
    return "?";
}

ClockModel::ClockModel()
{
    // The opening heading is the one for remaining time, whereas reset puts up the one for talk
    // time.
    m_view.button1Caption = "スタート";
    m_view.headingCaption = headingRemaining;
    showTalk();
    showBig(m_remain);
    showBell1();
    showBell2();
    syncFields();
}

// Minutes are never carried into hours: 3725 seconds give "62" here and "05" from secondsOf.
std::string ClockModel::minutesOf(std::int32_t seconds)
{
    return std::to_string(seconds / 60);
}

std::string ClockModel::secondsOf(std::int32_t seconds)
{
    const std::int32_t s = seconds % 60;
    return (s < 10 ? "0" : "") + std::to_string(s);
}

// Counting up stops at the largest count the clock can hold, rather than
// wrapping round to a negative time.
std::int32_t ClockModel::plus(std::int32_t value, std::int32_t step)
{
    // Comparing with the maximum less the step keeps the sum from overflowing. A step that does
    // not fit is dropped whole, not cut down to the maximum.
    return value <= maxSeconds - step ? value + step : value;
}

void ClockModel::showTalk()
{
    m_view.talkMinutes = minutesOf(m_talk);
    m_view.talkSeconds = secondsOf(m_talk);
}

void ClockModel::showBig(std::int32_t seconds)
{
    m_view.bigMinutes = minutesOf(seconds);
    m_view.bigSeconds = secondsOf(seconds);
}

void ClockModel::showBell1()
{
    m_view.bell1.minutes = minutesOf(m_bell1);
    m_view.bell1.seconds = secondsOf(m_bell1);
}

void ClockModel::showBell2()
{
    m_view.bell2.minutes = minutesOf(m_bell2);
    m_view.bell2.seconds = secondsOf(m_bell2);
}

// Spinning a bell's time passes true, so it also brings back a bell that a start had switched off.
void ClockModel::setBell(View::Bell& bell, bool on)
{
    bell.checked = on;
    bell.enabled = on;
    bell.digitsVisible = on;
}

void ClockModel::syncFields()
{
    // Indexed by the enumerator's value, so the order must stay that of State.
    static const char* const names[] = {"start", "valid", "validStop", "over", "overStop"};
    m_view.timerState = names[int(m_state)];
    m_view.talkTime = m_talk;
    m_view.remainTime = m_remain;
    m_view.overTime = m_over;
    m_view.bell1Time = m_bell1;
    m_view.bell2Time = m_bell2;
    m_view.limitTime = m_limit;
}

void ClockModel::startStopResume()
{
    View& v = m_view;
    if (m_state == State::Valid || m_state == State::Over) {
        m_state = m_state == State::Valid ? State::ValidStop : State::OverStop;
        v.headingCaption = m_state == State::ValidStop ? headingRemainingPaused : headingOverPaused;
        v.button3Visible = true;
        v.timerEnabled = false;
        v.button1Caption = "再開";
        syncFields();
        return;
    }

    v.talkAdjustersVisible = false;
    if (m_state == State::Start) {
        // Fixed only when starting from Start; a resume keeps the limit, even if the remaining
        // time was adjusted during the pause.
        m_limit = m_talk;
        // Start first becomes a paused state, so the next line can begin and resume alike. A talk
        // of 0 goes straight to overtime.
        m_state = m_talk > 0 ? State::ValidStop : State::OverStop;
    }
    m_state = m_state == State::ValidStop ? State::Valid : State::Over;

    // A single bell is always bell 1.
    if (v.bell2.checked && !v.bell1.checked) {
        m_bell1 = m_bell2;
        showBell1();
        v.bell1.checked = true;
        v.bell2.checked = false;
        // enableEditing restores the colour and the units, but the mark and the enabled flag
        // return only when bell 2 is spun.
        v.bell2.digitsColour = Colour::BtnFace;
        v.bell2.enabled = false;
        v.bell2.unitsEnabled = false;
    }
    // Bell 1 is always the earlier one.
    if (m_bell2 < m_bell1 && v.bell2.checked) {
        // Bells at 420 and 300 become 300 and 420, so that tick shows lime before yellow.
        std::swap(m_bell1, m_bell2);
        showBell1();
        showBell2();
        std::swap(v.bell1.checked, v.bell2.checked);
    }
    // Bell times count from the start of the talk, so one beyond the limit could never ring. One
    // equal to the limit stays and rings at zero.
    if (m_bell2 > m_limit)
        setBell(v.bell2, false);
    if (m_bell1 > m_limit)
        setBell(v.bell1, false);

    v.bellAdjustersEnabled = false;
    v.adjusterVisible = false;
    // Resuming a countdown leaves the digits' colour alone, so a bell's lime or yellow outlasts a
    // pause.
    if (m_state == State::Valid) {
        v.headingCaption = headingRemaining;
    } else {
        v.headingCaption = headingOver;
        v.headingColour = Colour::Red;
        v.digitsColour = Colour::Red;
    }
    v.timerEnabled = true;
    v.button2Enabled = true;
    v.button3Visible = false;
    v.button1Caption = "停止";
    syncFields();
}

void ClockModel::tick()
{
    View& v = m_view;
    if (!v.timerEnabled)
        return;
    if (m_state == State::Valid) {
        if (m_remain > 0) {
            --m_remain;
            // Widened to 64 bits because the product can exceed 32; 450 left of 600 gives 75. The
            // limit must not be zero here, which a start ensures by entering Valid only with a
            // positive talk.
            v.progress = int(std::int64_t(m_remain) * 100 / m_limit);
            // The Over branch below is not entered on this same tick, so overtime shows 1 only
            // after the next one.
            if (m_remain == 0) {
                ++v.beeps;
                m_state = State::Over;
                v.digitsColour = Colour::Red;
                v.headingColour = Colour::Red;
                m_over = 0;
                v.headingCaption = headingOver;
            }
        }
        // With a limit of 600, a bell at 300 rings when 300 remain. A bell at the limit rings on
        // the tick that reaches zero, adding a second beep and replacing the red digits with its
        // own colour.
        if (m_limit - m_bell1 == m_remain && v.bell1.checked) {
            ++v.beeps;
            v.digitsColour = Colour::Lime;
            v.bell1.boxColour = Colour::Red;
        }
        if (m_limit - m_bell2 == m_remain && v.bell2.checked) {
            ++v.beeps;
            v.digitsColour = Colour::Yellow;
            v.bell2.boxColour = Colour::Red;
        }
        showBig(m_remain);
    } else if (m_state == State::Over) {
        m_over = plus(m_over, 1);
        showBig(m_over);
    }
    syncFields();
}

void ClockModel::enableEditing()
{
    View& v = m_view;
    v.bellAdjustersEnabled = true;
    v.button3Visible = false;
    // Needs a limit already set by a start, since it is 0 before that. State and remaining time
    // are untouched, so a paused talk can still be resumed.
    m_talk = m_limit;
    v.bell2.digitsColour = Colour::WindowText;
    v.bell2.unitsEnabled = true;
    v.adjusterVisible = true;
    syncFields();
}

void ClockModel::reset()
{
    View& v = m_view;
    m_state = State::Start;
    v.headingColour = Colour::WindowText;
    v.headingCaption = headingTalk;
    v.bell1.boxColour = Colour::WindowText;
    v.bell2.boxColour = Colour::WindowText;
    v.digitsColour = Colour::WindowText;
    m_talk = m_limit;
    m_remain = m_limit;
    m_over = 0;
    enableEditing();
    // Must follow enableEditing, which has just made this adjuster visible.
    v.adjusterVisible = false;
    v.button1Caption = "スタート";
    v.talkAdjustersVisible = true;
    showBig(m_talk);
    syncFields();
}

bool ClockModel::spinAnswers(int spin) const
{
    switch (spin) {
    case 1:
    case 2: return m_view.talkAdjustersVisible;
    case 7: return m_view.adjusterVisible;
    // Spins 3 to 6 set the bells.
    default: return m_view.bellAdjustersEnabled;
    }
}

void ClockModel::spinUp(int spin)
{
    if (!spinAnswers(spin))
        return;
    View& v = m_view;
    switch (spin) {
    case 1:
    case 2:
        m_talk = plus(m_talk, spin == 1 ? 60 : 1);
        // Spins 1 and 2 answer only while the talk adjusters show, which a start ends, so this
        // cannot disturb a talk under way.
        m_remain = m_talk;
        showTalk();
        showBig(m_remain);
        break;
    case 3:
    case 4:
        m_bell1 = plus(m_bell1, spin == 3 ? 60 : 1);
        setBell(v.bell1, true);
        showBell1();
        break;
    case 5:
    case 6:
        m_bell2 = plus(m_bell2, spin == 5 ? 60 : 1);
        setBell(v.bell2, true);
        showBell2();
        break;
    case 7:
        // Adding time runs back through overtime into the countdown: overtime 2 goes to 1, then 0,
        // and the next step gives 1 second remaining in a paused countdown. The remaining time
        // never rises past the limit.
        if (m_remain > 0) {
            v.digitsColour = Colour::WindowText;
            if (m_remain < m_limit)
                ++m_remain;
            showBig(m_remain);
        } else if (m_over > 0) {
            --m_over;
            showBig(m_over);
        } else if (m_remain < m_limit) {
            m_remain = 1;
            v.digitsColour = Colour::WindowText;
            m_state = State::ValidStop;
            v.headingColour = Colour::WindowText;
            v.headingCaption = headingTalk;
            showBig(m_remain);
        }
        break;
    }
    syncFields();
}

void ClockModel::spinDown(int spin)
{
    if (!spinAnswers(spin))
        return;
    View& v = m_view;
    // A step that would go below zero is refused, so 45 less a minute stays 45.
    const auto minus = [](std::int32_t value, std::int32_t step) {
        return value >= step ? value - step : value;
    };
    switch (spin) {
    case 1:
    case 2:
        m_talk = minus(m_talk, spin == 1 ? 60 : 1);
        m_remain = m_talk;
        showTalk();
        showBig(m_remain);
        break;
    case 3:
    case 4:
        m_bell1 = minus(m_bell1, spin == 3 ? 60 : 1);
        setBell(v.bell1, true);
        showBell1();
        break;
    case 5:
    case 6:
        m_bell2 = minus(m_bell2, spin == 5 ? 60 : 1);
        setBell(v.bell2, true);
        showBell2();
        break;
    case 7:
        // The reverse of spinUp: remaining 2 goes to 1, then to 0 in paused overtime, and further
        // steps count the overtime up from there.
        if (m_remain >= 2) {
            --m_remain;
            showBig(m_remain);
        } else {
            v.digitsColour = Colour::Red;
            m_state = State::OverStop;
            v.headingColour = Colour::Red;
            v.headingCaption = headingOverPaused;
            if (m_remain == 1) {
                m_over = 0;
                m_remain = 0;
                showBig(m_remain);
            } else {
                m_over = plus(m_over, 1);
                showBig(m_over);
            }
        }
        break;
    }
    syncFields();
}

void ClockModel::toggleBell(int bell)
{
    View::Bell& b = bell == 1 ? m_view.bell1 : m_view.bell2;
    // No syncFields is needed, as the mark lives only in the View.
    if (b.enabled)
        b.checked = !b.checked;
}

void ClockModel::setFields(std::int32_t talk, std::int32_t remain, std::int32_t over,
                           std::int32_t limit)
{
    // State, digits and bells stay as they were; the large digits follow at the next tick or spin
    // that redraws them. Values are taken unchecked, so a running countdown with time left needs a
    // limit other than zero.
    m_talk = talk;
    m_remain = remain;
    m_over = over;
    m_limit = limit;
    syncFields();
}

} // namespace model
