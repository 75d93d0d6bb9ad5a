#include "options.h"

#include <QRegularExpression>
#include <limits>

using namespace Qt::StringLiterals;

namespace desktop {

std::optional<Action> actionNamed(const QString& name)
{
    if (name == u"toggle")
        return Action::Toggle;
    if (name == u"reset")
        return Action::Reset;
    if (name == u"show")
        return Action::Show;
    if (name == u"next")
        return Action::Next;
    if (name == u"previous")
        return Action::Previous;
    return std::nullopt;
}

std::optional<std::int32_t> parseTime(const QString& text, QString* why)
{
    static const QRegularExpression form(uR"(^(\d+)(?::(\d\d))?$)"_s);
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch()) {
        *why = text.startsWith(u'-') ? u"a time cannot be negative"_s
                                     : u"a time is M minutes or M:SS"_s;
        return std::nullopt;
    }
    const int seconds = match.captured(2).isEmpty() ? 0 : match.captured(2).toInt();
    if (seconds >= 60) {
        *why = u"seconds must be below 60"_s;
        return std::nullopt;
    }
    bool small = false;
    const qint64 minutes = match.captured(1).toLongLong(&small); // fails past 19 digits
    constexpr qint64 most = std::numeric_limits<std::int32_t>::max();
    if (!small || minutes > most / 60 || minutes * 60 + seconds > most) {
        *why = u"the clock holds at most 35791394:07"_s;
        return std::nullopt;
    }
    return std::int32_t(minutes * 60 + seconds);
}

QString formatTime(std::int32_t seconds)
{
    return u"%1:%2"_s.arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace desktop
