// Where the speaker's display goes as screens are there, chosen, unplugged
// and plugged back. Qt's offscreen platform gives the screens: at start from
// the file stage/screens.json (LAPTOP and HDMI-1), then, for every row, the
// layouts the row steps through, set while the program runs.
#include "clockfixture.h"
#include "stage/stage.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>
#include <qpa/qwindowsysteminterface.h>

using namespace Qt::StringLiterals;

namespace {

// The screens a layout may hold, side by side.
QJsonObject screenJson(const QString& name)
{
    // The rectangles meet edge to edge without overlapping: HDMI-1 starts at x 1280, where LAPTOP
    // ends, and HDMI-2 at 1280 + 1920 = 3200. The first two are also what screensFromTheFile
    // expects at start.
    const std::map<QString, QRect> known = {
        {u"LAPTOP"_s, QRect(0, 0, 1280, 800)},
        {u"HDMI-1"_s, QRect(1280, 0, 1920, 1080)},
        {u"HDMI-2"_s, QRect(3200, 0, 1920, 1080)},
    };
    // A name missing from the table throws here, so a layout can't quietly gain an empty screen.
    const QRect r = known.at(name);
    return QJsonObject{{u"name"_s, name}, {u"x"_s, r.x()}, {u"y"_s, r.y()}, {u"width"_s, r.width()},
                       {u"height"_s, r.height()}};
}

// Qt owns the screen returned, and the pointer is good only while that screen is plugged in, so
// look it up again after a layout change. Gives null for a name that isn't there.
QScreen* screenNamed(const QString& name)
{
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->name() == name)
            return screen;
    return nullptr;
}

// Sorted, so that two sets of screens compare equal whatever order the platform lists them in.
QStringList screenNames()
{
    QStringList names;
    for (QScreen* screen : QGuiApplication::screens())
        names << screen->name();
    names.sort();
    return names;
}

// Plugs and unplugs screens through the offscreen platform's own hook.
bool setLayout(const QStringList& names)
{
    using SetConfiguration = void (*)(const QJsonObject&, QPlatformNativeInterface*);
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    // The hook is found by name and cast to a signature written by hand. The compiler can't check
    // that the two agree.
    auto set = reinterpret_cast<SetConfiguration>(native->nativeResourceForIntegration("setConfiguration"));
    if (!set)
        return false;
    // The list is the whole new layout, not a change to the old one: a screen left out of it is
    // unplugged.
    QJsonArray screens;
    for (const QString& name : names)
        screens.append(screenJson(name));
    set(QJsonObject{{u"screens"_s, screens}}, native);
    // Window system events still queued are delivered before the names are read back.
    QWindowSystemInterface::flushWindowSystemEvents();
    QStringList wanted = names;
    wanted.sort();
    // True only if the screens now there are exactly those asked for, with none missing and none
    // left over.
    return screenNames() == wanted;
}

} // namespace

// Qt Test runs the slots in the order declared. screensFromTheFile must stay first, because it
// reads the layout from the start and the later tests replace it.
class tst_StageScreens : public QObject {
    Q_OBJECT
private slots:
    void screensFromTheFile();
    void placement_data();
    void placement();
    void mainWindowComesOntoTheDisplaysScreen();
    void reopensStraightIntoFullScreen();
};

void tst_StageScreens::screensFromTheFile()
{
    QCOMPARE(screenNames(), (QStringList{u"HDMI-1"_s, u"LAPTOP"_s}));
    QCOMPARE(screenNamed(u"HDMI-1"_s)->geometry(), QRect(1280, 0, 1920, 1080));
    QCOMPARE(screenNamed(u"LAPTOP"_s)->geometry(), QRect(0, 0, 1280, 800));
}

void tst_StageScreens::placement_data()
{
    // Each step: the screens there, and where the display must be then
    // ("NAME full", "NAME window"; "* full": full screen on one not the main
    // window's). "#NAME" chooses a screen by the number it has.
    QTest::addColumn<QString>("mainScreen");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QList<QStringList>>("layouts");
    // One entry for each layout, in the same order: placement() reads expected.at(step) for every
    // step.
    QTest::addColumn<QStringList>("expected");
    const QStringList one{u"LAPTOP"_s};
    const QStringList two{u"LAPTOP"_s, u"HDMI-1"_s};
    const QStringList three{u"LAPTOP"_s, u"HDMI-1"_s, u"HDMI-2"_s};
    const QStringList withoutHdmi1{u"LAPTOP"_s, u"HDMI-2"_s};
    const QString laptop = u"LAPTOP"_s;
    const QString hdmi1 = u"HDMI-1"_s;

    QTest::newRow("one screen") << laptop << QString() << QList<QStringList>{one} << QStringList{u"LAPTOP window"_s};
    QTest::newRow("two screens") << laptop << QString() << QList<QStringList>{two} << QStringList{u"HDMI-1 full"_s};
    QTest::newRow("three screens") << laptop << QString() << QList<QStringList>{three} << QStringList{u"* full"_s};
    QTest::newRow("the main window on the second")
        << hdmi1 << QString() << QList<QStringList>{two} << QStringList{u"LAPTOP full"_s};
    QTest::newRow("a chosen name that exists")
        << laptop << u"HDMI-2"_s << QList<QStringList>{three} << QStringList{u"HDMI-2 full"_s};
    // The number is worked out in placement(), once the layout is set, since the platform decides
    // the order of the screens.
    QTest::newRow("a chosen number") << laptop << u"#HDMI-2"_s << QList<QStringList>{three} << QStringList{u"HDMI-2 full"_s};
    // A choice that can't be met still moves the display off the main window's screen, but as a
    // window and not full screen.
    QTest::newRow("a chosen name that does not exist")
        << laptop << u"DP-9"_s << QList<QStringList>{two} << QStringList{u"HDMI-1 window"_s};
    QTest::newRow("a chosen name that does not exist, one screen")
        << laptop << u"DP-9"_s << QList<QStringList>{one} << QStringList{u"LAPTOP window"_s};
    QTest::newRow("the main window's own screen chosen")
        << laptop << laptop << QList<QStringList>{two} << QStringList{u"LAPTOP window"_s};
    QTest::newRow("a screen removed and returned")
        << laptop << QString() << QList<QStringList>{two, one, two}
        << QStringList{u"HDMI-1 full"_s, u"LAPTOP window"_s, u"HDMI-1 full"_s};
    QTest::newRow("the main window's screen removed and returned")
        << hdmi1 << QString() << QList<QStringList>{two, QStringList{hdmi1}, two}
        << QStringList{u"LAPTOP full"_s, u"HDMI-1 window"_s, u"LAPTOP full"_s};
    // While the chosen HDMI-1 is away, HDMI-2 is free but was not chosen, so the display is only a
    // window there. It goes back to full screen when HDMI-1 returns.
    QTest::newRow("a chosen screen removed, a third there")
        << laptop << hdmi1 << QList<QStringList>{three, withoutHdmi1, three}
        << QStringList{u"HDMI-1 full"_s, u"HDMI-2 window"_s, u"HDMI-1 full"_s};
    QTest::newRow("the chosen screen plugged in later")
        << laptop << hdmi1 << QList<QStringList>{one, two} << QStringList{u"LAPTOP window"_s, u"HDMI-1 full"_s};
    QTest::newRow("a second screen plugged in") << laptop << QString() << QList<QStringList>{one, two}
                                                << QStringList{u"LAPTOP window"_s, u"HDMI-1 full"_s};
}

void tst_StageScreens::placement()
{
    QFETCH(QString, mainScreen);
    QFETCH(QString, chosen);
    QFETCH(QList<QStringList>, layouts);
    QFETCH(QStringList, expected);

    // The first layout must be in place before the main window is made and its screen looked up.
    QVERIFY2(setLayout(layouts.first()), "the offscreen platform did not take the layout");
    ClockFixture clock;
    // The platform ignores a primary screen and orders its screens its own
    // way: the main window is put on its screen explicitly.
    QScreen* home = screenNamed(mainScreen);
    QVERIFY(home);
    clock->windowHandle()->setScreen(home);
    clock->move(home->geometry().topLeft() + QPoint(40, 40));
    QTRY_COMPARE(clock->screen(), home);
    // Screen numbers count from 1: a screen at index 2 in Qt's list is chosen as "3".
    if (chosen.startsWith(u'#'))
        chosen = QString::number(QGuiApplication::screens().indexOf(screenNamed(chosen.mid(1))) + 1);

    Stage stage(clock.form.get());
    stage.open(chosen);
    // Fetched once and used through all the steps, so the Stage has to keep this same window while
    // screens come and go.
    StageWindow* window = stage.window();
    // The spies are not cleared between steps. That is enough because no row plugs in or unplugs
    // more than once after its first layout.
    QSignalSpy added(qApp, &QGuiApplication::screenAdded);
    QSignalSpy removed(qApp, &QGuiApplication::screenRemoved);
    for (int step = 0; step < layouts.size(); ++step) {
        const QString at = u"step %1: "_s.arg(step + 1);
        if (step > 0) {
            const qsizetype before = QGuiApplication::screens().size();
            QVERIFY2(setLayout(layouts.at(step)), "the offscreen platform did not take the layout");
            const qsizetype after = QGuiApplication::screens().size();
            QVERIFY(after > before ? !added.isEmpty() : !removed.isEmpty());
        }
        // "HDMI-1 full" splits into the screen's name and the state; any second word but "full"
        // means a window.
        const QStringList want = expected.at(step).split(u' ');
        const bool fullScreen = want.at(1) == u"full";
        // Polled, because the display may move only after further events have been handled.
        QTRY_VERIFY2(window->isVisible() && window->isFullScreen() == fullScreen,
                     qPrintable(at + u"full screen: %1"_s.arg(window->isFullScreen())));
        // Both screens are read afresh at each step, as one from an earlier step may have been
        // unplugged.
        QScreen* on = window->screen();
        QScreen* mainOn = clock->screen();
        if (want.at(0) == u"*")
            QVERIFY2(on != mainOn, qPrintable(at + u"on the main window's screen"_s));
        else
            QCOMPARE(on->name(), want.at(0));
        if (fullScreen) {
            QTRY_COMPARE(window->geometry(), on->geometry());
            QVERIFY(on != mainOn);
        } else {
            QVERIFY2(on->availableGeometry().contains(window->geometry()),
                     qPrintable(at + u"off its screen"_s));
            // Between a third and a half of the available width: with 1280 pixels available, 426
            // to 640.
            QVERIFY(window->width() <= on->availableGeometry().width() / 2);
            QVERIFY(window->width() >= on->availableGeometry().width() / 3);
            // Frames are compared, not just contents, so title bars may not overlap either. This
            // matters when both windows share a screen.
            QVERIFY2(!window->frameGeometry().intersects(clock->frameGeometry()),
                     qPrintable(at + u"over the main window"_s));
        }
        // The main window stays where it is, or where Qt put it when its screen went.
        QVERIFY(clock->isVisible() && !clock->isFullScreen());
    }
    stage.close();
    // Puts back the two screens the program started with.
    QVERIFY(setLayout({u"LAPTOP"_s, u"HDMI-1"_s}));
}

// Where a platform tells the main window's screen late (Wayland) or the user
// drags it over, the display chosen for it makes room.
void tst_StageScreens::mainWindowComesOntoTheDisplaysScreen()
{
    QVERIFY(setLayout({u"LAPTOP"_s, u"HDMI-1"_s}));
    ClockFixture clock;
    QScreen* laptop = screenNamed(u"LAPTOP"_s);
    QScreen* hdmi = screenNamed(u"HDMI-1"_s);
    clock->windowHandle()->setScreen(laptop);
    clock->move(laptop->geometry().topLeft() + QPoint(40, 40));
    Stage stage(clock.form.get());
    stage.open();
    QTRY_VERIFY(stage.window()->isFullScreen() && stage.window()->screen() == hdmi);
    // No screen comes or goes here, so the display has to follow the main window's own change of
    // screen.
    clock->windowHandle()->setScreen(hdmi);
    clock->move(hdmi->geometry().topLeft() + QPoint(40, 40));
    // Screen and state are tested together, since the display was already full screen on HDMI-1
    // before the move.
    QTRY_VERIFY(stage.window()->isFullScreen() && stage.window()->screen() == laptop);
    QTRY_COMPARE(stage.window()->geometry(), laptop->geometry());
}

// Opened again after it was closed full screen, the display shows full
// screen at once, never for a moment as a window where it was.
void tst_StageScreens::reopensStraightIntoFullScreen()
{
    QVERIFY(setLayout({u"LAPTOP"_s, u"HDMI-1"_s}));
    ClockFixture clock;
    QScreen* laptop = screenNamed(u"LAPTOP"_s);
    clock->windowHandle()->setScreen(laptop);
    clock->move(laptop->geometry().topLeft() + QPoint(40, 40));
    Stage stage(clock.form.get());
    QStringList shows;
    // Notes the window's state at each Show event, before the window itself handles it, so even a
    // brief showing as a plain window is recorded. Returning false lets the event through.
    struct ShowWatch : QObject {
        QStringList* shows;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Show)
                *shows << (static_cast<QWidget*>(watched)->isFullScreen() ? u"full screen"_s : u"window"_s);
            return false;
        }
    } watch;
    watch.shows = &shows;
    for (int round = 0; round < 3; ++round) {
        stage.open();
        // Installed after the first open(), so that showing isn't recorded. It is installed once
        // only, which relies on the later rounds reusing the same window.
        if (round == 0)
            stage.window()->installEventFilter(&watch);
        QTRY_VERIFY(stage.window()->isFullScreen());
        stage.close();
        QVERIFY(!stage.isOpen());
    }
    // Three rounds less the first leave two showings. A window shown first and then made full
    // screen would add a "window" entry and fail.
    QCOMPARE(shows, QStringList(2, u"full screen"_s));
}

QTEST_MAIN(tst_StageScreens)
#include "tst_stagescreens.moc"
