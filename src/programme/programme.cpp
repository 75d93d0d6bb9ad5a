#include "programme.h"

#include "Unit1.h"
#include "remote/remote.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace programme {

Programme::Programme(TForm1& form, Talks talks) : QObject(&form), m_form(form), m_talks(std::move(talks))
{
    setObjectName(u"Programme"_s);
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
    setUpCurrent();
}

QString Programme::title() const
{
    return m_current < m_talks.size() ? m_talks[m_current].title : QString();
}

QString Programme::nextTitle() const
{
    return m_current + 1 < m_talks.size() ? m_talks[m_current + 1].title : QString();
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
        return;
    }
    if (!std::exchange(m_resetPressed, false))
        return;
    // The talk under way has ended: the next one is set up. After the last,
    // the clock keeps what the reset gave it.
    if (std::exchange(m_underWay, false) && m_current < m_talks.size())
        ++m_current;
    if (m_current >= m_talks.size())
        return;
    setUpCurrent();
    emit m_form.changed(); // the rows were set, as far as anyone beside the window can tell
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
