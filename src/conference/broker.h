#pragma once
// The conference's own broker: Debian's mosquitto, run by the overview as
// a child process where the conference file names no broker of its own.
// Its configuration (the key file and the access list among it) is in a
// private runtime folder, its retained state in the user's state folder,
// so that a restarted overview finds every room as it was. It ends with
// the overview, also when the overview is killed.
//
// Every room shares one identity and the key; the access list lets a room
// write only its own topics (its client id is its name), and read only its
// messages and every room's presence (to see that its name is free). The
// overview has an identity of its own with the same key.
#include "conferencefile.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace conference {

class Broker {
public:
    // Started and listening on the conference's port; nullptr and why
    // when it cannot be. Where the port is taken, the broker of another
    // overview of this machine is most likely there already: `another`
    // then says so, and there is no broker of one's own.
    static std::unique_ptr<Broker> start(const ConferenceFile& conference, QString* why, bool* another = nullptr);
    // Asks it to end, and ends it within a few seconds.
    ~Broker();
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    qint64 pid() const { return m_process.processId(); }
    // Its configuration, with the key file and the access list.
    static QString configuration(const ConferenceFile& conference, const QString& folder, const QString& state);
    static QString accessList(const QString& conference);

    // Where mosquitto is: on the PATH, or where Debian puts it.
    static QString program();
    // Where the broker of a conference of that name keeps its retained state.
    static QString stateFolder(const QString& conference);

private:
    explicit Broker(const QString& folder) : m_folder(folder) {}
    QTemporaryDir m_folder;
    QProcess m_process;
};

} // namespace conference
