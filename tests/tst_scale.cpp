// The window at screen scales 1, 1.5 and 2: its geometry is the design in
// logical pixels times the scale, and its text and icon are drawn at device
// resolution rather than drawn small and enlarged.
#include "desktopsession.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>

using namespace Qt::StringLiterals;

namespace {

// What the probe saw at one scale.
struct ScaleRun {
    QJsonObject report;
    QImage window;
    QImage digits;
    QImage icon;
};

// Ink of each pixel, 0 (window background) to 255 (black text), from the
// label's own pixels composed on white.
std::vector<double> inkOf(const QImage& image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    std::vector<double> ink(std::size_t(argb.width()) * argb.height());
    for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x) {
            const QRgb pixel = argb.pixel(x, y);
            const double alpha = qAlpha(pixel) / 255.0;
            const double grey = (qRed(pixel) + qGreen(pixel) + qBlue(pixel)) / 3.0;
            ink[std::size_t(y) * argb.width() + x] = 255 - (grey * alpha + 255 * (1 - alpha));
        }
    }
    return ink;
}

// How wide the text's edges are, in pixels: the partly inked pixels per unit
// of ink rise and fall across the image. An edge drawn at device resolution
// goes from background to ink within about one pixel whatever the scale; an
// enlarged small rendering spreads it over as many pixels as it was enlarged
// by, whether it was enlarged smoothly or by repeating pixels.
double edgeWidth(const QImage& image)
{
    const std::vector<double> ink = inkOf(image);
    const int w = image.width();
    const int h = image.height();
    double partlyInked = 0;
    double rises = 0; // in whole background-to-ink steps
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double here = ink[std::size_t(y) * w + x];
            if (here > 0.1 * 255 && here < 0.9 * 255)
                partlyInked += 1;
            if (x + 1 < w)
                rises += std::abs(here - ink[std::size_t(y) * w + x + 1]) / 255;
            if (y + 1 < h)
                rises += std::abs(here - ink[std::size_t(y + 1) * w + x]) / 255;
        }
    return rises > 0 ? 2 * partlyInked / rises : 0;
}

// Where an icon differs from the rendering it should be, as it is laid on the
// title bar: premultiplied, channel by channel, more than one level apart;
// empty where it does not. The icon goes through premultiplied alpha and
// back on its way, and Qt leaves that rounding to the processor (the same
// build on two models puts a half-transparent pixel one level apart); the
// wrong rendering, enlarged or reduced, is tens of levels off at its edges.
QString iconDifference(const QImage& icon, const QImage& expected)
{
    if (icon.size() != expected.size())
        return u"%1 x %2 pixels instead of %3 x %4"_s.arg(icon.width())
            .arg(icon.height())
            .arg(expected.width())
            .arg(expected.height());
    const QImage seen = icon.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage wanted = expected.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const auto channels = [](QRgb p) {
        return std::array<int, 4>{qRed(p), qGreen(p), qBlue(p), qAlpha(p)};
    };
    const auto text = [&channels](QRgb p) {
        const auto c = channels(p);
        return u"[%1,%2,%3,%4]"_s.arg(c[0]).arg(c[1]).arg(c[2]).arg(c[3]);
    };
    int pixelsOff = 0;
    int worst = 0;
    QString worstPixel;
    for (int y = 0; y < seen.height(); ++y) {
        const auto* seenLine = reinterpret_cast<const QRgb*>(seen.constScanLine(y));
        const auto* wantedLine = reinterpret_cast<const QRgb*>(wanted.constScanLine(y));
        for (int x = 0; x < seen.width(); ++x) {
            const auto a = channels(seenLine[x]);
            const auto b = channels(wantedLine[x]);
            int off = 0;
            for (std::size_t i = 0; i < a.size(); ++i)
                off = std::max(off, std::abs(a[i] - b[i]));
            if (off <= 1)
                continue;
            ++pixelsOff;
            if (off > worst) {
                worst = off;
                worstPixel = u"x %1, y %2: %3 against %4"_s.arg(x).arg(y).arg(
                    text(seenLine[x]), text(wantedLine[x]));
            }
        }
    }
    if (pixelsOff == 0)
        return {};
    return u"%1 pixels off, premultiplied; the worst by %2 at %3"_s.arg(pixelsOff)
        .arg(worst)
        .arg(worstPixel);
}

// The icon as one processor model brings it back from premultiplied alpha:
// every half-transparent pixel a level darker, as [107,17,17,204] where the
// PNG has [108,18,18,204].
QImage roundedDown(const QImage& image)
{
    QImage rounded = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < rounded.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(rounded.scanLine(y));
        for (int x = 0; x < rounded.width(); ++x) {
            const QRgb p = line[x];
            if (qAlpha(p) > 0 && qAlpha(p) < 255)
                line[x] = qRgba(std::max(qRed(p) - 1, 0), std::max(qGreen(p) - 1, 0),
                                std::max(qBlue(p) - 1, 0), qAlpha(p));
        }
    }
    return rounded;
}

QImage iconRendering(int size)
{
    return QImage(QDir(QStringLiteral(KELNA_ICON_DIR)).filePath(u"kelna-%1.png"_s.arg(size)));
}

} // namespace

// The scale as a desktop sets it on X11: Xft.dpi in the root window's
// resources, which Qt divides by 96.
bool setXftDpi(const TestSession& session, int dpi)
{
    QProcess xprop;
    xprop.setProcessEnvironment(session.environment());
    xprop.start(u"xprop"_s, {u"-root"_s, u"-f"_s, u"RESOURCE_MANAGER"_s, u"8s"_s, u"-set"_s,
                             u"RESOURCE_MANAGER"_s, u"Xft.dpi:\t%1\n"_s.arg(dpi)});
    return xprop.waitForFinished(waiting::readyMs) && xprop.exitStatus() == QProcess::NormalExit
           && xprop.exitCode() == 0;
}

class TstScale : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void windowInDevicePixels_data();
    void windowInDevicePixels();
    void digitsDrawnAtDeviceResolution_data();
    void digitsDrawnAtDeviceResolution();
    void iconRenderedForTheScale_data();
    void iconRenderedForTheScale();

private:
    void runProbe(const QString& key, const TestSession& session, const QString& platform);

    QTemporaryDir m_dir;
    std::map<QString, ScaleRun> m_runs; // by QT_SCALE_FACTOR text, or "X11 Xft.dpi N"
    QString m_noX11;                    // why there are no X11 runs
};

void TstScale::runProbe(const QString& key, const TestSession& session, const QString& platform)
{
    const QString out = m_dir.filePath(QString(key).replace(u' ', u'-'));
    QVERIFY(QDir().mkpath(out));
    QProcess probe;
    QProcessEnvironment environment = session.environment();
    environment.insert(u"QT_QPA_PLATFORM"_s, platform);
    if (platform == u"offscreen")
        environment.insert(u"QT_SCALE_FACTOR"_s, key);
    probe.setProcessEnvironment(environment);
    probe.start(QStringLiteral(KELNA_SCALEPROBE), {out});
    // Its own start, then its window's two stages, each with the bound.
    const int probeMs = 3 * waiting::readyMs;
    QVERIFY2(probe.waitForFinished(probeMs), qPrintable(waiting::overran(u"the probe did not finish"_s, probeMs)));
    QVERIFY2(probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0,
             probe.readAllStandardError().constData());
    ScaleRun run;
    run.report = QJsonDocument::fromJson(probe.readAllStandardOutput()).object();
    QVERIFY(run.window.load(QDir(out).filePath(u"window.png"_s)));
    QVERIFY(run.digits.load(QDir(out).filePath(u"digits.png"_s)));
    QVERIFY(run.icon.load(QDir(out).filePath(u"icon.png"_s)));
    m_runs[key] = run;
}

void TstScale::initTestCase()
{
    QVERIFY(m_dir.isValid());
    TestSession session;
    for (const QString& scale : {u"1"_s, u"1.5"_s, u"2"_s}) {
        runProbe(scale, session, u"offscreen"_s);
        if (QTest::currentTestFailed())
            return;
    }

    if (QStandardPaths::findExecutable(u"xprop"_s).isEmpty()) {
        m_noX11 = u"xprop is not installed (package x11-utils; scripts/setup.sh installs it)"_s;
        return;
    }
    // -noreset keeps the root window's resources between clients.
    m_noX11 = session.startX(u"1920x1600x24"_s, {u"-noreset"_s});
    if (m_noX11.isEmpty())
        m_noX11 = session.startBus();
    // Installed but not up is a failure, not a reason to skip the X11 rows.
    QVERIFY2(m_noX11.isEmpty() || TestSession::notInstalled(m_noX11), qPrintable(m_noX11));
    if (!m_noX11.isEmpty())
        return;
    for (int dpi : {144, 192}) {
        QVERIFY(setXftDpi(session, dpi));
        runProbe(u"X11 Xft.dpi %1"_s.arg(dpi), session, u"xcb"_s);
        if (QTest::currentTestFailed())
            return;
    }
}

void TstScale::windowInDevicePixels_data()
{
    QTest::addColumn<QString>("run");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<QSize>("devicePixels");

    // 240 x 315 design pixels, times the scale.
    QTest::newRow("scale 1") << u"1"_s << 1.0 << QSize(240, 315);
    QTest::newRow("scale 1.5, half pixels rounded up") << u"1.5"_s << 1.5 << QSize(360, 473);
    QTest::newRow("scale 2") << u"2"_s << 2.0 << QSize(480, 630);
    // A desktop's 150 % on X11 stays 1.5, not rounded to 2.
    QTest::newRow("X11 desktop at 150 % (Xft.dpi 144)")
        << u"X11 Xft.dpi 144"_s << 1.5 << QSize(360, 473);
    QTest::newRow("X11 desktop at 200 % (Xft.dpi 192)")
        << u"X11 Xft.dpi 192"_s << 2.0 << QSize(480, 630);
}

void TstScale::windowInDevicePixels()
{
    QFETCH(QString, run);
    QFETCH(double, ratio);
    QFETCH(QSize, devicePixels);
    if (!m_runs.count(run))
        QSKIP(qPrintable(m_noX11));
    const ScaleRun& seen = m_runs.at(run);

    QCOMPARE(seen.report.value(u"devicePixelRatio"_s).toDouble(), ratio);
    // Logical geometry stays the design's; only device pixels grow.
    QCOMPARE(seen.report.value(u"windowWidth"_s).toInt(), 240);
    QCOMPARE(seen.report.value(u"windowHeight"_s).toInt(), 315);
    QCOMPARE(seen.window.size(), devicePixels);
    // The 53-pixel digits grow with it.
    const QSize digits(seen.report.value(u"digitsWidth"_s).toInt(),
                       seen.report.value(u"digitsHeight"_s).toInt());
    QCOMPARE(digits.height(), 53);
    QCOMPARE(seen.digits.size(), digits * ratio);
}

void TstScale::digitsDrawnAtDeviceResolution_data()
{
    QTest::addColumn<QImage>("digits");
    QTest::addColumn<bool>("crisp");

    const QImage small = m_runs.at(u"1"_s).digits;
    const QImage at15 = m_runs.at(u"1.5"_s).digits;
    const QImage at2 = m_runs.at(u"2"_s).digits;
    QTest::newRow("scale 1.5") << at15 << true;
    QTest::newRow("scale 2") << at2 << true;
    for (int dpi : {144, 192}) {
        const QString run = u"X11 Xft.dpi %1"_s.arg(dpi);
        QTest::addRow("X11 desktop at Xft.dpi %d", dpi)
            << (m_runs.count(run) ? m_runs.at(run).digits : QImage()) << true;
    }
    // The faults this guards against: text drawn at scale 1 and enlarged, as
    // a cache pixmap without a device pixel ratio would show it.
    QTest::newRow("scale 1 enlarged smoothly to 1.5")
        << small.scaled(at15.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation) << false;
    QTest::newRow("scale 1 enlarged smoothly to 2")
        << small.scaled(at2.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation) << false;
    QTest::newRow("scale 1 enlarged by repeating pixels to 1.5")
        << small.scaled(at15.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation) << false;
    QTest::newRow("scale 1 enlarged by pixel doubling to 2")
        << small.scaled(at2.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation) << false;
}

void TstScale::digitsDrawnAtDeviceResolution()
{
    QFETCH(QImage, digits);
    QFETCH(bool, crisp);
    if (digits.isNull())
        QSKIP(qPrintable(m_noX11));

    // At scale 1 an edge rises within about a pixel; so must it at any scale.
    const double reference = edgeWidth(m_runs.at(u"1"_s).digits);
    const double width = edgeWidth(digits);
    const QByteArray measured = QByteArray("edge width ") + QByteArray::number(width, 'f', 2)
                                + " px, at scale 1 " + QByteArray::number(reference, 'f', 2)
                                + " px";
    QVERIFY2((width <= 1.25 * reference) == crisp, measured.constData());
}

void TstScale::iconRenderedForTheScale_data()
{
    QTest::addColumn<QImage>("icon");
    QTest::addColumn<int>("rendering"); // the size of the rendering it must be
    QTest::addColumn<bool>("right");

    const auto shown = [this](const QString& run) {
        return m_runs.count(run) ? m_runs.at(run).icon : QImage();
    };
    // The title bar's 32 logical pixels get the rendering of that many device
    // pixels.
    QTest::newRow("scale 1: the 32 x 32 pixmap") << shown(u"1"_s) << 32 << true;
    QTest::newRow("scale 1.5: the 48 x 48 drawing") << shown(u"1.5"_s) << 48 << true;
    QTest::newRow("scale 2: the 64 x 64 drawing") << shown(u"2"_s) << 64 << true;
    QTest::newRow("X11 desktop at Xft.dpi 144: the 48 x 48 drawing")
        << shown(u"X11 Xft.dpi 144"_s) << 48 << true;
    QTest::newRow("X11 desktop at Xft.dpi 192: the 64 x 64 drawing")
        << shown(u"X11 Xft.dpi 192"_s) << 64 << true;
    // Whatever the processor's rounding.
    QTest::newRow("scale 1.5, half-transparent pixels rounded down as on one Xeon")
        << roundedDown(shown(u"1.5"_s)) << 48 << true;
    QTest::newRow("scale 2, half-transparent pixels rounded down as on one Xeon")
        << roundedDown(shown(u"2"_s)) << 64 << true;

    // The faults this guards against: the small icon enlarged, as a pixmap
    // without a device pixel ratio would be, and a rendering of another size
    // scaled to fit, as an icon missing the right size would give.
    const QImage small = shown(u"1"_s);
    for (int size : {48, 64}) {
        QTest::addRow("the 32 x 32 pixmap enlarged smoothly to %d", size)
            << small.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation) << size
            << false;
        QTest::addRow("the 32 x 32 pixmap enlarged by repeating pixels to %d", size)
            << small.scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation) << size
            << false;
    }
    QTest::newRow("the 64 x 64 drawing reduced to 48")
        << iconRendering(64).scaled(48, 48, Qt::IgnoreAspectRatio, Qt::SmoothTransformation) << 48
        << false;
    QTest::newRow("the 48 x 48 drawing enlarged to 64")
        << iconRendering(48).scaled(64, 64, Qt::IgnoreAspectRatio, Qt::SmoothTransformation) << 64
        << false;
    QTest::newRow("the 128 x 128 drawing reduced to 64")
        << iconRendering(128).scaled(64, 64, Qt::IgnoreAspectRatio, Qt::SmoothTransformation) << 64
        << false;
    QTest::newRow("the 64 x 64 drawing where 48 is wanted") << iconRendering(64) << 48 << false;
}

void TstScale::iconRenderedForTheScale()
{
    QFETCH(QImage, icon);
    QFETCH(int, rendering);
    QFETCH(bool, right);
    if (icon.isNull())
        QSKIP(qPrintable(m_noX11));

    const QImage expected = iconRendering(rendering);
    QVERIFY(!expected.isNull());
    const QString difference = iconDifference(icon, expected);
    QVERIFY2(difference.isEmpty() == right,
             qPrintable(difference.isEmpty() ? u"the same as the %1 x %1 rendering"_s.arg(rendering)
                                             : difference));
}

QTEST_GUILESS_MAIN(TstScale)
#include "tst_scale.moc"
