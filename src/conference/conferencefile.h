#pragma once
// A conference in a file: its name, its key and its broker, in plain text
// that an organiser can read and write by hand. The overview makes it the
// first time, readable by its owner alone; every room's laptop gets a copy,
// so that the key is never on a command line, in the process list, on the
// bus or in any status.
//
//     [conference]
//     name = gakkai
//     key = 64 hex digits: 256 bits, the TLS-PSK key of the overview's broker
//
//     [broker]
//     hosts = 192.168.1.20 10.0.0.5    (the overview's machine, tried in turn)
//     port = 8883
//     # or, a broker of the organisers' own (then the overview runs none):
//     url = mqtts://broker.example.org:8883
//     ca = /etc/ssl/certs/organisers-ca.pem
//     user = kelna
//     password-file = /etc/kelna/broker-password
#include "link.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace conference {

struct ConferenceFile {
    QString path;
    QString name;   // the first level of every topic under kelna/v1/
    QByteArray key; // 64 hex digits; empty with a broker of one's own
    QStringList hosts;
    quint16 port = 8883;
    // A broker of the organisers' own: mqtts://host:port, its CA and a user
    // with a password in a file of its own.
    QString url;
    QString caFile;
    QString user;
    QString passwordFile;

    bool ownBroker() const { return !url.isEmpty(); }
    // How a room or the overview reaches the broker, the password read
    // from its file; nullopt and why when it cannot be had. identity: the
    // PSK identity (rooms share one, the overview has its own).
    std::optional<BrokerAddress> broker(const QByteArray& identity, QString* why) const;
};

// The PSK identities in the broker's key file.
inline const QByteArray roomIdentity = "room";
inline const QByteArray overviewIdentity = "overview";

// The file's conference; nullopt and why (naming the file and the line)
// when it is not one.
std::optional<ConferenceFile> readConferenceFile(const QString& path, QString* why);

// A new conference file at path, readable by its owner alone, with a fresh
// key, the name of the file's own name and the machine's hosts; written
// whole or not at all, and never over a file that is there. nullopt and
// why when it cannot be made.
std::optional<ConferenceFile> createConferenceFile(const QString& path, const QStringList& hosts, QString* why);

// The conference's name from its file's name: "gakkai" of "gakkai.conf",
// with what a topic cannot hold replaced.
QString nameOfFile(const QString& path);

// Whether a room's (or a conference's) name can be one: 1 to 40
// characters, none a control character, a slash, + or #, no white space
// around it, and not starting with "kelna-" (the overview's and the
// probes' own); why says what is wrong.
bool validName(const QString& name, QString* why);

} // namespace conference
