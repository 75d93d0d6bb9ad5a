// The speaker's display on real X11 with monitors unplugged and plugged
// back: Xorg's dummy driver with two RandR outputs (tests/stage/xorgdummy.sh)
// and openbox, which on its own moves a full-screen window from a monitor
// that goes onto the one left, over the main window, and leaves it there
// when the monitor returns. The clock runs in a probe process; xrandr
// unplugs DUMMY1 and plugs it back. Xorg and openbox run in the test's own
// session (desktopsession.h) and end with it.
#include "desktopsession.h"
#include "probereports.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>
#include <functional>

using namespace Qt::StringLiterals;

namespace {

QRect rectOf(const QJsonValue& value)
{
    const QJsonArray a = value.toArray();
    return QRect(a.at(0).toInt(), a.at(1).toInt(), a.at(2).toInt(), a.at(3).toInt());
}

} // namespace

class tst_StageXorg : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void unpluggedAndPluggedBack();

private:
    QProcessEnvironment environment() const;
    bool xrandr(const QStringList& arguments) const;

    std::unique_ptr<TestSession> m_session;
};

QProcessEnvironment tst_StageXorg::environment() const
{
    QProcessEnvironment env = m_session->environment();
    env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    return env;
}

bool tst_StageXorg::xrandr(const QStringList& arguments) const
{
    QProcess process;
    m_session->prepare(process);
    process.setProcessEnvironment(environment());
    process.start(u"xrandr"_s, arguments);
    return process.waitForFinished(waiting::readyMs) && process.exitCode() == 0;
}

void tst_StageXorg::initTestCase()
{
    if (QStandardPaths::findExecutable(u"openbox"_s).isEmpty())
        QSKIP("openbox is not installed (package openbox): full screen needs a window manager");
    m_session = std::make_unique<TestSession>();
    const QStringList monitors{u"1280x800"_s, u"1920x1080"_s};
    const QString folder = m_session->runtimeDir();
    QProcess config;
    m_session->prepare(config);
    config.start(u"bash"_s, QStringList{QStringLiteral(KELNA_XORGDUMMY), u"config"_s, folder} + monitors);
    QVERIFY2(config.waitForFinished(waiting::readyMs), qPrintable(waiting::overran(u"xorgdummy.sh config did not end"_s)));
    if (config.exitCode() == 77)
        QSKIP(qPrintable(u"no Xorg with monitors here: "_s + QString::fromUtf8(config.readAllStandardError()).trimmed()));
    QVERIFY2(config.exitCode() == 0, config.readAllStandardError().constData());
    const QString log = folder + u"/xorg.log"_s;
    if (const QString missing = m_session->startXServer(
            u"Xorg"_s, u"xserver-xorg-core"_s,
            {u"-config"_s, folder + u"/xorg.conf"_s, u"-logfile"_s, log});
        !missing.isEmpty()) {
        QFile file(log);
        QByteArray error = "none";
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray& line : file.readAll().split('\n'))
                if (line.contains("(EE)")) {
                    error = line;
                    break;
                }
        QSKIP(qPrintable(u"no Xorg with monitors here: "_s + missing + u" (see its log: "_s
                         + QString::fromUtf8(error) + u')'));
    }
    QProcess setMonitors;
    m_session->prepare(setMonitors);
    setMonitors.start(u"bash"_s, QStringList{QStringLiteral(KELNA_XORGDUMMY), u"monitors"_s} + monitors);
    QVERIFY2(setMonitors.waitForFinished(waiting::readyMs),
             qPrintable(waiting::overran(u"xorgdummy.sh monitors did not end"_s)));
    QVERIFY2(setMonitors.exitCode() == 0, setMonitors.readAllStandardError().constData());

    // Until openbox has taken over the screen, full screen is not there to ask
    // for; and it takes the screen before the end of its start, when a window
    // that asks to be shown may go unseen, so the probe waits for the command
    // openbox runs once it has started.
    const QString started = folder + u"/openbox-started"_s;
    const QString missing = m_session->startServer(
        u"openbox"_s, u"openbox"_s, {u"--startup"_s, u"touch '"_s + started + u"'"_s}, environment());
    QVERIFY2(missing.isEmpty(), qPrintable(missing));
    KELNA_WAIT_FOR(QFileInfo::exists(started), u"openbox did not finish its start"_s);
}

void tst_StageXorg::cleanupTestCase()
{
    m_session.reset();
}

void tst_StageXorg::unpluggedAndPluggedBack()
{
    QProcess probe;
    m_session->prepare(probe);
    QProcessEnvironment env = environment();
    env.insert(u"KELNA_PROBE_MAIN_SCREEN"_s, u"DUMMY0"_s);
    probe.setProcessEnvironment(env);
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    probe.start(QStringLiteral(KELNA_STAGEPROBE), {u"place"_s, u"--stage"_s});
    QVERIFY(probe.waitForStarted(waiting::readyMs));
    const auto finish = qScopeGuard([&probe] {
        probe.closeWriteChannel();
        if (!probe.waitForFinished(10000))
            TestSession::stop(probe);
    });
    ProbeReports reports(probe);
    const QRect laptop(0, 0, 1280, 800);
    const QRect hdmi(1280, 0, 1920, 1080);
    const auto on = [](const QString& screen, bool fullScreen) {
        return [screen, fullScreen](const QJsonObject& r) {
            return r.value(u"stage"_s).toString() == screen && r.value(u"fullScreen"_s).toBool() == fullScreen;
        };
    };

    QJsonObject report = reports.when(on(u"DUMMY1"_s, true));
    QVERIFY2(!report.isEmpty(), qPrintable(waiting::overran(u"the probe did not report"_s)));
    QCOMPARE(report.value(u"main"_s).toString(), u"DUMMY0"_s);
    QCOMPARE(report.value(u"stage"_s).toString(), u"DUMMY1"_s);
    QVERIFY(report.value(u"fullScreen"_s).toBool());
    QCOMPARE(rectOf(report.value(u"geometry"_s)), hdmi);

    QVERIFY(xrandr({u"--output"_s, u"DUMMY1"_s, u"--off"_s}));
    probe.write("report\n");
    // Settled: the window manager may show it in passing where it had it.
    report = reports.when([&laptop](const QJsonObject& r) {
        const QRect frame = rectOf(r.value(u"frame"_s));
        return r.value(u"screens"_s).toArray().size() == 1 && !r.value(u"fullScreen"_s).toBool()
               && laptop.contains(frame) && !frame.intersects(rectOf(r.value(u"mainFrame"_s)));
    });
    QVERIFY2(!report.isEmpty(), qPrintable(waiting::overran(u"the probe did not report after DUMMY1 went"_s)));
    QCOMPARE(report.value(u"stage"_s).toString(), u"DUMMY0"_s);
    QVERIFY(report.value(u"visible"_s).toBool());
    QVERIFY2(!report.value(u"fullScreen"_s).toBool(), "still full screen, over the main window");
    const QRect frame = rectOf(report.value(u"frame"_s));
    QVERIFY2(laptop.contains(frame), "off the screen left");
    QVERIFY2(!frame.intersects(rectOf(report.value(u"mainFrame"_s))),
             QJsonDocument(report).toJson(QJsonDocument::Compact).constData());

    QVERIFY(xrandr({u"--output"_s, u"DUMMY1"_s, u"--mode"_s, u"1920x1080"_s, u"--pos"_s, u"1280x0"_s}));
    probe.write("report\n");
    report = reports.when(on(u"DUMMY1"_s, true));
    QVERIFY2(!report.isEmpty(), qPrintable(waiting::overran(u"the probe did not report after DUMMY1 came back"_s)));
    QCOMPARE(report.value(u"stage"_s).toString(), u"DUMMY1"_s);
    QVERIFY(report.value(u"fullScreen"_s).toBool());
    QCOMPARE(rectOf(report.value(u"geometry"_s)), hdmi);
    QCOMPARE(report.value(u"main"_s).toString(), u"DUMMY0"_s);
}

QTEST_GUILESS_MAIN(tst_StageXorg)
#include "tst_stagexorg.moc"
