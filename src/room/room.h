#pragma once
// The clock as a room of a conference (--conference FILE --room NAME): at
// every change it publishes a copy of its state to the conference's broker,
// as --status --json gives it with the room's name, the programme's place
// and the talk's planned start; it shows the overview's messages to its
// speaker exactly as kelna --message does; and while the link is down its
// status says why. The link runs on a thread of its own (conference/link.h):
// nothing here waits for the network.
#include <QByteArray>
#include <QString>
#include <optional>

class TForm1;

namespace conference {

struct ConferenceFile;

// Joins the conference; nullopt when it is under way (the link then tries
// by itself until the broker is there), else why it cannot be (no
// libmosquitto, a key that cannot be had), which the clock runs on without.
// machine: how this laptop is told from others (conference/topics.h's
// machineTag() when empty); a test that stands in for two laptops gives two.
std::optional<QString> installRoom(TForm1& form, const ConferenceFile& file, const QString& room,
                                   const QByteArray& machine = {});

} // namespace conference
