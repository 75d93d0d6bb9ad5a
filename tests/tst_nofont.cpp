// A machine without any Japanese font: the window must still open and show
// its digits in whatever font the system falls back to.
#include "clockfixture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {
// Fonts with Latin digits and no Japanese, as on a plain Western install.
const QString latinFontDir = u"/usr/share/fonts/truetype/dejavu"_s;

// How many pixels of the label differ from its background corner.
int inkedPixels(QWidget* label)
{
    const QImage image = label->grab().toImage();
    const QRgb background = image.pixel(0, 0);
    int inked = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            inked += image.pixel(x, y) != background;
    return inked;
}
} // namespace

class TestNoJapaneseFont : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void startsAndShowsDigits();
};

void TestNoJapaneseFont::initTestCase()
{
    if (!QDir(latinFontDir).exists())
        QSKIP("no DejaVu fonts (package fonts-dejavu-core) to fall back to");
    // Make sure the fault is really there, or the test proves nothing.
    QVERIFY2(QFontDatabase::families(QFontDatabase::Japanese).isEmpty(),
             qPrintable(u"a Japanese font is still visible: "_s
                        + QFontDatabase::families(QFontDatabase::Japanese).join(u", "_s)));
}

void TestNoJapaneseFont::startsAndShowsDigits()
{
    ClockFixture clock;
    const QFontInfo used(clock->Label17->font());
    qInfo("the large digits fall back to %s", qPrintable(used.family()));
    QVERIFY(!used.family().isEmpty());
    QCOMPARE(clock.big(), u"10:00"_s);
    QVERIFY2(inkedPixels(clock->Label17) > 50, "the minutes are not drawn");
    QVERIFY2(inkedPixels(clock->Label18) > 50, "the seconds are not drawn");
    // Still a working clock, Japanese captions and all.
    clock.setTalk(2);
    clock.pressStart();
    clock.ticks(3);
    QCOMPARE(clock.big(), u"0:01"_s);
    QCOMPARE(clock->Label15->Caption(), u"超過時間"_s);
    QVERIFY(inkedPixels(clock->Label18) > 50);
    QVERIFY(inkedPixels(clock->Label15) > 0);
}

// fontconfig reads its configuration once, so it is pointed at a font
// folder without Japanese before the application starts; the system's
// aliases (sans-serif and the like) stay.
int main(int argc, char* argv[])
{
    QTemporaryDir configDir;
    if (configDir.isValid()) {
        QFile config(configDir.filePath(u"fonts.conf"_s));
        if (config.open(QIODevice::WriteOnly)) {
            config.write("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                         "<fontconfig>\n  <dir>" + QFile::encodeName(latinFontDir) + "</dir>\n"
                         "  <include ignore_missing=\"yes\">/etc/fonts/conf.d</include>\n"
                         "  <cachedir>" + QFile::encodeName(configDir.filePath(u"cache"_s))
                         + "</cachedir>\n</fontconfig>\n");
            config.close();
            qputenv("FONTCONFIG_FILE", QFile::encodeName(config.fileName()));
            qunsetenv("FONTCONFIG_PATH");
        }
    }
    QApplication application(argc, argv);
    TestNoJapaneseFont test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_nofont.moc"
