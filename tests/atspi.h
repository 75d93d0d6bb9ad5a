#pragma once
// The real program's windows as a screen reader reads them (atspireader.py
// over AT-SPI), for the tests: the labels' texts and the buttons' and named
// groups' names of each window, and a press of a button or a check box
// through its action. The program runs
// in a session with an accessibility bus, in its accessibleEnvironment().
#include "linedriver.h"

#include <QJsonArray>
#include <QMap>
#include <QStringList>

class AtSpi : public LineDriver {
public:
    struct Window {
        QStringList labels;  // as text, in the order of its tree
        QStringList buttons; // by name
        QStringList groups;  // named panels, by name

        // The large digits, "9:59": the labels on either side of the first
        // minutes' unit (分, or that of the speaker's language).
        QString digits(const QString& minutes = QStringLiteral("分")) const
        {
            const qsizetype unit = labels.indexOf(minutes);
            return unit > 0 && unit + 1 < labels.size() ? labels[unit - 1] + u':' + labels[unit + 1] : QString();
        }
    };

    // Starts the reader (KELNA_ATSPIREADER); "" once it is ready, else why not.
    QString start(const TestSession& session)
    {
        return LineDriver::start(session, QStringLiteral(KELNA_ATSPIREADER),
                                 QStringLiteral("the AT-SPI reader did not answer"));
    }

    // The windows of a process by their titles; none when it could not be
    // read, and then error() says why.
    QMap<QString, Window> read(qint64 pid)
    {
        QMap<QString, Window> windows;
        const std::optional<QJsonObject> read = request({{QStringLiteral("read"), pid}}, waiting::readyMs);
        if (!read)
            return windows;
        if (read->contains(QStringLiteral("error")))
            setError(read->value(QStringLiteral("error")).toString());
        const QJsonObject all = read->value(QStringLiteral("windows")).toObject();
        for (auto it = all.begin(); it != all.end(); ++it) {
            Window& window = windows[it.key()];
            for (const QJsonValue& label : it->toObject().value(QStringLiteral("labels")).toArray())
                window.labels << label.toString();
            for (const QJsonValue& button : it->toObject().value(QStringLiteral("buttons")).toArray())
                window.buttons << button.toString();
            for (const QJsonValue& group : it->toObject().value(QStringLiteral("groups")).toArray())
                window.groups << group.toString();
        }
        return windows;
    }

    // Presses the button (or check box) of that name in the window of that title; whether it was.
    bool press(qint64 pid, const QString& window, const QString& button)
    {
        const std::optional<QJsonObject> pressed =
            request({{QStringLiteral("press"), QJsonArray{pid, window, button}}}, waiting::readyMs);
        if (pressed && pressed->contains(QStringLiteral("error")))
            setError(pressed->value(QStringLiteral("error")).toString());
        return pressed && pressed->value(QStringLiteral("pressed")).toBool();
    }
};
