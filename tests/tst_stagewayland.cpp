// The speaker's display on real Wayland with two outputs: weston's X11 back
// end inside an Xvfb of the test's own, each output an X window whose pixels
// show where the display really is. The clock runs in a probe process on
// Wayland; the outputs are read back over X.
#include "desktopsession.h"
#include "probereports.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QScopeGuard>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The share of a picture that is the display's black.
double blackShare(const QImage& image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    qint64 black = 0;
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x) {
            const QRgb p = rgb.pixel(x, y);
            black += qRed(p) < 16 && qGreen(p) < 16 && qBlue(p) < 16;
        }
    return rgb.isNull() ? 0 : double(black) / (qint64(rgb.width()) * rgb.height());
}

// The display's output as the speaker chooses it, with the main window's
// output in view.
enum class Choice { None, OtherByName, OtherByNumber, MainByName };

// The outputs as the probe says Qt lists them, and so numbers them from 1.
QStringList outputNames(const QJsonObject& report)
{
    QStringList names;
    for (const QJsonValue& screen : report.value(u"screens"_s).toArray())
        names.append(screen.toObject().value(u"name"_s).toString());
    return names;
}

// Of two outputs, the one that is not `output`.
QString otherOutput(const QString& output, const QStringList& outputs)
{
    return outputs.value(outputs.indexOf(output) == 0 ? 1 : 0);
}

// Where the main window is, in a failure's words.
QString placeOf(const QString& main, const QStringList& outputs)
{
    return main + u" (outputs "_s + outputs.join(u", "_s) + u')';
}

// The command line for a choice, the main window on `main`.
QString stageArgument(Choice choice, const QString& main, const QStringList& outputs)
{
    const QString other = otherOutput(main, outputs);
    switch (choice) {
    case Choice::None:
        return u"--stage"_s;
    case Choice::OtherByName:
        return u"--stage="_s + other;
    case Choice::OtherByNumber:
        return u"--stage="_s + QString::number(outputs.indexOf(other) + 1);
    case Choice::MainByName:
        return u"--stage="_s + main;
    }
    return QString();
}

} // namespace

Q_DECLARE_METATYPE(Choice)

class tst_StageWayland : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void twoOutputs_data();
    void twoOutputs();

private:
    QImage output(const QString& name);
    bool xdotool(const QStringList& arguments);
    bool pointerOnto(const QString& output);

    std::unique_ptr<TestSession> m_session;
    std::map<QString, QString> m_outputWindows; // output name: X window id
};

void tst_StageWayland::initTestCase()
{
    const std::pair<const char16_t*, const char16_t*> tools[] = {
        {u"Xvfb", u"xvfb"}, {u"weston", u"weston"}, {u"xwininfo", u"x11-utils"}, {u"xdotool", u"xdotool"}};
    for (const auto& [tool, package] : tools)
        if (QStandardPaths::findExecutable(QString::fromUtf16(tool)).isEmpty())
            QSKIP(qPrintable(QString::fromUtf16(tool) + u" is not installed (package "_s
                             + QString::fromUtf16(package) + u')'));
    bool plugin = false;
    for (const QString& dir : QDir(u"/usr/lib"_s).entryList({u"*-linux-gnu"_s}, QDir::Dirs))
        plugin |= QFileInfo::exists(u"/usr/lib/"_s + dir + u"/qt6/plugins/platforms/libqwayland-generic.so"_s);
    if (!plugin)
        QSKIP("Qt's Wayland platform plugin is not installed (package qt6-wayland)");
    m_session = std::make_unique<TestSession>();
    // An Xvfb wide enough for both outputs side by side.
    QString missing = m_session->startX(u"2600x900x24"_s);
    if (missing.isEmpty())
        missing = m_session->startWeston(u"kelna-stage"_s,
                                         {u"--backend=x11-backend.so"_s, u"--output-count=2"_s, u"--width=1280"_s,
                                          u"--height=800"_s, u"--use-pixman"_s, u"--idle-time=0"_s,
                                          u"--no-config"_s});
    QVERIFY2(missing.isEmpty(), qPrintable(missing));

    // The outputs' X windows, moved side by side so that each shows whole.
    const QRegularExpression outputLine(uR"re((0x[0-9a-f]+) "Weston Compositor - (\S+)")re"_s);
    QProcess xwininfo;
    m_session->prepare(xwininfo);
    KELNA_WAIT_FOR(
        [&] {
            xwininfo.start(u"xwininfo"_s, {u"-root"_s, u"-tree"_s});
            xwininfo.waitForFinished(waiting::readyMs);
            m_outputWindows.clear();
            auto matches = outputLine.globalMatch(QString::fromUtf8(xwininfo.readAllStandardOutput()));
            while (matches.hasNext()) {
                const auto match = matches.next();
                m_outputWindows[match.captured(2)] = match.captured(1);
            }
            return m_outputWindows.size() == 2;
        }(),
        u"weston did not open its two outputs"_s);
    // The pointer off both outputs until weston has drawn them. Xvfb starts
    // it in the middle of its screen, where screen1 is about to go: weston
    // 10's X11 back end reads a pointer that comes onto an output not yet
    // drawn as at no place at all (NaN), and then opens every new window on
    // screen0, wherever the pointer goes next.
    QVERIFY(xdotool({u"mousemove"_s, u"2599"_s, u"899"_s}));
    QVERIFY(xdotool({u"windowmove"_s, m_outputWindows.at(u"screen1"_s), u"1280"_s, u"0"_s}));
    // weston's shell is a client of its own, and draws the desktop when it
    // has started: until then an output is all black, as the display is.
    KELNA_WAIT_FOR(blackShare(output(u"screen0"_s)) < 0.1 && blackShare(output(u"screen1"_s)) < 0.1,
                   u"weston's shell did not draw its desktop on both outputs"_s);
}

void tst_StageWayland::cleanupTestCase()
{
    m_session.reset();
}

bool tst_StageWayland::xdotool(const QStringList& arguments)
{
    QProcess process;
    m_session->prepare(process);
    process.start(u"xdotool"_s, arguments);
    return process.waitForFinished(waiting::readyMs) && process.exitStatus() == QProcess::NormalExit
           && process.exitCode() == 0;
}

// The pointer onto an output, where weston opens a new window; in two steps
// so that weston sees it move.
bool tst_StageWayland::pointerOnto(const QString& output)
{
    const int left = output == u"screen1"_s ? 1280 : 0;
    return xdotool({u"mousemove"_s, QString::number(left + 520), u"300"_s})
           && xdotool({u"mousemove"_s, QString::number(left + 620), u"400"_s});
}

QImage tst_StageWayland::output(const QString& name)
{
    QProcessEnvironment environment = m_session->environment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    QProcess grab;
    m_session->prepare(grab);
    grab.setProcessEnvironment(environment);
    const QString file = m_session->runtimeDir() + u'/' + name + u".png"_s;
    grab.start(QStringLiteral(KELNA_STAGEPROBE), {u"grab"_s, m_outputWindows.at(name), file});
    if (!grab.waitForFinished(waiting::readyMs) || grab.exitCode() != 0)
        return QImage();
    return QImage(file);
}

void tst_StageWayland::twoOutputs_data()
{
    QTest::addColumn<QString>("mainOn");
    QTest::addColumn<Choice>("choice");
    // On screen0, Qt has the main window on its output from the start; on
    // screen1, only once weston has told it so, which may be after the
    // display was first placed.
    for (const QString& mainOn : {u"screen0"_s, u"screen1"_s}) {
        const auto row = [&mainOn](const QString& what, Choice choice) {
            QTest::newRow(qPrintable(u"main window on "_s + mainOn + u", "_s + what)) << mainOn << choice;
        };
        row(u"no choice: full screen on the other output"_s, Choice::None);
        row(u"the other output chosen by name"_s, Choice::OtherByName);
        row(u"the other output chosen by number"_s, Choice::OtherByNumber);
        row(u"the main window's output chosen: a window beside it"_s, Choice::MainByName);
    }
}

void tst_StageWayland::twoOutputs()
{
    QFETCH(QString, mainOn);
    QFETCH(Choice, choice);
    const bool fullScreen = choice != Choice::MainByName;

    // The probe on Wayland only: not a way to the X server under weston.
    QProcessEnvironment environment = m_session->environment();
    environment.remove(u"DISPLAY"_s);
    environment.insert(u"WAYLAND_DISPLAY"_s, u"kelna-stage"_s);
    environment.insert(u"QT_QPA_PLATFORM"_s, u"wayland"_s);
    std::unique_ptr<QProcess> probe;
    const auto finish = [&probe] {
        if (!probe)
            return;
        probe->closeWriteChannel(); // the probe closes its windows and ends
        if (!probe->waitForFinished(10000))
            TestSession::stop(*probe);
        probe.reset();
    };
    const auto finished = qScopeGuard(finish);

    // The choice is made with the main window's output in view, and the
    // compositor decides that output: weston opens a new window under the
    // pointer. Where the probe says it is elsewhere (or that Qt numbers the
    // outputs otherwise), the choice is made again, once, for where it is.
    QVERIFY(pointerOnto(mainOn));
    QString main = mainOn;
    QStringList outputs{u"screen0"_s, u"screen1"_s};
    QString stageOn;
    QJsonObject report;
    for (int attempt = 1;; ++attempt) {
        const QString argument = stageArgument(choice, main, outputs);
        stageOn = fullScreen ? otherOutput(main, outputs) : main;
        probe = std::make_unique<QProcess>();
        m_session->prepare(*probe);
        probe->setProcessEnvironment(environment);
        probe->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        probe->start(QStringLiteral(KELNA_STAGEPROBE), {u"place"_s, argument});
        QVERIFY(probe->waitForStarted(waiting::readyMs));
        // The compositor tells the probe which output a window is on once it
        // has put it there; until then Qt has the main window on its first
        // output, so that only a few reports running count as its being
        // elsewhere.
        int elsewhere = 0;
        report = ProbeReports(*probe).when([&](const QJsonObject& r) {
            if (r.value(u"main"_s).toString() != main || outputNames(r) != outputs)
                return ++elsewhere >= 3;
            elsewhere = 0;
            return r.value(u"stage"_s).toString() == stageOn
                   && r.value(u"fullScreen"_s).toBool() == fullScreen;
        });
        QVERIFY2(!report.isEmpty(), qPrintable(waiting::overran(u"the probe did not report"_s)));
        const QString reportedMain = report.value(u"main"_s).toString();
        const QStringList reportedOutputs = outputNames(report);
        if (reportedMain == main && reportedOutputs == outputs)
            break;
        const QString found = placeOf(reportedMain, reportedOutputs);
        QVERIFY2(attempt == 1, qPrintable(u"the main window is on "_s + found
                                          + u", though the choice was made again for it on "_s
                                          + placeOf(main, outputs)));
        qInfo("the main window is on %s: the choice made again for it there", qPrintable(found));
        finish();
        main = reportedMain;
        outputs = reportedOutputs;
    }
    QCOMPARE(report.value(u"stage"_s).toString(), stageOn);
    QCOMPARE(report.value(u"fullScreen"_s).toBool(), fullScreen);

    // What the outputs show, once the compositor has drawn them: the
    // display's black fills the one it is full screen on; the main window's
    // output shows the desktop and the clock, and with the display a window
    // beside it, a quarter of that output is the display's.
    const QString other = otherOutput(main, outputs);
    double stageBlack = 0, mainBlack = 0, otherBlack = 0;
    const auto shown = [&] {
        const QImage mainPicture = output(main);
        mainBlack = mainPicture.isNull() ? -1 : blackShare(mainPicture);
        if (fullScreen) {
            const QImage stage = output(stageOn);
            stageBlack = stage.isNull() ? -1 : blackShare(stage);
            return stageBlack > 0.85 && mainBlack >= 0 && mainBlack < 0.1;
        }
        otherBlack = blackShare(output(other));
        return mainBlack > 0.1 && mainBlack < 0.3 && otherBlack < 0.1;
    };
    const bool drawn = QTest::qWaitFor(shown, waiting::readyMs);
    QVERIFY2(drawn, qPrintable(waiting::overran(u"the outputs did not show the display where it is"_s)
                               + u" (black: display's output %1, main window's %2, the other %3; -1: unread)"_s
                                     .arg(stageBlack)
                                     .arg(mainBlack)
                                     .arg(otherBlack)));
}

QTEST_GUILESS_MAIN(tst_StageWayland)
#include "tst_stagewayland.moc"
