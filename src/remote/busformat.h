#pragma once
// What the clock's interface on the session bus carries, for the clock that
// serves it and for a later kelna that reads it or hands it a command line:
// the names, the status and its properties, and the rows of SetUp. Nothing
// here needs a display.
#include "remote/options.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <optional>

namespace desktop {

// The bus name, the launcher entry's name and the Wayland app id.
inline const QString applicationId = QStringLiteral("io.github.kelna.Kelna");
inline const QString objectPath = QStringLiteral("/io/github/kelna/Kelna");
inline const QString clockInterface = QStringLiteral("io.github.kelna.Kelna");
// The error of a request that a click could not have done either.
inline const QString refusedError = QStringLiteral("io.github.kelna.Kelna.Error.Refused");
// Our own calls on the bus wait this long at most for a holder of the name
// that is not a kelna, not Qt's 25 s.
constexpr int busCallTimeoutMs = 1000;

// The clock as a panel or a script reads it: a copy, taken after a change.
struct ClockStatus {
    QString state;   // start, valid, validStop, over, overStop
    QString display; // the large digits, "11:58"
    std::int32_t talk = 0;
    bool bell1On = false;
    bool bell2On = false;
    std::int32_t bell1 = 0;
    std::int32_t bell2 = 0;
    QString heading;                          // "講演残り時間", "超過時間 - 中断中", ...
    QString colour = QStringLiteral("white"); // of the digits: white, green, yellow, red
    int progress = 100;                       // the bar, in percent of the talk left
    // With a programme: the titles of the talk set up or under way and of the
    // next; with a record: why it cannot be written. Empty otherwise.
    QString title;
    QString next;
    QString record;
    // The chair's message to the speaker, on one line; empty: none.
    QString message;
    // As a room of a conference: why its link is down; empty: it is up, or none.
    QString conference;
    // How far the room runs behind its programme, in seconds (negative:
    // early); none without a planned start for the talk set up or under way.
    std::optional<std::int32_t> behind;

    // "state=valid display=11:58 talk=12:00 bell1=8:00 bell2=off", then
    // title="…", next="…", record="…", message="…" and conference="…"
    // where they are not empty, and last behind=200 where there is one.
    QString line() const;
    // One JSON object on one line: the line's fields, the heading, colour and
    // progress, and text, class, percentage, tooltip and alt as panels read them.
    QByteArray json() const;

    friend bool operator==(const ClockStatus& a, const ClockStatus& b);
    friend bool operator!=(const ClockStatus& a, const ClockStatus& b) { return !(a == b); }
};

// How far a room runs behind, in words: 「3分20秒遅れ」, 「45秒早い」,
// 「1分早い」, 「定刻」 for 0. Every second counts: minutes (however many)
// and seconds, a part that is 0 left out.
QString behindWords(std::int32_t seconds);

// The rows of a SetUp call, or why they are not rows.
std::optional<Options> rowsFromBus(const QVariantMap& rows, QString* why);
QVariantMap rowsForBus(const Options& options);
// The clock interface's properties of a status, and back; nullopt when one
// of the first seven is missing (the others may be). How far the room runs
// behind is two of them: Behind, its seconds (0 when there is none), and
// BehindKnown, whether there is one.
QVariantMap propertiesOf(const ClockStatus& status);
// The properties that differ between two statuses, with their values in now.
QVariantMap changedProperties(const ClockStatus& before, const ClockStatus& now);
std::optional<ClockStatus> statusFromProperties(const QVariantMap& properties);
// A status with the properties of a PropertiesChanged signal put in.
ClockStatus withChanges(ClockStatus status, const QVariantMap& changed);

} // namespace desktop
