#pragma once
// The clock's one way in for everything beside its window: the command line
// at the start, the service on the session bus, the programme, the speaker's
// display and the browser view. What they may do to the clock is no more
// than a person at its window could: the rows are set as stepping them would
// set them, the buttons are pressed only where a click would reach them, and
// every change goes through TForm1's own fields, routines and handlers.
//
// They never include one another's headers. What one of them offers the
// others (the programme's step, the speaker's display, the browser view and
// its address) it puts in the window's ClockHooks as it is installed, and
// the others find it there.
#include "remote/busformat.h"
#include "remote/options.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

class TForm1;

namespace desktop {

// Why something was refused: in English for the bus and the command line,
// in Japanese for the chair's page.
struct Refusal {
    QString english;
    QString japanese;
};

class ClockRemote {
public:
    explicit ClockRemote(TForm1& form) : m_form(form) {}

    // Each gives nullopt when done, or the one line that says why it was refused.
    // Rows (and a start) while the clock still shows スタート; refused once a
    // talk is under way, which it leaves alone.
    std::optional<QString> setUp(const Options& options);
    // toggle, reset, show, next or previous.
    std::optional<QString> activate(Action action);
    // The same, refused in both languages.
    std::optional<Refusal> act(Action action);
    // Whether the main window offers toggle, reset, next or previous now:
    // a button where a click reaches it, a step of the programme that way
    // while the clock shows スタート.
    bool offers(Action action) const;
    // The chair's message to the speaker, as speakerMessage() puts it on one
    // line; "" clears it. It stays until it is cleared or the talk is reset.
    std::optional<QString> setMessage(const QString& text);

    ClockStatus status() const;

    // The rows as a person would step them and untick them: the same fields,
    // captions and check marks, for any time the clock holds.
    static void setRows(TForm1& form, const Options& options);

private:
    std::optional<QString> blockedByDialog() const;
    void raise();

    TForm1& m_form;
};

// What the session's programme and record add to the status and to the
// speaker's display; all empty with neither.
struct SessionNotes {
    QString language;    // the speaker's ("en"); empty: the program's own, Japanese
    QString title;       // of the talk set up or under way
    QString next;        // of the talk after it
    QString record;      // why the record cannot be written, for the status
    QString recordShown; // the same for the speaker's display
    QString conference;  // why the room's link to its conference is down
};
SessionNotes sessionNotes(const TForm1& form);

// What the parts beside the window offer through here, each filled in as its
// part is made or installed: one set per window, a child of it, as long-lived
// as the parts it calls. An empty one: the clock has no such part.
class ClockHooks : public QObject {
    Q_OBJECT
public:
    // The window's hooks, made on first use; find gives null until then.
    static ClockHooks& of(TForm1& form);
    static const ClockHooks* find(const TForm1& form);

    // The programme's: its titles, and a step of one talk on (+1) or back
    // (-1), nullopt when done or else why not.
    std::function<void(SessionNotes& notes)> titles;
    std::function<std::optional<Refusal>(int by)> stepProgramme;
    // Where the programme stands: the talk set up or under way (from 0; the
    // number of talks once it is over), and how many talks it has.
    struct ProgrammePlace {
        int talk = -1;
        int talks = 0;
    };
    std::function<ProgrammePlace()> programmePlace;
    // The planned start of the talk set up or under way, and how far the room
    // runs behind it now, in seconds (negative: early); nullopt for a talk
    // without one.
    std::function<std::optional<QDateTime>()> plannedStart;
    std::function<std::optional<std::int32_t>()> behind;
    // The session's: the language the speaker of the talk set up or under
    // way reads ("en"), the programme's for that talk or --language's.
    std::function<QString()> language;
    // The record's: why it cannot be written, while it cannot.
    std::function<void(SessionNotes& notes)> recordProblem;
    // The conference's: why the room's link is down, while it is.
    std::function<void(SessionNotes& notes)> conferenceProblem;
    // The speaker's display's: opened on a screen, by name or number from 1
    // (empty: the one chosen for it).
    std::function<void(const QString& screen)> openStage;
    // The browser view's: served on the port (none: its default) and its
    // window shown; nullopt when it serves, else why not.
    std::function<std::optional<QString>(std::optional<quint16> port)> serveWeb;
    // The chair's control of it switched on (served first, if it is not) or
    // off; nullopt when done, else why not.
    std::function<std::optional<QString>(bool on)> controlWeb;

    // The browser view's address, empty while it is not served.
    const QString& webAddress() const { return m_webAddress; }
    void setWebAddress(const QString& address);
    // The chair's control address (with its key), empty while control is off.
    const QString& controlAddress() const { return m_controlAddress; }
    void setControlAddress(const QString& address);

    // The chair's message to the speaker, set through ClockRemote; empty: none.
    const QString& message() const { return m_message; }

signals:
    void webAddressChanged(const QString& address);
    void controlAddressChanged(const QString& address);
    // The status changed while the window did not (TForm1::changed() tells
    // of every other change): how far the room runs behind, each second
    // while the clock stands.
    void statusChanged();

private:
    friend class ClockRemote;
    explicit ClockHooks(TForm1& form);

    QString m_webAddress;
    QString m_controlAddress;
    QString m_message;
};

} // namespace desktop
