#include "programme.h"

#include "Unit1.h"
#include "remote/remote.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace programme {

namespace {

bool paused(const QString& state)
{
    return state == u"validStop" || state == u"overStop";
}

} // namespace

Programme::Programme(TForm1& form, Talks talks, Clock now, const QString& language)
    : QObject(&form), m_form(form), m_talks(std::move(talks)), m_now(std::move(now)), m_language(language),
      m_day(m_now().date())
{
    setObjectName(u"Programme"_s);
    m_behindFollowUp.setObjectName(u"behindFollowUp"_s);
    m_behindFollowUp.setSingleShot(true);
    m_behindFollowUp.setTimerType(Qt::PreciseTimer); // on the second, not up to 5 % either side of it
    connect(&m_behindFollowUp, &QTimer::timeout, this, [this] {
        emit desktop::ClockHooks::of(m_form).statusChanged();
        followBehind();
    });
    // Marked before the handler runs, so that the changed() after it finds
    // the reset; a reset before any start sets the same talk up again.
    TNotifyEvent reset = std::move(form.Button2->OnClick);
    form.Button2->OnClick = [self = QPointer<Programme>(this), reset] {
        if (self)
            self->m_resetPressed = true;
        reset();
    };
    connect(&form, &TForm1::changed, this, &Programme::clockChanged);
    desktop::ClockHooks& hooks = desktop::ClockHooks::of(form);
    hooks.titles = [this](desktop::SessionNotes& notes) {
        notes.title = title();
        notes.next = nextTitle();
    };
    hooks.stepProgramme = [this](int by) { return step(by); };
    hooks.programmePlace = [this] {
        return desktop::ClockHooks::ProgrammePlace{int(m_current), int(m_talks.size())};
    };
    hooks.plannedStart = [this] { return plannedStart(); };
    hooks.behind = [this] { return behind(); };
    hooks.language = [this] { return this->language(); };
    setUpCurrent();
    followBehind();
}

QString Programme::title() const
{
    return m_current < m_talks.size() ? m_talks[m_current].title : QString();
}

QString Programme::nextTitle() const
{
    return m_current + 1 < m_talks.size() ? m_talks[m_current + 1].title : QString();
}

QString Programme::language() const
{
    if (m_current < m_talks.size() && !m_talks[m_current].language.isEmpty())
        return m_talks[m_current].language;
    return m_language;
}

void Programme::setUpCurrent()
{
    if (m_current >= m_talks.size())
        return;
    const Talk& talk = m_talks[m_current];
    desktop::Options rows;
    rows.talk = talk.talk;
    rows.bell1 = talk.bell1;
    rows.bell2 = talk.bell2;
    desktop::ClockRemote::setRows(m_form, rows);
}

void Programme::clockChanged()
{
    if (m_form.timerState != u"start") {
        m_underWay = true;
        noteTheTalk();
        followBehind();
        return;
    }
    m_going.reset();
    m_pausedSince = QDateTime();
    if (!std::exchange(m_resetPressed, false))
        return followBehind();
    // The talk under way has ended: the next one is set up. After the last,
    // the clock keeps what the reset gave it.
    if (std::exchange(m_underWay, false) && m_current < m_talks.size())
        ++m_current;
    if (m_current >= m_talks.size())
        return followBehind();
    setUpCurrent();
    emit m_form.changed(); // the rows were set, as far as anyone beside the window can tell
}

// The wall clock's times of the talk's start and pauses, for a talk with a
// planned start; read at those changes only, not at every tick.
void Programme::noteTheTalk()
{
    if (!plannedStart())
        return;
    const bool pausedNow = paused(m_form.timerState);
    if (!m_going) {
        m_going = TalkGoing{m_now(), m_form.limitTime, 0};
    } else if (pausedNow && !m_pausedSince.isValid()) {
        m_pausedSince = m_now();
    } else if (!pausedNow && m_pausedSince.isValid()) {
        m_going->pausedMs += m_pausedSince.msecsTo(m_now());
        m_pausedSince = QDateTime();
    }
}

std::optional<QDateTime> Programme::plannedStart() const
{
    if (m_current >= m_talks.size() || !m_talks[m_current].start)
        return std::nullopt;
    const std::int64_t start = *m_talks[m_current].start;
    constexpr std::int64_t day = 24 * 60 * 60;
    // As the clock on the wall reads it, that day or one a session carried it on to.
    return QDateTime(m_day.addDays(start / day), QTime::fromMSecsSinceStartOfDay(int(start % day * 1000)));
}

// The current talk as it goes at now, its pause under way counted; none
// while it is only set up.
std::optional<TalkGoing> Programme::goingAt(const QDateTime& now) const
{
    if (m_form.timerState == u"start" || !m_going)
        return std::nullopt;
    TalkGoing going = *m_going;
    if (m_pausedSince.isValid())
        going.pausedMs += m_pausedSince.msecsTo(now);
    return going;
}

std::optional<std::int32_t> Programme::behind() const
{
    const std::optional<QDateTime> start = plannedStart();
    if (!start)
        return std::nullopt;
    const QDateTime now = m_now();
    return behindSeconds(*start, m_talks[m_current].talk, goingAt(now), now);
}

// Woken just after the next whole second of behind, while the clock stands
// (set up, or paused) with a planned start; stopped otherwise.
void Programme::followBehind()
{
    const bool standing = m_form.timerState == u"start" || paused(m_form.timerState);
    const std::optional<QDateTime> start = standing ? plannedStart() : std::nullopt;
    if (!start) {
        m_behindFollowUp.stop();
        return;
    }
    const QDateTime now = m_now();
    const std::int64_t ms = behindMs(*start, m_talks[m_current].talk, goingAt(now), now);
    const std::int64_t intoTheSecond = (ms % 1000 + 1000) % 1000;
    m_behindFollowUp.start(int(1000 - intoTheSecond) + 1);
}

std::optional<desktop::Refusal> Programme::step(int by)
{
    if (m_form.timerState != u"start")
        return desktop::Refusal{u"a talk is under way; the programme stays where it is"_s,
                                u"講演中は講演を切り替えられません"_s};
    if (by > 0 && m_current >= m_talks.size())
        return desktop::Refusal{u"the programme is over; there is no next talk"_s,
                                u"最後の講演まで終わりました。次の講演はありません"_s};
    if (by < 0 && m_current == 0)
        return desktop::Refusal{u"this is the programme's first talk; there is none before it"_s,
                                u"最初の講演です。前の講演はありません"_s};
    m_current = by > 0 ? m_current + 1 : m_current - 1;
    m_underWay = false;
    setUpCurrent();
    emit m_form.changed();
    return std::nullopt;
}

Programme* programmeOf(const TForm1& form)
{
    return form.findChild<Programme*>(QString(), Qt::FindDirectChildrenOnly);
}

} // namespace programme
