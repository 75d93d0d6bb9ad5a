#pragma once
// WebKitGTK, the engine of Safari on iPhones, for the tests: webkitdriver.py
// with one page, on the display of the test's own session, driven a line of
// JSON at a time. It ends with the test, also when the test fails.
#include "linedriver.h"

#include <QJsonObject>
#include <optional>

class WebKit : public LineDriver {
public:
    // Starts the driver (KELNA_WEBKITDRIVER) on the session's display; ""
    // once its view is up, else why not.
    QString start(const TestSession& session)
    {
        return LineDriver::start(session, QStringLiteral(KELNA_WEBKITDRIVER),
                                 QStringLiteral("the WebKitGTK driver did not answer"));
    }

    // Opens the page at the size given; "" once it has loaded, else why not.
    QString open(const QString& url, int width = 390, int height = 844)
    {
        const std::optional<QJsonObject> loaded =
            request({{QStringLiteral("open"), url}, {QStringLiteral("width"), width}, {QStringLiteral("height"), height}},
                    waiting::readyMs);
        if (!loaded)
            return error();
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
            setError(QStringLiteral("the page's script failed: ") + ran->value(QStringLiteral("error")).toString());
            return std::nullopt;
        }
        return ran->value(QStringLiteral("value"));
    }
};
