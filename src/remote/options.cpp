/*
 * Turns the words, message texts and times a caller gives into checked values, and seconds back
 * into text. Input that is not accepted gives nullopt; speakerMessage and parseTime then also
 * write the reason through why, which must not be null. The functions keep no state between calls.
 */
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

std::optional<QString> speakerMessage(const QString& text, QString* why)
{
    QString line;
    line.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        switch (c.unicode()) {
        case u'\r':
            if (i + 1 < text.size() && text[i + 1] == u'\n')
                ++i; // one break, one space
            [[fallthrough]];
        case u'\n':
        case u'\t':
        case u'\v':
        case u'\f':
        case 0x85:   // next line
        case 0x2028: // line separator
        case 0x2029: // paragraph separator
            line += u' ';
            break;
        // Embeddings, overrides and isolates, which would show the speaker
        // the text in another order than the one who sent it typed it.
        case 0x202A:
        case 0x202B:
        case 0x202C:
        case 0x202D:
        case 0x202E:
        case 0x2066:
        case 0x2067:
        case 0x2068:
        case 0x2069:
            break;
        default:
            // Halves of a surrogate pair and joiners are not in this category, so emoji come
            // through whole.
            if (c.category() != QChar::Other_Control)
                line += c;
        }
    }
    line = line.trimmed();
    // Counted in code points: an emoji held as a surrogate pair is one here, where size() would
    // say two.
    const qsizetype length = line.toUcs4().size();
    if (length > messageLength) {
        *why = u"a message is at most %1 characters; this one has %2"_s.arg(messageLength).arg(length);
        return std::nullopt;
    }
    return line;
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
    // The minutes are tested before the exact sum: 35791394 * 60 + 7 is 2147483647, the largest
    // value an int32 holds, so 35791394:07 passes and 35791394:08 does not.
    if (!small || minutes > most / 60 || minutes * 60 + seconds > most) {
        *why = u"the clock holds at most 35791394:07"_s;
        return std::nullopt;
    }
    return std::int32_t(minutes * 60 + seconds);
}

QString formatTime(std::int32_t seconds)
{
    // Minutes are not carried into hours, and seconds are padded to two digits: 3725 gives
    // "62:05".
    return u"%1:%2"_s.arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace desktop
