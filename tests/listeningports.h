/*
 * Joins two sources by socket inode: the links of the process's descriptors say which inodes it
 * holds, and the TCP tables say which of those are listening.
 */
#pragma once
// The TCP ports a process listens on, read from /proc: its socket inodes
// against the listening rows of the kernel's TCP tables.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QString>

#include <sys/types.h>

inline QSet<int> listeningPorts(pid_t pid)
{
    QSet<QByteArray> sockets;
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString& fd : QDir(fds).entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files)) {
        const QString target = QFile::symLinkTarget(fds + u'/' + fd);
        // A link reading socket:[12345] is cut after the bracket and loses its last character,
        // leaving 12345.
        if (target.contains(QStringLiteral("socket:[")))
            sockets << target.section(u'[', 1).chopped(1).toLatin1();
    }
    QSet<int> ports;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            // Field 3 is the state, 0A being LISTEN, and field 9 the inode. A local address ending
            // in :1F90 gives 8080.
            if (fields.size() > 9 && fields.at(3) == "0A" && sockets.contains(fields.at(9)))
                ports << fields.at(1).mid(fields.at(1).lastIndexOf(':') + 1).toInt(nullptr, 16);
        }
    }
    return ports;
}
