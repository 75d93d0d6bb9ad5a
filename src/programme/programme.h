#pragma once
// The session's programme on the clock: the first talk's rows are set as the
// window opens, and each リセット after a talk sets the next one's, as
// --talk, --bell1 and --bell2 would; next and previous step it while the
// clock shows スタート. After the last talk the clock is as it is without a
// programme.
//
// It reaches the clock only as the command line does: TForm1's fields and
// routines through ClockRemote::setRows, and TForm1::changed(). It knows a
// リセット by its button's click, which it sees just before the handler runs.
// Its titles and its step are offered in the window's ClockHooks, for the
// status, the speaker's display and the bus's next and previous; and the
// language of the talk, for what the speaker reads.
//
// With planned starts it also tells how far the room runs behind (behind.h),
// from the wall clock's times of スタート, 停止 and 再開 of the talk. While
// the clock stands (a talk set up, a pause) that changes each second with no
// change of the clock's, so a timer then wakes once a second, on the second,
// and has the status told again (ClockHooks::statusChanged); while the clock
// counts, and without starts, it does not run.
#include "behind.h"
#include "remote/remote.h"
#include "remote/talks.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <optional>

class TForm1;

namespace programme {

class Programme : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    // A child of the form; sets the first talk's rows. Planned starts are
    // of the day now gives at first. A talk without a language, and the
    // clock after the last talk, have the clock's own (empty: ja).
    Programme(TForm1& form, Talks talks, Clock now = &QDateTime::currentDateTime,
              const QString& language = QString());

    // One talk on (+1) or back (-1); nullopt when done, or why not.
    std::optional<desktop::Refusal> step(int by);

    // The talk set up or under way, and the one after it; empty after the last.
    QString title() const;
    QString nextTitle() const;
    // The language its speaker reads.
    QString language() const;
    // The index of that talk; the number of talks once the programme is over.
    std::size_t current() const { return m_current; }
    const Talks& talks() const { return m_talks; }

    // When the talk set up or under way is planned to begin, and how far the
    // room runs behind now, in seconds; nullopt for a talk without a start.
    std::optional<QDateTime> plannedStart() const;
    std::optional<std::int32_t> behind() const;

private:
    void clockChanged();
    void noteTheTalk();
    void followBehind();
    std::optional<TalkGoing> goingAt(const QDateTime& now) const;
    void setUpCurrent();

    TForm1& m_form;
    Talks m_talks;
    Clock m_now;
    QString m_language; // of the talks without one
    QDate m_day; // of the planned starts
    std::size_t m_current = 0;
    bool m_underWay = false;    // the current talk was started
    bool m_resetPressed = false; // リセット was clicked; its handler runs now
    // With a planned start: the current talk since it was started, and the
    // start of the pause under way, if one is.
    std::optional<TalkGoing> m_going;
    QDateTime m_pausedSince;
    QTimer m_behindFollowUp{this}; // while behind changes and the clock stands
};

// The programme of a form, if it has one.
Programme* programmeOf(const TForm1& form);

} // namespace programme
