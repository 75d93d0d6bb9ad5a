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
// status, the speaker's display and the bus's next and previous.
#include "remote/remote.h"
#include "remote/talks.h"

#include <QObject>
#include <QString>
#include <optional>

class TForm1;

namespace programme {

class Programme : public QObject {
    Q_OBJECT
public:
    // A child of the form; sets the first talk's rows.
    Programme(TForm1& form, Talks talks);

    // One talk on (+1) or back (-1); nullopt when done, or why not.
    std::optional<desktop::Refusal> step(int by);

    // The talk set up or under way, and the one after it; empty after the last.
    QString title() const;
    QString nextTitle() const;
    // The index of that talk; the number of talks once the programme is over.
    std::size_t current() const { return m_current; }
    const Talks& talks() const { return m_talks; }

private:
    void clockChanged();
    void setUpCurrent();

    TForm1& m_form;
    Talks m_talks;
    std::size_t m_current = 0;
    bool m_underWay = false;    // the current talk was started
    bool m_resetPressed = false; // リセット was clicked; its handler runs now
};

// The programme of a form, if it has one.
Programme* programmeOf(const TForm1& form);

} // namespace programme
