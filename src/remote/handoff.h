#pragma once
// What the launcher hands to the clock's module (kelna-clock.so) when it is
// to be a clock itself: what it knows from its command line and its
// environment, the programme it has read, and the one thing of its own that
// the module may call back, so that the module needs none of the launcher's code.
#include "remote/options.h"
#include "remote/talks.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

class QDBusConnection;

namespace desktop {

struct Handoff {
    int& argc;
    char** argv;
    Options options;
    std::optional<programme::Talks> talks; // read before anything else is done
    QByteArray activationToken;             // Wayland's, handed to the running clock
    QByteArray startupId;                   // X11's
    QString silentOwner; // a holder of the name that was given its second already
    // For a clock that lost the program's name on bus to one that started
    // meanwhile: hands this command line to the holder and ends the program
    // once it takes it; returns when the holder does not answer as ケルナ.
    std::function<void(QDBusConnection& bus)> handOverOrGoOn;
};

} // namespace desktop
