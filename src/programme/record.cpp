#include "record.h"

#include "Unit1.h"
#include "programme.h"

#include <QMetaObject>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace programme {

namespace {

// How long quitting waits for the disk to take the last rows.
constexpr std::chrono::seconds lastRowsWait{5};

QByteArray duration(std::int64_t seconds)
{
    const QByteArray sign = seconds < 0 ? "-" : "";
    const std::int64_t s = seconds < 0 ? -seconds : seconds;
    return sign + QByteArray::number(s / 60) + ':' + QByteArray::number(s % 60).rightJustified(2, '0');
}

QByteArray signedDuration(std::int64_t seconds)
{
    return seconds > 0 ? '+' + duration(seconds) : duration(seconds);
}

// ISO 8601 to the second, with the offset from UTC always written out
// ("+00:00" rather than "Z"), so that every row reads the same way.
QByteArray wallTime(const QDateTime& time)
{
    const int offset = time.offsetFromUtc();
    const int minutes = (offset < 0 ? -offset : offset) / 60;
    return time.toString(u"yyyy-MM-ddTHH:mm:ss"_s).toUtf8() + (offset < 0 ? '-' : '+')
           + QByteArray::number(minutes / 60).rightJustified(2, '0') + ':'
           + QByteArray::number(minutes % 60).rightJustified(2, '0');
}

// A title, quoted. One that a spreadsheet would take for a formula (a
// programme put together from speakers' submissions can hold
// =HYPERLINK(...)) is written as text, with a ' before it, as OWASP advises
// for CSV files. The other columns are the program's own.
QByteArray titleCell(const QString& title)
{
    QByteArray text = title.toUtf8();
    if (!text.isEmpty() && QByteArrayView("=+-@\t\r").contains(text.front()))
        text.prepend('\'');
    return '"' + text.replace('"', "\"\"") + '"';
}

// Where the clock stands in the talk: seconds from its start, overtime
// past the talk's length. Ticks move it on by one, the paused-clock
// adjuster back (up) or on (down).
std::int64_t positionOf(const TForm1& form)
{
    return std::int64_t(form.limitTime) - form.remainTime + form.overTime;
}

bool running(const QString& state)
{
    return state == u"valid" || state == u"over";
}

bool paused(const QString& state)
{
    return state == u"validStop" || state == u"overStop";
}

} // namespace

const QByteArray Record::header = "title,talk,started,ended,talked,overtime,pauses,corrected\n";

Record::Record(TForm1& form, const QString& path, Clock now)
    : QObject(&form), m_form(form), m_path(path), m_now(std::move(now)), m_state(form.timerState),
      m_position(positionOf(form))
{
    setObjectName(u"Record"_s);
    m_file = std::make_unique<RecordFile>(path, header, [this](const QString& problem, int kept) {
        QMetaObject::invokeMethod(this, [this, problem, kept] { reported(problem, kept); },
                                  Qt::QueuedConnection);
    });
    connect(&form, &TForm1::changed, this, &Record::clockChanged);
}

Record::~Record()
{
    finish();
}

void Record::clockChanged()
{
    const QString& state = m_form.timerState;
    const std::int64_t position = positionOf(m_form);
    if (m_state == u"start" && state != u"start") {
        const Programme* programme = programmeOf(m_form);
        m_talk = TalkUnderWay{programme ? programme->title() : QString(), m_form.limitTime, m_now()};
    } else if (m_talk && state == u"start") {
        endTalk(); // reset: what it was before the reset is what the row holds
    } else if (m_talk) {
        const std::int64_t moved = position - m_position;
        if (running(m_state))
            m_talk->talked += moved;
        else if (paused(m_state) && paused(state))
            m_talk->corrected -= moved;
        if (running(m_state) && paused(state))
            ++m_talk->pauses;
    }
    m_state = state;
    if (state != u"start")
        m_position = position;
}

void Record::endTalk()
{
    if (!m_talk || !m_file)
        return;
    const TalkUnderWay& talk = *m_talk;
    const std::int64_t overtime = m_position > talk.planned ? m_position - talk.planned : 0;
    m_file->append(titleCell(talk.title) + ',' + duration(talk.planned) + ',' + wallTime(talk.started) + ','
                   + wallTime(m_now()) + ',' + duration(talk.talked) + ',' + duration(overtime) + ','
                   + QByteArray::number(talk.pauses) + ',' + signedDuration(talk.corrected) + '\n');
    m_talk.reset();
}

void Record::finish()
{
    if (std::exchange(m_finished, true))
        return;
    endTalk();
    const std::vector<QByteArray> left = m_file->close(lastRowsWait);
    if (left.empty())
        return;
    // Not lost: where the program's messages go, as they would have been written.
    QByteArray text = "kelna: the record " + m_path.toUtf8() + " could not be written; "
                      + QByteArray::number(qsizetype(left.size())) + " of its rows follow\n";
    for (const QByteArray& line : left)
        text += line;
    std::fwrite(text.constData(), 1, std::size_t(text.size()), stderr);
    std::fflush(stderr);
}

void Record::reported(const QString& problem, int kept)
{
    if (m_finished || (problem == m_problem && kept == m_kept))
        return;
    m_problem = problem;
    m_kept = kept;
    emit m_form.changed(); // the status and the speaker's display say so
}

Record* recordOf(const TForm1& form)
{
    return form.findChild<Record*>(QString(), Qt::FindDirectChildrenOnly);
}

} // namespace programme
