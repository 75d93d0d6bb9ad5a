#pragma once
// The reports of `stageprobe place` (stageprobe.cpp): one JSON line when
// its windows are up, and another after each line it reads. A window
// manager or a compositor settles a window in its own time, longer on a
// loaded machine, so the tests ask again until a report shows what they
// want or the bound has passed, and check the last one.
#include "waiting.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <functional>

class ProbeReports {
public:
    explicit ProbeReports(QProcess& probe) : m_probe(probe) {}

    // The next report; empty when the probe ended or gave none within the bound.
    QJsonObject next()
    {
        if (!QTest::qWaitFor([this] { return m_probe.canReadLine() || m_probe.state() != QProcess::Running; },
                             waiting::readyMs))
            return {};
        return QJsonDocument::fromJson(m_probe.readLine()).object();
    }

    // Reports, one asked for after another, until one that wanted accepts or
    // the bound has passed; the last one (empty when the probe stopped
    // reporting).
    QJsonObject when(const std::function<bool(const QJsonObject&)>& wanted)
    {
        QJsonObject report = next();
        const QDeadlineTimer settled(waiting::readyMs);
        while (!report.isEmpty() && !wanted(report) && !settled.hasExpired()) {
            QTest::qWait(100);
            m_probe.write("report\n");
            report = next();
        }
        return report;
    }

private:
    QProcess& m_probe;
};
