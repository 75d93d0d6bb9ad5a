// Opens the main window as the program does, under whatever screen scale the
// environment sets (QT_SCALE_FACTOR), and writes what a person would see at
// device resolution: the whole window, the large minute digits and the window
// icon at title-bar size. tst_scale runs it once per scale, since a scale
// factor is read only when the application starts.
#include "Unit1.h"
#include "waiting.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPixmap>
#include <QTest>
#include <cstdio>

using namespace Qt::StringLiterals;

int main(int argc, char* argv[])
{
    TApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: kelna_scaleprobe OUTPUT_DIR\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    setBeepHandler([] {});

    TForm1 form;
    form.show();
    if (!QTest::qWaitForWindowExposed(&form, waiting::readyMs)) {
        std::fprintf(stderr, "%s\n", qPrintable(waiting::overran(u"the window was not exposed"_s)));
        return 1;
    }

    // The icon comes once the first frame is on screen.
    if (!QTest::qWaitFor([&] { return !form.windowIcon().isNull(); }, waiting::readyMs)) {
        std::fprintf(stderr, "%s\n", qPrintable(waiting::overran(u"the window got no icon"_s)));
        return 1;
    }
    const QPixmap window = form.grab();
    const QPixmap digits = form.Label17->grab();
    const qreal ratio = form.devicePixelRatioF();
    // The window's own icon, which falls back to the application's.
    const QPixmap icon = form.windowIcon().pixmap(QSize(32, 32), ratio);
    const bool saved = window.save(out.filePath(u"window.png"_s))
                       && digits.save(out.filePath(u"digits.png"_s))
                       && icon.save(out.filePath(u"icon.png"_s));

    const QJsonObject report{
        {u"devicePixelRatio"_s, ratio},
        {u"windowWidth"_s, form.width()},
        {u"windowHeight"_s, form.height()},
        {u"digitsWidth"_s, form.Label17->width()},
        {u"digitsHeight"_s, form.Label17->height()},
    };
    std::fputs(QJsonDocument(report).toJson(QJsonDocument::Compact).constData(), stdout);
    return saved ? 0 : 1;
}
