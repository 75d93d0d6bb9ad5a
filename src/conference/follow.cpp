/*
 * Prints a conference's rooms as lines of text until the program is ended. follow reads the
 * conference file, starts an Overview and runs Qt's event loop; each roomChanged signal puts one
 * line on standard output, as JSON or in followLine's key=value form, while trouble goes to
 * standard error.
 */
#include "follow.h"

#include "overview.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace conference {

namespace {

QString quoted(QString text)
{
    // Backslashes are doubled before the quotes are escaped; the other way round, the backslash
    // put before a quote would be doubled too. a"b becomes "a\"b".
    return u'"' + text.replace(u'\\', u"\\\\"_s).replace(u'"', u"\\\""_s) + u'"';
}

} // namespace

QByteArray followLine(const RoomView& room)
{
    // Indexed by room.presence, so the order here must match its values; a fifth value would read
    // past the end.
    static const char16_t* const presences[] = {u"unknown", u"online", u"gone", u"closed"};
    QString line = u"room="_s + quoted(room.name) + u" presence="_s + QString::fromUtf16(presences[room.presence]);
    // The order of the fields on the line. A field that is absent, an empty string or neither text
    // nor number is left out; state and display are printed without quotes.
    for (const char16_t* field : {u"state", u"display", u"title", u"next", u"message", u"behind", u"plannedStart"}) {
        const QJsonValue value = room.state.value(QString::fromUtf16(field));
        if (value.isString() && !value.toString().isEmpty())
            line += u' ' + QString::fromUtf16(field) + u'='
                    + (field == std::u16string_view(u"state") || field == std::u16string_view(u"display")
                           ? value.toString()
                           : quoted(value.toString()));
        else if (value.isDouble())
            line += u' ' + QString::fromUtf16(field) + u'=' + QString::number(value.toInteger());
    }
    if (room.lastSeen.isValid())
        line += u" lastSeen="_s + room.lastSeen.toString(Qt::ISODate);
    return line.toUtf8();
}

// argc is a reference because QCoreApplication keeps one for as long as it lives.
int follow(const QString& path, bool json, int& argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QString why;
    const std::optional<ConferenceFile> file = readConferenceFile(path, &why);
    std::unique_ptr<Overview> overview = file ? Overview::start(*file, &why) : nullptr;
    if (!overview) {
        std::fprintf(stderr, "kelna: --overview: %s\n", why.toUtf8().constData());
        return 1;
    }
    QObject::connect(overview.get(), &Overview::roomChanged, [&](const QString& name) {
        if (const std::optional<RoomView> room = overview->room(name)) {
            const QByteArray line = json ? Overview::json(*room) : followLine(*room);
            // Flushed line by line, because stdout into a pipe is otherwise buffered in blocks and
            // a reader would wait.
            std::fputs((line + '\n').constData(), stdout);
            std::fflush(stdout);
        }
    });
    // Starts as true so that a first connection that fails is reported too. After that one message
    // is printed for each loss, not for each failed retry.
    bool wasUp = true;
    QObject::connect(overview.get(), &Overview::linkChanged, [&] {
        if (!overview->up() && wasUp)
            std::fprintf(stderr, "kelna: %s\n", overview->problem().toUtf8().constData());
        wasUp = overview->up();
    });
    // The handlers refer to locals of this function, which stay alive while exec runs; overview is
    // then destroyed before application.
    return application.exec();
}

} // namespace conference
