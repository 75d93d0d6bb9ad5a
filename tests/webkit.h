#pragma once
// WebKitGTK, the engine of Safari on iPhones, for the tests: webkitdriver.py
// with one page, on the display of the test's own session, driven a line of
// JSON at a time. It ends with the test, also when the test fails.
#include "desktopsession.h"
#include "waiting.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <optional>

class WebKit {
public:
    ~WebKit() { TestSession::stop(m_driver); }

    // Starts the driver (KELNA_WEBKITDRIVER) on the session's display; ""
    // once its view is up, else why not. cannotRunHere() then tells a
    // machine without WebKitGTK from one where it failed.
    QString start(const TestSession& session)
    {
        // python3-gi belongs to the distribution's Python, not to one on PATH first.
        const QString python = QFileInfo(QStringLiteral("/usr/bin/python3")).isExecutable()
                                   ? QStringLiteral("/usr/bin/python3")
                                   : QStringLiteral("python3");
        session.prepare(m_driver);
        m_driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_driver.start(python, {QStringLiteral(KELNA_WEBKITDRIVER)});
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

    // Opens the page at the size given; "" once it has loaded, else why not.
    QString open(const QString& url, int width = 390, int height = 844)
    {
        const std::optional<QJsonObject> loaded =
            request({{QStringLiteral("open"), url}, {QStringLiteral("width"), width}, {QStringLiteral("height"), height}},
                    waiting::readyMs);
        if (!loaded)
            return m_error;
        if (loaded->contains(QStringLiteral("error")))
            return loaded->value(QStringLiteral("error")).toString();
        return QString();
    }

    // The value of an async function's body run in the page; nothing when it
    // threw or did not answer, and then error() says why.
    std::optional<QJsonValue> run(const QString& body, int timeoutMs = 10000)
    {
        const std::optional<QJsonObject> ran = request({{QStringLiteral("run"), body}}, timeoutMs);
        if (!ran)
            return std::nullopt;
        if (ran->contains(QStringLiteral("error"))) {
            m_error = QStringLiteral("the page's script failed: ") + ran->value(QStringLiteral("error")).toString();
            return std::nullopt;
        }
        return ran->value(QStringLiteral("value"));
    }

    QString error() const { return m_error; }

private:
    std::optional<QJsonObject> request(const QJsonObject& request, int timeoutMs)
    {
        m_driver.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
        return answer(timeoutMs);
    }

    std::optional<QJsonObject> answer(int timeoutMs)
    {
        const QByteArray line = waiting::lineFrom(m_driver, timeoutMs);
        if (line.isEmpty()) {
            m_error = waiting::notReached(m_driver, QStringLiteral("the WebKitGTK driver did not answer"), timeoutMs);
            return std::nullopt;
        }
        return QJsonDocument::fromJson(line).object();
    }

    QProcess m_driver;
    QString m_error;
    bool m_missing = false;
};
