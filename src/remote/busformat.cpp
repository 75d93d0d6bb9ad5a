/*
 * Puts a clock's status into the shapes it travels in, a line of key=value text, compact JSON and
 * a map of named properties, and reads the map back. The property functions share one list of
 * names and fields, so a status sent whole by propertiesOf() and then kept up with
 * changedProperties() can be rebuilt with statusFromProperties() and withChanges(). The rows that
 * set the clock make the same trip through rowsForBus() and rowsFromBus(), which refuses a map
 * with any bad row in it. No state is kept between calls.
 */
#include "busformat.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaType>
#include <array>

using namespace Qt::StringLiterals;

namespace desktop {

namespace {

// A caller's text in an error message, never longer than a line.
QString shown(const QString& text)
{
    return text.size() <= 40 ? text : text.left(40) + u"…"_s;
}

// The time set for a bell that is off is dropped: "off" stands in its place, the same word that
// rowsFromBus() takes.
QString bellText(bool on, std::int32_t at)
{
    return on ? formatTime(at) : u"off"_s;
}

// The texts that the line and the JSON carry where they are not empty, by their keys.
std::array<std::pair<QString, const QString*>, 5> notes(const ClockStatus& status)
{
    // Pointers into the status, not copies: the result must not outlive it. The order here is the
    // order of the texts in line().
    return {{{u"title"_s, &status.title},
             {u"next"_s, &status.next},
             {u"record"_s, &status.record},
             {u"message"_s, &status.message},
             {u"conference"_s, &status.conference}}};
}

} // namespace

QString ClockStatus::line() const
{
    // All the values go into one arg() call, so a "%1" inside one of them is not filled in by the
    // next.
    QString line = u"state=%1 display=%2 talk=%3 bell1=%4 bell2=%5"_s.arg(
        state, display, formatTime(talk), bellText(bell1On, bell1), bellText(bell2On, bell2));
    // In double quotes, with \" and \\ escaped; the texts are on one line already.
    const auto quoted = [](QString text) {
        // Backslashes first: a"b becomes a\"b. The other way round, the backslash just put before
        // the quote would be doubled and the quote would end the text early.
        return u'"' + text.replace(u'\\', u"\\\\"_s).replace(u'"', u"\\\""_s) + u'"';
    };
    for (const auto& [key, text] : notes(*this))
        if (!text->isEmpty())
            line += u' ' + key + u'=' + quoted(*text);
    // Asks whether there is a value, not whether it is zero: a room exactly on time still gets
    // behind=0.
    if (behind)
        line += u" behind="_s + QString::number(*behind);
    return line;
}

QByteArray ClockStatus::json() const
{
    const auto bell = [](bool on, std::int32_t at) { return on ? formatTime(at) : u"なし"_s; };
    const QString tooltip = u"%1 %2（講演時間 %3、１ベル %4、２ベル %5）"_s.arg(
        heading, display, formatTime(talk), bell(bell1On, bell1), bell(bell2On, bell2));
    QJsonObject object{
        {u"state"_s, state},
        {u"display"_s, display},
        {u"talk"_s, formatTime(talk)},
        {u"bell1"_s, bellText(bell1On, bell1)},
        {u"bell2"_s, bellText(bell2On, bell2)},
        {u"heading"_s, heading},
        {u"colour"_s, colour},
        {u"progress"_s, progress},
        // As a panel's custom module reads a status command's JSON.
        {u"text"_s, display},
        {u"class"_s, colour},
        {u"percentage"_s, progress},
        {u"tooltip"_s, tooltip},
        {u"alt"_s, state},
    };
    for (const auto& [key, text] : notes(*this))
        if (!text->isEmpty())
            object.insert(key, *text);
    if (behind)
        object.insert(u"behind"_s, *behind);
    // Replaces the tooltip put in above, with the title on a line of its own before it.
    if (!title.isEmpty())
        object.insert(u"tooltip"_s, title + u'\n' + tooltip);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A field added to ClockStatus has to be added here by hand, or two statuses that differ only in
// it compare as equal.
bool operator==(const ClockStatus& a, const ClockStatus& b)
{
    return a.state == b.state && a.display == b.display && a.talk == b.talk
           && a.bell1On == b.bell1On && a.bell2On == b.bell2On && a.bell1 == b.bell1
           && a.bell2 == b.bell2 && a.heading == b.heading && a.colour == b.colour
           && a.progress == b.progress && a.title == b.title && a.next == b.next
           && a.record == b.record && a.message == b.message && a.conference == b.conference
           && a.behind == b.behind;
}

QString behindWords(std::int32_t seconds)
{
    // Without this case 0 would leave no minutes and no seconds, and only the word for early.
    if (seconds == 0)
        return u"定刻"_s;
    // Widened before the sign is turned, as the lowest int32 has no positive counterpart. So -90
    // gives 1分30秒早い, and 120 gives 2分遅れ with no seconds part.
    const std::int64_t s = seconds < 0 ? -std::int64_t(seconds) : seconds;
    QString words;
    if (s >= 60)
        words += QString::number(s / 60) + u'分';
    if (s % 60 != 0)
        words += QString::number(s % 60) + u'秒';
    return words + (seconds > 0 ? u"遅れ"_s : u"早い"_s);
}

// The first bad row ends it with nothing returned and its reason in why, which must not be null.
// The map is walked in key order, so of two bad rows the one with the lower key is named. A row
// that is absent leaves its option as it was made.
std::optional<Options> rowsFromBus(const QVariantMap& rows, QString* why)
{
    Options options;
    const auto seconds = [&](const QString& key, const QVariant& value) -> std::optional<int> {
        // The exact type is asked for, since toInt() would also convert a text such as "600" or a
        // double.
        if (value.metaType().id() != QMetaType::Int) {
            *why = key + u" is a number of seconds (int32)"_s;
            return std::nullopt;
        }
        if (value.toInt() < 0) {
            *why = key + u" cannot be negative"_s;
            return std::nullopt;
        }
        return value.toInt();
    };
    for (auto it = rows.cbegin(); it != rows.cend(); ++it) {
        const QString& key = it.key();
        const QVariant& value = it.value();
        if (key == u"talk") {
            options.talk = seconds(key, value);
            if (!options.talk)
                return std::nullopt;
        } else if (key == u"bell1" || key == u"bell2") {
            std::optional<BellPreset>& bell = key == u"bell1" ? options.bell1 : options.bell2;
            if (value.metaType().id() == QMetaType::QString && value.toString() == u"off") {
                bell = BellPreset{false, 0};
            } else if (const std::optional<int> at = seconds(key, value)) {
                bell = BellPreset{true, *at};
            } else {
                *why += u", or the string \"off\""_s;
                // seconds() has already put its reason in why, so the text is added to it, not
                // set.
                return std::nullopt;
            }
        } else if (key == u"start") {
            if (value.metaType().id() != QMetaType::Bool) {
                *why = u"start is a boolean"_s;
                return std::nullopt;
            }
            options.start = value.toBool();
        } else {
            *why = u"no row named \"%1\"; there are talk, bell1, bell2 and start"_s.arg(shown(key));
            return std::nullopt;
        }
    }
    return options;
}

// Options that are not set give no row, and start is sent only when true. The casts to int matter,
// because rowsFromBus() takes no other number type. A bell that is off goes as "off" and comes
// back with 0 seconds.
QVariantMap rowsForBus(const Options& options)
{
    QVariantMap rows;
    if (options.talk)
        rows.insert(u"talk"_s, int(*options.talk));
    for (auto [key, bell] : {std::pair{u"bell1"_s, &options.bell1}, {u"bell2"_s, &options.bell2}})
        if (*bell)
            rows.insert(key, (*bell)->on ? QVariant(int((*bell)->seconds)) : QVariant(u"off"_s));
    if (options.start)
        rows.insert(u"start"_s, true);
    return rows;
}

namespace {

// Every property of the clock interface with the field it shows: the one list
// that the properties, their changes and their reading back all go by.
template <typename Visit> void forEachProperty(Visit visit)
{
    // The fields differ in type, so visit has to be a generic callable. A field added here reaches
    // the whole map, the changes and the reading back, but not operator==.
    visit(u"State"_s, &ClockStatus::state);
    visit(u"Display"_s, &ClockStatus::display);
    visit(u"TalkLength"_s, &ClockStatus::talk);
    visit(u"Bell1On"_s, &ClockStatus::bell1On);
    visit(u"Bell2On"_s, &ClockStatus::bell2On);
    visit(u"Bell1Time"_s, &ClockStatus::bell1);
    visit(u"Bell2Time"_s, &ClockStatus::bell2);
    visit(u"Heading"_s, &ClockStatus::heading);
    visit(u"Colour"_s, &ClockStatus::colour);
    visit(u"Progress"_s, &ClockStatus::progress);
    visit(u"Title"_s, &ClockStatus::title);
    visit(u"NextTitle"_s, &ClockStatus::next);
    visit(u"RecordProblem"_s, &ClockStatus::record);
    visit(u"Message"_s, &ClockStatus::message);
    visit(u"ConferenceProblem"_s, &ClockStatus::conference);
}

// An int32 has no empty value, as the texts have: how far the room runs
// behind is its seconds and, beside them, whether there are any.
const QString behindProperty = u"Behind"_s;
const QString behindKnownProperty = u"BehindKnown"_s;

} // namespace

QVariantMap propertiesOf(const ClockStatus& status)
{
    QVariantMap properties;
    forEachProperty([&](const QString& name, auto field) { properties.insert(name, status.*field); });
    // 0 is sent both for a room on time and for one not known; BehindKnown tells the two apart.
    properties.insert(behindProperty, int(status.behind.value_or(0)));
    properties.insert(behindKnownProperty, status.behind.has_value());
    return properties;
}

QVariantMap changedProperties(const ClockStatus& before, const ClockStatus& now)
{
    QVariantMap changed;
    forEachProperty([&](const QString& name, auto field) {
        if (before.*field != now.*field)
            changed.insert(name, now.*field);
    });
    // The two are compared separately: from unknown to 0 only BehindKnown changes, from unknown to
    // 120 both do, and from 120 to 180 only Behind.
    if (before.behind.value_or(0) != now.behind.value_or(0))
        changed.insert(behindProperty, int(now.behind.value_or(0)));
    if (before.behind.has_value() != now.behind.has_value())
        changed.insert(behindKnownProperty, now.behind.has_value());
    return changed;
}

ClockStatus withChanges(ClockStatus status, const QVariantMap& changed)
{
    // A name missing from the map leaves its field alone, so a map of changes and a whole one are
    // read alike.
    forEachProperty([&](const QString& name, auto field) {
        auto& value = status.*field;
        const auto it = changed.constFind(name);
        if (it != changed.constEnd())
            value = it->template value<std::decay_t<decltype(value)>>();
    });
    // Either may come without the other: a status without any has 0 seconds.
    const std::int32_t seconds = changed.value(behindProperty, int(status.behind.value_or(0))).toInt();
    // BehindKnown decides: Behind 120 on a status without any is dropped unless BehindKnown comes
    // as true with it, and false clears the value whatever Behind says.
    const bool known = changed.value(behindKnownProperty, status.behind.has_value()).toBool();
    status.behind = known ? std::optional(seconds) : std::nullopt;
    return status;
}

// These seven must be present, though their types are not looked at; the other properties may be
// missing and then keep the values of a fresh ClockStatus.
std::optional<ClockStatus> statusFromProperties(const QVariantMap& properties)
{
    for (const char16_t* name : {u"State", u"Display", u"TalkLength", u"Bell1On", u"Bell2On",
                                 u"Bell1Time", u"Bell2Time"})
        if (!properties.contains(QString::fromUtf16(name)))
            return std::nullopt;
    return withChanges(ClockStatus{}, properties);
}

} // namespace desktop
