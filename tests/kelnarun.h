#pragma once
// The real program run to its end in a test's own session, on Qt's
// offscreen platform: its exit code and its own lines.
#include "desktopsession.h"

#include <QProcess>
#include <QString>
#include <QStringList>

struct KelnaResult {
    int exitCode = -1;
    QString out;
    QString err;
};

// What the offscreen platform says about itself is no word of the program's.
inline QString programsOwnLines(const QByteArray& output)
{
    QStringList lines;
    for (const QString& line : QString::fromUtf8(output).split(u'\n', Qt::SkipEmptyParts))
        if (!line.startsWith(QStringLiteral("This plugin does not support")))
            lines << line;
    return lines.join(u'\n');
}

// The session's environment on the offscreen platform, on the bus given
// (the session's own when empty).
inline QProcessEnvironment offscreenEnvironment(const TestSession& session, const QString& busAddress = {})
{
    QProcessEnvironment environment = session.environment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (!busAddress.isEmpty())
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    return environment;
}

// program with arguments, in folder (the test's own when empty); a program
// that has not ended within waiting::readyMs is killed, with "did not end
// within 60 s" as its error.
inline KelnaResult runKelna(const TestSession& session, const QString& program, const QStringList& arguments,
                            const QString& busAddress = {}, const QString& folder = {})
{
    QProcess process;
    session.prepare(process);
    process.setProcessEnvironment(offscreenEnvironment(session, busAddress));
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    process.start(program, arguments);
    KelnaResult result;
    if (!process.waitForFinished(waiting::readyMs)) {
        process.kill();
        process.waitForFinished();
        result.err = waiting::overran(QStringLiteral("did not end"));
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = programsOwnLines(process.readAllStandardOutput());
    result.err = programsOwnLines(process.readAllStandardError());
    return result;
}
