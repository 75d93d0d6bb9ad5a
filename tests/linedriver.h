#pragma once
// A driver of the tests' own in Python (WebKitGTK, AT-SPI), run in the
// test's own session, driven a line of JSON at a time: each request is one
// line on its standard input, each answer one line on its output. Its first
// line says it is ready, or what is missing for it ({"missing": why}). It
// ends with the test, also when the test fails.
#include "desktopsession.h"
#include "waiting.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <optional>

class LineDriver {
public:
    LineDriver() = default;
    ~LineDriver() { TestSession::stop(m_driver); }
    LineDriver(const LineDriver&) = delete;
    LineDriver& operator=(const LineDriver&) = delete;

    // Starts the script in the session; "" once it is ready, else why not.
    // cannotRunHere() then tells a machine without what it needs from one
    // where it failed.
    QString start(const TestSession& session, const QString& script, const QString& stage)
    {
        // python3-gi belongs to the distribution's Python, not to one on PATH first.
        const QString python = QFileInfo(QStringLiteral("/usr/bin/python3")).isExecutable()
                                   ? QStringLiteral("/usr/bin/python3")
                                   : QStringLiteral("python3");
        m_stage = stage;
        session.prepare(m_driver);
        m_driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_driver.start(python, {script});
        const std::optional<QJsonObject> first = answer(2 * waiting::readyMs);
        if (!first)
            return m_error;
        if (first->contains(QStringLiteral("missing"))) {
            m_missing = true;
            return first->value(QStringLiteral("missing")).toString();
        }
        return QString();
    }
    bool cannotRunHere() const { return m_missing; }

    // The answer to a request; nothing when none came in time, and then error() says so.
    std::optional<QJsonObject> request(const QJsonObject& request, int timeoutMs)
    {
        m_driver.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
        return answer(timeoutMs);
    }

    QString error() const { return m_error; }
    void setError(const QString& error) { m_error = error; }

private:
    std::optional<QJsonObject> answer(int timeoutMs)
    {
        const QByteArray line = waiting::lineFrom(m_driver, timeoutMs);
        if (line.isEmpty()) {
            m_error = waiting::notReached(m_driver, m_stage, timeoutMs);
            return std::nullopt;
        }
        return QJsonDocument::fromJson(line).object();
    }

    QProcess m_driver;
    QString m_stage; // what it is when it does not answer
    QString m_error;
    bool m_missing = false;
};
