// The speaker's display on one screen: it mirrors the main window at every
// moment of a talk, in the speaker's language, fills its window with digits
// that keep their place and their size whatever the language, is opened and
// closed by its key, Esc and the main window's end, reads to a screen reader
// like the main window, and leaves the main window's keys as they are.
#include "clockfixture.h"
#include "japanese.h"
#include "remote/remote.h"
#include "stage/stage.h"

#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QApplication>
#include <QImage>
#include <QTest>
#include <functional>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(std::function<void(ClockFixture&)>)

namespace {

using Drive = std::function<void(ClockFixture&)>;

const QColor white(255, 255, 255);
const QColor green(0, 255, 0);
const QColor yellow(255, 255, 0);
const QColor red(255, 0, 0);

String shown(const StageWindow& stage)
{
    return stage.minutes()->Caption() + u':' + stage.seconds()->Caption();
}

// The ink of a colour in an image: the box of the pixels near it.
QRect inkBox(const QImage& image, const QColor& color)
{
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (qAbs(pixel.red() - color.red()) + qAbs(pixel.green() - color.green())
                    + qAbs(pixel.blue() - color.blue())
                < 96)
                box |= QRect(x, y, 1, 1);
        }
    return box;
}

// How wide the digits' edges are, in pixels: the partly lit pixels per unit
// of light rising and falling across the image. Drawn at its size an edge
// goes from black to the digit within about a pixel, however large the
// digit; drawn small and enlarged, over as many pixels as it was enlarged by.
double edgeWidth(const QImage& picture)
{
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    double partly = 0;
    double rises = 0;
    for (int y = 0; y + 1 < image.height(); ++y)
        for (int x = 0; x + 1 < image.width(); ++x) {
            const int here = qGray(image.pixel(x, y));
            if (here > 25 && here < 230)
                partly += 1;
            rises += (qAbs(here - qGray(image.pixel(x + 1, y)))
                      + qAbs(here - qGray(image.pixel(x, y + 1))))
                     / 255.0;
        }
    return rises > 1000 ? 2 * partly / rises : 0;
}

// The minutes of a display of that size, as drawn.
QImage minutesDrawn(const QSize& size)
{
    ClockFixture clock;
    StageWindow stage;
    stage.resize(size);
    stage.mirror(*clock);
    stage.show();
    if (!QTest::qWaitForWindowExposed(&stage))
        return QImage();
    return stage.minutes()->grab().toImage();
}

void activate(QWidget* window)
{
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
}

// The talk's speaker reads language.
void speakerReads(ClockFixture& clock, const QString& language)
{
    desktop::ClockHooks::of(*clock).language = [language] { return language; };
}

// Everything the display shows or tells a screen reader, but the chair's
// own words: its title, every label's text, and each part's name and
// description.
QStringList everythingRead(const StageWindow& stage, const QString& chairsOwn = QString())
{
    QStringList read{stage.windowTitle()};
    QList<QWidget*> parts = stage.findChildren<QWidget*>();
    parts.prepend(const_cast<StageWindow*>(&stage));
    for (QWidget* part : parts) {
        if (!part->isVisible())
            continue;
        QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(part);
        for (QString text : {reader->text(QAccessible::Name), reader->text(QAccessible::Description),
                             reader->textInterface() ? reader->textInterface()->text(0, reader->textInterface()->characterCount())
                                                     : QString()})
            if (!text.isEmpty())
                read << (chairsOwn.isEmpty() ? text : text.replace(chairsOwn, u"…"_s));
    }
    return read;
}

// The ink of a label in its colour reaches no further than its box: not
// cut off at its right.
bool inkInside(TLabel* label, const QColor& color)
{
    // In the grab's own pixels, which a screen's scale makes more than the label's.
    const QImage image = label->grab().toImage();
    const QRect ink = inkBox(image, color);
    return !ink.isEmpty() && ink.right() < image.width() - 1;
}

} // namespace

class tst_Stage : public QObject {
    Q_OBJECT
private slots:
    void mirrorsTheWindow_data();
    void mirrorsTheWindow();
    void digitsFillTheWindow_data();
    void digitsFillTheWindow();
    void longMinutesShrinkToFit();
    void digitsAreSharp_data();
    void digitsAreSharp();
    void oneScreenIsAWindowBesideTheMainWindow();
    void openAndClose_data();
    void openAndClose();
    void quittingClosesIt();
    void mainWindowKeysUnchanged_data();
    void mainWindowKeysUnchanged();
    void readsAsText();
    void messageAboveTheDigits_data();
    void messageAboveTheDigits();
    void messageIsText();
    void messageFlashesWhenItComes();
    void messageInTheSpeakersLanguage_data();
    void messageInTheSpeakersLanguage();
};

void tst_Stage::mirrorsTheWindow_data()
{
    QTest::addColumn<Drive>("drive");
    QTest::addColumn<QString>("heading");
    QTest::addColumn<TColor>("headingColor");
    QTest::addColumn<QColor>("stageHeadingColor");
    QTest::addColumn<QString>("digits");
    QTest::addColumn<TColor>("digitsColor");
    QTest::addColumn<QColor>("stageDigitsColor");
    QTest::addColumn<QString>("english"); // the heading, for a speaker who reads English

    const auto start = [](int ticks) {
        return [ticks](ClockFixture& c) {
            c.pressStart();
            c.ticks(ticks);
        };
    };
    QTest::newRow("first show") << Drive([](ClockFixture&) {}) << u"講演残り時間"_s << clWindowText << white
                                << u"10:00"_s << clWindowText << white << u"Time left"_s;
    QTest::newRow("running") << Drive(start(3)) << u"講演残り時間"_s << clWindowText << white << u"9:57"_s
                             << clWindowText << white << u"Time left"_s;
    QTest::newRow("first bell") << Drive(start(300)) << u"講演残り時間"_s << clWindowText << white
                                << u"5:00"_s << clLime << green << u"Time left"_s;
    QTest::newRow("second bell") << Drive(start(420)) << u"講演残り時間"_s << clWindowText << white
                                 << u"3:00"_s << clYellow << yellow << u"Time left"_s;
    // The bell at the talk's length rings after the end and recolours the
    // digits yellow under the red heading; the display shows just that.
    QTest::newRow("bell at the talk's length")
        << Drive([](ClockFixture& c) {
               c.setBell2(600);
               c.pressStart();
               c.ticks(601);
           })
        << u"超過時間"_s << clRed << red << u"0:01"_s << clYellow << yellow << u"Overtime"_s;
    QTest::newRow("end of talk") << Drive(start(600)) << u"超過時間"_s << clRed << red << u"0:00"_s << clRed
                                 << red << u"Overtime"_s;
    QTest::newRow("overtime") << Drive(start(665)) << u"超過時間"_s << clRed << red << u"1:05"_s << clRed << red << u"Overtime"_s;
    QTest::newRow("paused in the talk") << Drive([](ClockFixture& c) {
        c.pressStart();
        c.ticks(10);
        c.pressStart();
    }) << u"講演残り時間 - 中断中"_s << clWindowText
                                        << white << u"9:50"_s << clWindowText << white << u"Time left - paused"_s;
    QTest::newRow("paused in overtime") << Drive([](ClockFixture& c) {
        c.pressStart();
        c.ticks(603);
        c.pressStart();
    }) << u"超過時間 - 中断中"_s << clRed
                                        << red << u"0:03"_s << clRed << red << u"Overtime - paused"_s;
    const auto pausedAtTwoSecondsEditing = [](ClockFixture& c) {
        c.pressStart();
        c.ticks(598);
        c.pressStart();
        ClockFixture::click(c->Button3);
    };
    QTest::newRow("paused clock corrected into overtime") << Drive([=](ClockFixture& c) {
        pausedAtTwoSecondsEditing(c);
        ClockFixture::clickDown(c->SpinButton7, 3);
    }) << u"超過時間 - 中断中"_s << clRed << red
                                                          << u"0:01"_s << clRed << red << u"Overtime - paused"_s;
    QTest::newRow("paused clock corrected into overtime and back") << Drive([=](ClockFixture& c) {
        pausedAtTwoSecondsEditing(c);
        ClockFixture::clickDown(c->SpinButton7, 3);
        ClockFixture::clickUp(c->SpinButton7, 2);
    }) << u"講演時間"_s << clWindowText
                                                                   << white << u"0:01"_s << clWindowText
                                                                   << white << u"Talk length"_s;
    QTest::newRow("reset") << Drive([](ClockFixture& c) {
        c.pressStart();
        c.ticks(610);
        c.pressStart();
        ClockFixture::click(c->Button2);
    }) << u"講演時間"_s << clWindowText
                           << white << u"10:00"_s << clWindowText << white << u"Talk length"_s;
}

void tst_Stage::mirrorsTheWindow()
{
    QFETCH(Drive, drive);
    QFETCH(QString, heading);
    QFETCH(TColor, headingColor);
    QFETCH(QColor, stageHeadingColor);
    QFETCH(QString, digits);
    QFETCH(TColor, digitsColor);
    QFETCH(QColor, stageDigitsColor);
    QFETCH(QString, english);

    ClockFixture clock;
    Stage stage(clock.form.get());
    stage.open();
    QVERIFY(QTest::qWaitForWindowExposed(stage.window()));
    drive(clock);

    // The main window, as it always was.
    QCOMPARE(clock->Label15->Caption(), heading);
    QCOMPARE(clock->Label15->fontColor(), headingColor);
    QCOMPARE(clock.big(), digits);
    QCOMPARE(clock->Label17->fontColor(), digitsColor);
    QCOMPARE(clock->Label18->fontColor(), digitsColor);

    // The display, in its colours on black.
    const StageWindow& shownStage = *stage.window();
    QCOMPARE(shownStage.heading()->Caption(), heading);
    QCOMPARE(shownStage.heading()->drawnColor(), stageHeadingColor);
    QCOMPARE(shown(shownStage), digits);
    QCOMPARE(shownStage.minutes()->drawnColor(), stageDigitsColor);
    QCOMPARE(shownStage.seconds()->drawnColor(), stageDigitsColor);
    QCOMPARE(shownStage.minuteUnit()->Caption(), u"分"_s);
    QCOMPARE(shownStage.secondUnit()->Caption(), u"秒"_s);
    QCOMPARE(shownStage.minuteUnit()->drawnColor(), white);
    QCOMPARE(shownStage.progress()->Position(), clock->ProgressBar1->Position());
    // And drawn so: the digits' pixels are of their colour.
    const QImage pixels = stage.window()->minutes()->grab().toImage();
    QVERIFY2(!inkBox(pixels, stageDigitsColor).isEmpty(), "no digit drawn in its colour");
    QCOMPARE(shownStage.windowTitle(), u"スピーカー表示 - ケルナ"_s);

    // The same moment for a speaker who reads English: the display's words
    // in English, all else as it was, and the main window as it always was.
    speakerReads(clock, u"en"_s);
    stage.window()->mirror(*clock);
    QCOMPARE(shownStage.heading()->Caption(), english);
    QCOMPARE(shownStage.heading()->drawnColor(), stageHeadingColor);
    QCOMPARE(shown(shownStage), digits);
    QCOMPARE(shownStage.minutes()->drawnColor(), stageDigitsColor);
    QCOMPARE(shownStage.minuteUnit()->Caption(), u"min"_s);
    QCOMPARE(shownStage.secondUnit()->Caption(), u"sec"_s);
    QCOMPARE(shownStage.windowTitle(), u"Speaker's display - Kelna"_s);
    QCOMPARE(shownStage.progress()->Position(), clock->ProgressBar1->Position());
    const QStringList read = everythingRead(shownStage);
    QVERIFY2(japanese::in(read.join(u' ')).isEmpty(), qPrintable(read.join(u" | "_s)));
    QCOMPARE(clock->Label15->Caption(), heading);
    QCOMPARE(clock->Label19->Caption(), u"分"_s);
    QCOMPARE(clock->windowTitle(), u"ケルナ"_s);
}

void tst_Stage::digitsFillTheWindow_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("language");
    const std::pair<const char*, QSize> sizes[] = {
        {"1920x1080", QSize(1920, 1080)},           {"3840x2160", QSize(3840, 2160)},
        {"1280x800", QSize(1280, 800)},             {"a quarter of 1280x800", QSize(640, 400)},
        {"portrait 1080x1920", QSize(1080, 1920)},  {"a phone's, upright", QSize(390, 844)},
        {"a phone's, on its side", QSize(844, 390)},
    };
    for (const auto& [tag, size] : sizes) {
        QTest::newRow(tag) << size << u"ja"_s;
        QTest::newRow((QByteArray(tag) + ", in English").constData()) << size << u"en"_s;
    }
}

// As large as the window allows, and in the same place from second to
// second whatever the digits; in the same place and of the same size in
// any language, the longer words made to fit their room.
void tst_Stage::digitsFillTheWindow()
{
    QFETCH(QSize, size);
    QFETCH(QString, language);
    ClockFixture clock;
    speakerReads(clock, language);
    StageWindow stage;
    stage.mirror(*clock);
    stage.resize(size);
    stage.show();
    QVERIFY(QTest::qWaitForWindowExposed(&stage));
    QCOMPARE(stage.size(), size);

    const QRect line = stage.digitLine();
    QVERIFY2(line.width() >= 0.8 * size.width(), qPrintable(u"line %1 px wide"_s.arg(line.width())));
    QVERIFY(stage.rect().contains(line));
    const QRect minutesBox = stage.minutes()->geometry();
    const QRect secondsBox = stage.seconds()->geometry();
    const int digitSize = stage.digitPixelSize();

    clock.pressStart();
    QRect tallest;
    for (int second = 0; second < 71; ++second) {
        clock.ticks(1);
        stage.mirror(*clock);
        QCOMPARE(stage.minutes()->geometry(), minutesBox);
        QCOMPARE(stage.seconds()->geometry(), secondsBox);
        QCOMPARE(stage.digitPixelSize(), digitSize);
        if (second % 10 == 0) {
            const QRect ink = inkBox(stage.grab().toImage(), white).intersected(secondsBox);
            if (ink.height() > tallest.height())
                tallest = ink;
        }
    }
    QCOMPARE(shown(stage), u"8:49"_s);
    // Where the width is what binds, the digits still stand a third of the height.
    if (size.width() > size.height())
        QVERIFY2(tallest.height() >= size.height() / 3,
                 qPrintable(u"digits %1 px tall"_s.arg(tallest.height())));
    QVERIFY(tallest.height() > 0.5 * digitSize);

    // The longest heading, paused, whole within its box; and the units.
    clock.pressStart();
    stage.mirror(*clock);
    QCOMPARE(stage.heading()->Caption(), language == u"en" ? u"Time left - paused"_s : u"講演残り時間 - 中断中"_s);
    QVERIFY2(inkInside(stage.heading(), white), qPrintable(u"the heading cut off at %1 px"_s.arg(stage.heading()->width())));
    QVERIFY(stage.heading()->geometry().bottom() < line.top());
    for (TLabel* unit : {stage.minuteUnit(), stage.secondUnit()})
        QVERIFY2(inkInside(unit, white), qPrintable(unit->Caption()));
    QCOMPARE(stage.digitPixelSize(), digitSize);
    QCOMPARE(stage.minutes()->geometry(), minutesBox);

    // Of the size, and in the place, that they have for a speaker who reads Japanese.
    if (language != u"ja") {
        ClockFixture inJapanese;
        StageWindow twin;
        twin.mirror(*inJapanese);
        twin.resize(size);
        twin.show();
        QVERIFY(QTest::qWaitForWindowExposed(&twin));
        QCOMPARE(stage.digitPixelSize(), twin.digitPixelSize());
        QCOMPARE(stage.digitLine(), twin.digitLine());
        QCOMPARE(stage.minutes()->geometry(), twin.minutes()->geometry());
        QCOMPARE(stage.seconds()->geometry(), twin.seconds()->geometry());
        QCOMPARE(stage.heading()->geometry(), twin.heading()->geometry());
    }
}

void tst_Stage::longMinutesShrinkToFit()
{
    ClockFixture clock;
    StageWindow stage;
    stage.resize(1920, 1080);
    stage.mirror(*clock);
    stage.show();
    QVERIFY(QTest::qWaitForWindowExposed(&stage));
    const int twoDigits = stage.digitPixelSize();
    clock.setTalk(100 * 60);
    stage.mirror(*clock);
    QCOMPARE(shown(stage), u"100:00"_s);
    QVERIFY(stage.digitPixelSize() < twoDigits);
    QVERIFY(stage.digitPixelSize() > twoDigits * 0.7); // just enough
    QVERIFY(stage.rect().contains(stage.digitLine()));
    QVERIFY(stage.digitLine().width() >= 0.8 * stage.width());
    const QRect ink = inkBox(stage.grab().toImage(), white);
    QVERIFY(stage.rect().contains(ink));
    clock.setTalk(99 * 60);
    stage.mirror(*clock);
    QCOMPARE(stage.digitPixelSize(), twoDigits);
}

// Drawn at its size, not enlarged: the edges of a digit go from background
// to ink within about a pixel, as large as it is.
void tst_Stage::digitsAreSharp_data()
{
    QTest::addColumn<QImage>("minutes");
    QTest::addColumn<bool>("sharp");

    const QImage large = minutesDrawn(QSize(3840, 2160));
    QTest::newRow("3840x2160") << large << true;
    // The fault this guards against: the digits drawn at half the size and
    // enlarged, as a cache drawn for another screen would show them.
    const QImage half = minutesDrawn(QSize(1920, 1080));
    QTest::newRow("drawn for 1920x1080, enlarged smoothly")
        << half.scaled(large.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation) << false;
    QTest::newRow("drawn for 1920x1080, enlarged by pixel doubling")
        << half.scaled(large.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation) << false;
}

void tst_Stage::digitsAreSharp()
{
    QFETCH(QImage, minutes);
    QFETCH(bool, sharp);
    QVERIFY(!minutes.isNull());
    const double width = edgeWidth(minutes);
    QVERIFY2(width > 0, "no digit drawn");
    QVERIFY2((width < 1.6) == sharp, qPrintable(u"edges %1 px wide"_s.arg(width)));
}

void tst_Stage::oneScreenIsAWindowBesideTheMainWindow()
{
    ClockFixture clock;
    Stage stage(clock.form.get());
    stage.open();
    StageWindow* window = stage.window();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QVERIFY(!window->isFullScreen());
    const QRect available = window->screen()->availableGeometry();
    // About a quarter of the screen, as much of it as fits beside the main window.
    QVERIFY(window->width() <= available.width() / 2 && window->height() <= available.height() / 2);
    QVERIFY(window->width() >= available.width() / 3);
    QVERIFY(available.contains(window->geometry()));
    QVERIFY(!window->geometry().intersects(clock->frameGeometry()));

    // A double click and F11 switch it to full screen and back.
    QTest::mouseDClick(window, Qt::LeftButton, {}, window->digitLine().center());
    QTRY_VERIFY(window->isFullScreen());
    QTRY_COMPARE(window->geometry(), window->screen()->geometry());
    QTest::keyClick(window, Qt::Key_F11);
    QTRY_VERIFY(!window->isFullScreen());
    QTest::keyClick(window, Qt::Key_F11);
    QTRY_VERIFY(window->isFullScreen());
    QTest::mouseDClick(window, Qt::LeftButton, {}, QPoint(5, 5));
    QTRY_VERIFY(!window->isFullScreen());
}

void tst_Stage::openAndClose_data()
{
    QTest::addColumn<bool>("byKey");
    QTest::addColumn<int>("closeKey"); // on the display; 0: the main window's key again
    QTest::newRow("opened by the key, closed by Esc") << true << int(Qt::Key_Escape);
    QTest::newRow("opened by the key, closed by it") << true << 0;
    QTest::newRow("opened at start, closed by Esc") << false << int(Qt::Key_Escape);
}

void tst_Stage::openAndClose()
{
    QFETCH(bool, byKey);
    QFETCH(int, closeKey);
    ClockFixture clock;
    activate(clock.form.get());
    Stage* stage = installStage(clock.form.get(), !byKey);
    if (byKey) {
        QVERIFY(!stage->isOpen());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(stageKey));
    }
    QTRY_VERIFY(stage->isOpen());
    QVERIFY(QTest::qWaitForWindowExposed(stage->window()));
    QCOMPARE(stage->window()->heading()->Caption(), u"講演残り時間"_s);
    // The keyboard stays with the main window.
    QTRY_COMPARE(QApplication::activeWindow(), clock.form.get());

    if (closeKey)
        QTest::keyClick(stage->window(), Qt::Key(closeKey));
    else
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(stageKey));
    QTRY_VERIFY(!stage->isOpen());
    // Closing it leaves the clock and its window alone.
    QVERIFY(clock->isVisible());
    clock.pressStart();
    clock.ticks(1);
    QCOMPARE(clock.big(), u"9:59"_s);
    // And it opens again, showing the clock as it is now.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(stageKey));
    QTRY_VERIFY(stage->isOpen());
    QCOMPARE(shown(*stage->window()), u"9:59"_s);
}

void tst_Stage::quittingClosesIt()
{
    ClockFixture clock;
    Stage* stage = installStage(clock.form.get(), true);
    QTRY_VERIFY(stage->isOpen());
    ClockFixture::click(clock->Button4);
    QVERIFY(!clock->isVisible());
    QVERIFY(!stage->isOpen());
}

void tst_Stage::mainWindowKeysUnchanged_data()
{
    QTest::addColumn<QList<int>>("keys");
    const int tab = Qt::Key_Tab;
    QTest::newRow("Tab through the chain") << QList<int>{tab, tab, tab, tab, tab, tab, tab};
    QTest::newRow("Space starts, Enter pauses") << QList<int>{Qt::Key_Space, Qt::Key_Return};
    QTest::newRow("arrows onto a spin button and Up on it")
        << QList<int>{tab, tab, Qt::Key_Down, Qt::Key_Right, Qt::Key_Up, Qt::Key_Up, Qt::Key_Space};
    QTest::newRow("Space toggles a bell") << QList<int>{tab, tab, Qt::Key_Space};
    QTest::newRow("Esc does nothing") << QList<int>{Qt::Key_Escape, tab, Qt::Key_Escape};
}

// The same keys give the same clock, focus and captions with the display
// open as without it.
void tst_Stage::mainWindowKeysUnchanged()
{
    QFETCH(QList<int>, keys);
    const auto outcome = [&keys](bool withStage) {
        ClockFixture clock;
        activate(clock.form.get());
        if (withStage) {
            Stage* stage = installStage(clock.form.get(), true);
            if (!QTest::qWaitFor([stage] { return stage->isOpen(); }, 5000))
                qWarning("the display did not open");
            activate(clock.form.get());
        }
        for (int key : keys)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
        QWidget* focus = QApplication::focusWidget();
        return QStringList{focus ? focus->objectName() : u"(none)"_s,
                           clock->timerState,
                           clock->Button1->text(),
                           clock.big(),
                           QString::number(clock->talkTime),
                           QString::number(clock->bell1Time),
                           clock->CheckBox1->Checked() ? u"bell 1 on"_s : u"bell 1 off"_s,
                           clock->CheckBox2->Checked() ? u"bell 2 on"_s : u"bell 2 off"_s};
    };
    const QStringList without = outcome(false);
    const QStringList with = outcome(true);
    QCOMPARE(with, without);
}

void tst_Stage::readsAsText()
{
    ClockFixture clock;
    Stage stage(clock.form.get());
    stage.open();
    QVERIFY(QTest::qWaitForWindowExposed(stage.window()));
    clock.pressStart();
    clock.ticks(300); // the first bell: green

    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(stage.window());
    QCOMPARE(window->role(), QAccessible::Window);
    QCOMPARE(window->text(QAccessible::Name), u"スピーカー表示 - ケルナ"_s);
    const auto read = [](TLabel* label) {
        QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(label);
        QAccessibleTextInterface* text = reader->textInterface();
        int start = 0;
        int end = 0;
        return QStringList{QString::number(reader->role()), text->text(0, text->characterCount()),
                           text->attributes(0, &start, &end)};
    };
    const QString staticText = QString::number(QAccessible::StaticText);
    QCOMPARE(read(stage.window()->heading()),
             (QStringList{staticText, u"講演残り時間"_s, u"color:rgb(255,255,255);"_s}));
    QCOMPARE(read(stage.window()->minutes()), (QStringList{staticText, u"5"_s, u"color:rgb(0,255,0);"_s}));
    QCOMPARE(read(stage.window()->seconds()), (QStringList{staticText, u"00"_s, u"color:rgb(0,255,0);"_s}));
    QCOMPARE(read(stage.window()->secondUnit()),
             (QStringList{staticText, u"秒"_s, u"color:rgb(255,255,255);"_s}));
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(stage.window()->progress());
    QCOMPARE(bar->role(), QAccessible::ProgressBar);
    QCOMPARE(bar->valueInterface()->currentValue().toInt(), 50);
    // Nothing on it without a name or a role.
    for (QWidget* child : stage.window()->findChildren<QWidget*>()) {
        QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(child);
        QVERIFY2(!reader->text(QAccessible::Name).isEmpty(), qPrintable(child->objectName()));
        QVERIFY2(reader->role() != QAccessible::Client, qPrintable(child->objectName()));
    }
}

void tst_Stage::messageAboveTheDigits_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("digitsKept"); // of their size without a message, at least
    QTest::addColumn<double>("toHeading");  // the message's size to the heading's, at least

    const QString fixed = u"まとめてください"_s;
    const QString sixty = QString(u"質疑応答に移ってください"_s).repeated(5);
    const QString word = QString(60, u'W'); // nowhere between words to break it
    for (const QSize& size : {QSize(1920, 1080), QSize(640, 360), QSize(1080, 1920)}) {
        const QByteArray at = QByteArray::number(size.width()) + 'x' + QByteArray::number(size.height());
        QTest::newRow(at + ", a fixed message") << size << fixed << 1.0 << 1.0;
        // A long one takes room from the digits, and is smaller in an upright window.
        const double small = size.width() > size.height() ? 1.0 : 0.7;
        QTest::newRow(at + ", 60 characters") << size << sixty << 0.7 << small;
        QTest::newRow(at + ", one word of 60 wide letters") << size << word << 0.6 << small;
    }
}

// Larger than the heading, above it and the digits, whole inside the
// window; the digits keep what room they can.
void tst_Stage::messageAboveTheDigits()
{
    QFETCH(QSize, size);
    QFETCH(QString, text);
    QFETCH(double, digitsKept);
    QFETCH(double, toHeading);
    ClockFixture clock;
    StageWindow stage;
    stage.resize(size);
    stage.mirror(*clock);
    stage.show();
    QVERIFY(QTest::qWaitForWindowExposed(&stage));
    const int alone = stage.digitPixelSize();
    QVERIFY(!stage.message());

    QCOMPARE(desktop::ClockRemote(*clock).setMessage(text), std::nullopt);
    stage.mirror(*clock);
    StageMessage* message = stage.message();
    QVERIFY(message && message->isVisible());
    QCOMPARE(message->Caption(), text);
    const QRect box = message->geometry();
    QVERIFY(stage.rect().contains(box));
    QVERIFY(box.bottom() < stage.heading()->geometry().top());
    QVERIFY(stage.heading()->geometry().bottom() < stage.digitLine().top());
    QVERIFY(stage.rect().contains(stage.digitLine()));
    QVERIFY2(message->font().pixelSize() >= toHeading * stage.heading()->font().pixelSize(),
             qPrintable(u"message %1 px, heading %2 px"_s.arg(message->font().pixelSize())
                            .arg(stage.heading()->font().pixelSize())));
    QVERIFY2(stage.digitPixelSize() >= digitsKept * alone - 1,
             qPrintable(u"digits %1 px, %2 px without"_s.arg(stage.digitPixelSize()).arg(alone)));
    // Every line drawn inside its box: the last line's ink near its bottom.
    while (message->flashing())
        stage.message()->stepFlash();
    const QRect ink = inkBox(message->grab().toImage(), white);
    QVERIFY(!ink.isEmpty());
    QVERIFY2(ink.bottom() >= box.height() - message->font().pixelSize() * 1.6,
             qPrintable(u"ink to %1 of %2 px, %3 lines"_s.arg(ink.bottom()).arg(box.height()).arg(message->lines())));

    // Cleared, it goes, and the digits have their room again.
    QCOMPARE(desktop::ClockRemote(*clock).setMessage(QString()), std::nullopt);
    stage.mirror(*clock);
    QVERIFY(!message->isVisible());
    QCOMPARE(stage.digitPixelSize(), alone);
}

// Drawn as the text it is: markup is not read as markup, and a screen
// reader is given the text.
void tst_Stage::messageIsText()
{
    ClockFixture clock;
    StageWindow stage;
    stage.resize(1280, 720);
    stage.show();
    QVERIFY(QTest::qWaitForWindowExposed(&stage));
    const auto inkWidth = [&](const QString& text) {
        if (desktop::ClockRemote(*clock).setMessage(text))
            return -1;
        stage.mirror(*clock);
        while (stage.message()->flashing())
            stage.message()->stepFlash();
        return inkBox(stage.message()->grab().toImage(), white).width();
    };
    const int x = inkWidth(u"x"_s);
    const int marked = inkWidth(u"<b>x</b>"_s);
    QVERIFY2(x > 0 && marked > 4 * x, qPrintable(u"x %1 px wide, <b>x</b> %2 px"_s.arg(x).arg(marked)));
    QCOMPARE(inkWidth(u"&amp;"_s), inkWidth(u"&amp;"_s)); // as drawn once more
    QVERIFY(inkWidth(u"&amp;"_s) > 2 * inkWidth(u"&"_s));
    QCOMPARE(stage.message()->textFormat(), Qt::PlainText);

    QCOMPARE(desktop::ClockRemote(*clock).setMessage(u"<i>時間です</i>"_s), std::nullopt);
    stage.mirror(*clock);
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(stage.message());
    QCOMPARE(reader->role(), QAccessible::StaticText);
    QCOMPARE(reader->text(QAccessible::Name), u"メッセージ：<i>時間です</i>"_s);
    QCOMPARE(reader->textInterface()->text(0, reader->textInterface()->characterCount()), u"<i>時間です</i>"_s);
}

// A message that comes flashes: inverted, plain, inverted... for a moment,
// then it stays plain; clearing it, or the same text again, does not flash.
void tst_Stage::messageFlashesWhenItComes()
{
    ClockFixture clock;
    Stage stage(clock.form.get());
    stage.open();
    QVERIFY(QTest::qWaitForWindowExposed(stage.window()));
    desktop::ClockRemote remote(*clock);
    clock.pressStart();
    QCOMPARE(remote.setMessage(u"あと1分です"_s), std::nullopt);
    StageMessage* message = stage.window()->message();
    QVERIFY(message && message->isVisible());
    // The box's corner: light while inverted, dark otherwise.
    const auto light = [&] { return qGray(message->grab().toImage().pixel(1, 1)) > 200; };
    const auto dark = [&] { return qGray(message->grab().toImage().pixel(1, 1)) < 80; };
    QStringList phases;
    while (message->flashing()) {
        QVERIFY(message->inverted() ? light() : dark());
        phases << (message->inverted() ? u"inverted"_s : u"plain"_s);
        message->stepFlash();
    }
    QCOMPARE(phases, (QStringList{u"inverted"_s, u"plain"_s, u"inverted"_s, u"plain"_s, u"inverted"_s}));
    QVERIFY(dark());
    QCOMPARE(StageMessage::flashPhases * StageMessage::flashPhaseMs, 1500);

    // Its own timer ends it too, and a tick meanwhile does not start it again.
    QCOMPARE(remote.setMessage(u"時間です"_s), std::nullopt);
    QVERIFY(message->inverted());
    clock.ticks(1);
    QTRY_VERIFY_WITH_TIMEOUT(!message->flashing(), 10000);
    QVERIFY(!message->inverted());
    QCOMPARE(remote.setMessage(u"時間です"_s), std::nullopt);
    QVERIFY(!message->flashing());

    // Cleared by the reset: gone, without a flash.
    ClockFixture::click(clock->Button2);
    QVERIFY(!message->isVisible());
    QVERIFY(!message->flashing());
    QCOMPARE(stage.window()->heading()->Caption(), u"講演時間"_s);
}

void tst_Stage::messageInTheSpeakersLanguage_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("chairsOwn");
    QTest::newRow("a fixed message, in Japanese") << u"ja"_s << u"まとめてください"_s << u"まとめてください"_s << false;
    QTest::newRow("あと1分です, in English") << u"en"_s << u"あと1分です"_s << u"One minute left"_s << false;
    QTest::newRow("まとめてください, in English") << u"en"_s << u"まとめてください"_s << u"Please wrap up"_s << false;
    QTest::newRow("時間です, in English") << u"en"_s << u"時間です"_s << u"Time's up"_s << false;
    QTest::newRow("質疑応答に移ってください, in English")
        << u"en"_s << u"質疑応答に移ってください"_s << u"Please move on to questions"_s << false;
    QTest::newRow("the chair's own words, in English") << u"en"_s << u"<b>終</b> 5分で"_s << u"<b>終</b> 5分で"_s << true;
    QTest::newRow("a fixed message and more is the chair's own")
        << u"en"_s << u"まとめてください！"_s << u"まとめてください！"_s << true;
}

// A fixed message reads in the speaker's language, on the display and to
// a screen reader; the chair's own words as they were typed; the status
// keeps what was sent. When the talk's language changes under a message
// (the programme stepped before a talk), the display follows.
void tst_Stage::messageInTheSpeakersLanguage()
{
    QFETCH(QString, language);
    QFETCH(QString, sent);
    QFETCH(QString, shown);
    QFETCH(bool, chairsOwn);
    ClockFixture clock;
    speakerReads(clock, language);
    Stage stage(clock.form.get());
    stage.open();
    QVERIFY(QTest::qWaitForWindowExposed(stage.window()));
    QCOMPARE(desktop::ClockRemote(*clock).setMessage(sent), std::nullopt);
    StageMessage* message = stage.window()->message();
    QVERIFY(message && message->isVisible());
    QCOMPARE(message->Caption(), shown);
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(message);
    QCOMPARE(reader->text(QAccessible::Name), (language == u"en" ? u"Message: "_s : u"メッセージ："_s) + shown);
    QCOMPARE(desktop::ClockRemote(*clock).status().message, sent);
    if (language == u"en") {
        const QStringList read = everythingRead(*stage.window(), chairsOwn ? sent : QString());
        QVERIFY2(japanese::in(read.join(u' ')).isEmpty(), qPrintable(read.join(u" | "_s)));
        QCOMPARE(reader->text(QAccessible::Description), u"Message from the chair to the speaker"_s);
    }

    // A Japanese speaker reads what was sent; the fixed message of the
    // Japanese row reads in English once the talk is in English.
    speakerReads(clock, language == u"en" ? u"ja"_s : u"en"_s);
    emit clock->changed();
    QCOMPARE(message->Caption(), language == u"en" ? sent : u"Please wrap up"_s);
    QCOMPARE(reader->text(QAccessible::Name), (language == u"en" ? u"メッセージ："_s : u"Message: "_s) + message->Caption());
    QVERIFY(message->isVisible());
}

QTEST_MAIN(tst_Stage)
#include "tst_stage.moc"
