#include "record.h"

#include "Unit1.h"
#include "programme.h"
#include "language/language.h"
#include "remote/remote.h"

#include <QFileInfo>
#include <QMetaObject>

using namespace Qt::StringLiterals;

namespace programme {

namespace {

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
// ("+00:00" rather than "Z"), so that every row reads the same way. Put
// together from the numbers, with nothing of Qt's locales or calendars: it
// may be called on the writer thread while the program ends.
QByteArray wallTime(const QDateTime& time)
{
    const auto number = [](int value, int digits) {
        return QByteArray::number(value).rightJustified(digits, '0');
    };
    const QDate date = time.date();
    const QTime clock = time.time();
    const int offset = time.offsetFromUtc();
    const int minutes = (offset < 0 ? -offset : offset) / 60;
    return number(date.year(), 4) + '-' + number(date.month(), 2) + '-' + number(date.day(), 2) + 'T'
           + number(clock.hour(), 2) + ':' + number(clock.minute(), 2) + ':' + number(clock.second(), 2)
           + (offset < 0 ? '-' : '+') + number(minutes / 60, 2) + ':' + number(minutes % 60, 2);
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
    m_file = std::make_unique<RecordFile>(
        path, header,
        [this](const QString& problem, int kept) {
            QMetaObject::invokeMethod(this, [this, problem, kept] { reported(problem, kept); },
                                      Qt::QueuedConnection);
        },
        [now = m_now] { return wallTime(now()); });
    connect(&form, &TForm1::changed, this, &Record::clockChanged);
    desktop::ClockHooks::of(form).recordProblem = [this](desktop::SessionNotes& notes) {
        if (m_problem.isEmpty())
            return;
        notes.record = u"the record %1 cannot be written (%2); rows kept back: %3"_s.arg(
            m_path, m_problem, QString::number(m_kept));
        // In the speaker's words, for the speaker's display.
        notes.recordShown = language::Words::of(notes.language).recordProblem(QFileInfo(m_path).fileName(), m_kept);
    };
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
    // The row it gets if the program ends now, however it ends.
    if (m_talk)
        m_file->setLineUnderWay(rowBeforeTheEnd(), rowAfterTheEnd());
}

// The row of the talk under way up to its end's time, and after it.
QByteArray Record::rowBeforeTheEnd() const
{
    return titleCell(m_talk->title) + ',' + duration(m_talk->planned) + ',' + wallTime(m_talk->started) + ',';
}

QByteArray Record::rowAfterTheEnd() const
{
    const TalkUnderWay& talk = *m_talk;
    const std::int64_t overtime = m_position > talk.planned ? m_position - talk.planned : 0;
    return ',' + duration(talk.talked) + ',' + duration(overtime) + ',' + QByteArray::number(talk.pauses)
           + ',' + signedDuration(talk.corrected) + '\n';
}

void Record::endTalk()
{
    if (!m_talk)
        return;
    m_file->append(rowBeforeTheEnd() + wallTime(m_now()) + rowAfterTheEnd());
    m_talk.reset();
}

// The writer ends the talk under way with the time then; rows it cannot
// write are printed on stderr.
void Record::finish()
{
    if (std::exchange(m_finished, true))
        return;
    m_file->close(lastRowsWait);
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
