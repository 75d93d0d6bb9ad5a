// The main window as a person meets it: where each control sits, what the
// first show reads, the keyboard, the maximised layout, what a screen reader
// hears, and quitting.
#include "clockfixture.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QFontMetricsF>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// The search goes down through all descendants, so a control inside the panel is found from the
// form. The window itself is not part of the search, and an unknown name gives null;
// accessibleNamesAndRoles() uses that null to try the about box next.
QWidget* control(QWidget* window, const QString& name)
{
    return window->findChild<QWidget*>(name);
}

// Gives a readable text even when nothing has the focus, so a failed comparison shows "(none)" and
// no null pointer is followed.
QString focusName()
{
    QWidget* focus = QApplication::focusWidget();
    return focus ? focus->objectName() : u"(none)"_s;
}

// Sends the key to whatever holds the focus, not to a named control, so a test also notices when
// the focus has wandered. QVERIFY returns only from this helper: after a failure here the calling
// test is marked failed but runs on.
void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget* focus = QApplication::focusWidget();
    QVERIFY(focus);
    QTest::keyClick(focus, key, modifiers);
}

// The window brought up and active, so that the keyboard reaches it.
void activate(QWidget* window)
{
    window->activateWindow();
    // Focus exists only in an active window. Without this wait QApplication::focusWidget() could
    // still be null, and press() and focusName() would have nothing to work on.
    QVERIFY(QTest::qWaitForWindowActive(window));
}

// The data tables carry these values as int columns, and the tests cast them back to Setup before
// calling arrange().
enum Setup { FirstValues, Running, Paused, PausedEditing, Bell2OnlyRunning };

// Brings a fresh clock into a starting state by clicking the real controls, so it passes through
// the same code as a person's clicks. It expects the first values: on a clock that is already
// running, the same clicks would mean something else.
void arrange(ClockFixture& clock, Setup setup)
{
    switch (setup) {
    case FirstValues:
        break;
    case Running:
        clock.pressStart();
        break;
    case Paused:
        clock.pressStart();
        clock.ticks(3);
        // The same button pauses a running clock. The three ticks before it make this a pause in
        // the middle of the countdown.
        clock.pressStart();
        break;
    case PausedEditing:
        // Editing is reached from the paused state, where Button3 is on show; at first show it is
        // hidden. The click on it brings up SpinButton7, which an arrowFocus() row needs.
        arrange(clock, Paused);
        ClockFixture::click(clock->Button3);
        break;
    case Bell2OnlyRunning:
        // Both bells are ticked at first, so this click unticks bell 1 and leaves bell 2 alone.
        // The start then moves it to bell 1, which disables CheckBox2.
        ClockFixture::click(clock->CheckBox1);
        clock.pressStart();
        break;
    }
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data fills the table for the
// test of the same name, which then runs once per row. The tests build their own clock or form, so
// a row does not depend on the clock of the row before.
class tst_Window : public QObject {
    Q_OBJECT
private slots:
    void designGeometry_data();
    void designGeometry();
    void firstShow();
    void tabOrder_data();
    void tabOrder();
    void arrowFocus_data();
    void arrowFocus();
    void focusedSpinButtonKeys_data();
    void focusedSpinButtonKeys();
    void button1Keys_data();
    void button1Keys();
    void escapeDoesNothing();
    void notResizable();
    void maximisedAnchors_data();
    void maximisedAnchors();
    void accessibleNamesAndRoles_data();
    void accessibleNamesAndRoles();
    void accessibleTextsFollowTheClock();
    void quitEndsTheLoop_data();
    void quitEndsTheLoop();
};

// Every control at its design place and size, with its caption and font
// height. Labels size themselves to their text: they keep their left edge
// (right-justified ones their right edge), their top and the character height.
void tst_Window::designGeometry_data()
{
    // QFETCH looks a column up by this name and type, so both must match the test below. The
    // values of a row are streamed in the order in which the columns are added here.
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("box");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("fontHeight");
    QTest::addColumn<bool>("rightJustified");

    // Plain literal types keep the table short; the loop at the end turns them into Qt types. Left
    // and top count from the parent named in the row, not from the window. For a label the width
    // serves only to work out the right edge of right-justified text.
    struct Row {
        const char* window;
        const char* name;
        const char* parent;
        int left, top, width, height;
        const char16_t* caption;
        int font;
        bool right;
    };
    // clang-format off
    const Row rows[] = {
        {"Form1", "Button1",      "Form1",     0,   0, 169,  33, u"スタート",     12, false},
        {"Form1", "Button4",      "Form1",   168,   0,  73,  33, u"終了",         12, false},
        {"Form1", "Label15",      "Form1",     2,  44, 138,  24, u"講演残り時間", 24, false},
        {"Form1", "Label17",      "Form1",    27,  72,  54,  53, u"10",           53, true},
        {"Form1", "Label19",      "Form1",    88,  99,  27,  27, u"分",           27, false},
        {"Form1", "Label18",      "Form1",   124,  72,  54,  53, u"00",           53, false},
        {"Form1", "Label20",      "Form1",   184,  99,  27,  27, u"秒",           27, false},
        {"Form1", "SpinButton7",  "Form1",   218,  83,  17,  35, u"",             12, false},
        {"Form1", "ProgressBar1", "Form1",     0, 133, 240,  12, u"",             12, false},
        {"Form1", "panel",        "Form1",     0, 152, 240, 163, u"",             12, false},
        {"Form1", "Label16",      "panel",     4,  23,  48,  12, u"講演時間",     12, false},
        {"Form1", "Label1",       "panel",    74,  13,  28,  27, u"10",           27, true},
        {"Form1", "Label3",       "panel",   111,  30,  12,  12, u"分",           12, false},
        {"Form1", "Label2",       "panel",   131,  13,  28,  27, u"00",           27, false},
        {"Form1", "Label4",       "panel",   167,  30,  12,  12, u"秒",           12, false},
        {"Form1", "SpinButton1",  "panel",   193,   9,  17,  35, u"",             12, false},
        {"Form1", "SpinButton2",  "panel",   218,   9,  17,  35, u"",             12, false},
        {"Form1", "CheckBox1",    "panel",     4,  59,  53,  19, u"１ベル",       12, false},
        {"Form1", "Label5",       "panel",    88,  54,  14,  27, u"5",            27, true},
        {"Form1", "Label7",       "panel",   111,  72,  12,  12, u"分",           12, false},
        {"Form1", "Label6",       "panel",   132,  54,  28,  27, u"00",           27, false},
        {"Form1", "Label8",       "panel",   167,  72,  12,  12, u"秒",           12, false},
        {"Form1", "SpinButton3",  "panel",   193,  50,  17,  35, u"",             12, false},
        {"Form1", "SpinButton4",  "panel",   218,  50,  17,  35, u"",             12, false},
        {"Form1", "CheckBox2",    "panel",     4, 101,  52,  19, u"２ベル",       12, false},
        {"Form1", "Label11",      "panel",    88,  97,  14,  27, u"7",            27, true},
        {"Form1", "Label13",      "panel",   111, 112,  12,  12, u"分",           12, false},
        {"Form1", "Label12",      "panel",   132,  97,  28,  27, u"00",           27, false},
        {"Form1", "Label14",      "panel",   167, 112,  12,  12, u"秒",           12, false},
        {"Form1", "SpinButton5",  "panel",   193,  91,  17,  35, u"",             12, false},
        {"Form1", "SpinButton6",  "panel",   218,  91,  17,  35, u"",             12, false},
        {"Form1", "Button2",      "panel",     3, 132, 115,  27, u"リセット",     12, false},
        {"Form1", "Button3",      "panel",   121, 132, 115,  27, u"編集可能化",   12, false},
        {"AboutBox", "Panel1",      "AboutBox",  8,   8, 257, 114, u"",               12, false},
        {"AboutBox", "ProductName", "Panel1",   64,  16, 120,  16, u"ケルナ",         16, false},
        {"AboutBox", "Version",     "Panel1",   80,  48,  71,  12, u"バージョン " KELNA_VERSION, 12, false},
        {"AboutBox", "OKButton",    "AboutBox",104, 127,  75,  25, u"OK",             12, false},
    };
    // clang-format on
    for (const Row& row : rows)
        QTest::newRow(row.name) << QString::fromLatin1(row.window) << QString::fromLatin1(row.name)
                                << QString::fromLatin1(row.parent)
                                << QRect(row.left, row.top, row.width, row.height)
                                << QString::fromUtf16(row.caption) << row.font << row.right;
}

// Checks the parent before the position, since geometry is relative to the parent and the same
// numbers under another one would mean another place. Labels then take a branch of their own,
// because their width depends on the font in use.
void tst_Window::designGeometry()
{
    QFETCH(QString, window);
    QFETCH(QString, name);
    QFETCH(QString, parent);
    QFETCH(QRect, box);
    QFETCH(QString, caption);
    QFETCH(int, fontHeight);
    QFETCH(bool, rightJustified);

    ClockFixture clock;
    // The cast gives both branches of the conditional a common type, as the two window classes
    // differ.
    QWidget* top = window == u"AboutBox" ? static_cast<QWidget*>(AboutBox) : clock.form.get();
    if (top == AboutBox)
        AboutBox->show(); // its controls are made when it first opens
    QWidget* widget = control(top, name);
    QVERIFY2(widget, qPrintable(name));
    QCOMPARE(widget->parentWidget()->objectName(), parent);
    QCOMPARE(widget->font().pixelSize(), fontHeight);

    if (auto* label = qobject_cast<TLabel*>(widget)) {
        QCOMPARE(label->Caption(), caption);
        // The label must be exactly as wide as its text after condensing, rounded up to a whole
        // pixel: an advance of 50 at a factor of 0.85 is 42.5 and needs 43.
        const int textWidth =
            int(std::ceil(QFontMetricsF(label->font()).horizontalAdvance(caption) * label->condensation()));
        QCOMPARE(label->width(), textWidth);
        // The right edge is compared as left plus width. Label17 must end at 27 + 54 = 81 however
        // wide the font draws its "10"; its left edge may move.
        if (rightJustified)
            QCOMPARE(label->x() + label->width(), box.x() + box.width());
        else
            QCOMPARE(label->x(), box.x());
        QCOMPARE(label->y(), box.y());
        QCOMPARE(label->height(), box.height());
        // The full comparison below would fail for a label, whose width comes from the font and
        // not from the table.
        return;
    }
    QCOMPARE(widget->geometry(), box);
    // Push buttons and check boxes are both QAbstractButton. The panel, the spin buttons and the
    // progress bar have no such text and skip this check, so their empty caption in the table is
    // never compared.
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        QCOMPARE(button->text(), caption);
}

void tst_Window::firstShow()
{
    ClockFixture clock;
    activate(clock.form.get());
    TForm1& f = *clock;

    QCOMPARE(f.windowTitle(), u"ケルナ"_s);
    QCOMPARE(f.size(), QSize(240, 315));
    // For a top-level window pos() is the corner of the frame, while size() leaves the frame out.
    QCOMPARE(f.pos(), QPoint(202, 339));
    // The icon follows the first frame.
    QTRY_VERIFY(!f.windowIcon().isNull());
    // value(0) gives an invalid size when the list is empty, so an icon without any fixed size
    // fails the comparison and does not crash the test.
    QCOMPARE(f.windowIcon().availableSizes().value(0), QSize(32, 32));
    QCOMPARE(focusName(), u"Button1"_s);

    QCOMPARE(f.Button1->text(), u"スタート"_s);
    QCOMPARE(f.Label15->Caption(), u"講演残り時間"_s);
    QCOMPARE(clock.big(), u"10:00"_s);
    QCOMPARE(f.ProgressBar1->Position(), 100);
    // Minutes and seconds are separate labels; joined with a space, one comparison covers both and
    // shows both when it fails.
    QCOMPARE(f.Label1->Caption() + u' ' + f.Label2->Caption(), u"10 00"_s);
    QVERIFY(f.CheckBox1->isChecked());
    QCOMPARE(f.Label5->Caption() + u' ' + f.Label6->Caption(), u"5 00"_s);
    QVERIFY(f.CheckBox2->isChecked());
    QCOMPARE(f.Label11->Caption() + u' ' + f.Label12->Caption(), u"7 00"_s);
    QVERIFY(f.Button2->isVisible());
    // Shown but disabled, unlike Button3, which is hidden. Tab and the arrow keys have to pass
    // over either kind, and the first rows of tabOrder_data() and arrowFocus_data() build on this
    // state.
    QVERIFY(!f.Button2->isEnabled());
    QVERIFY(!f.Button3->isVisible());
    QVERIFY(!f.SpinButton7->isVisible());
    QVERIFY(!f.Timer1->Enabled());
    // Button4 runs one pixel past the client area and over Button1's last column.
    QCOMPARE(f.Button4->geometry().right(), f.width());
    // Button1 covers columns 0 to 168 and Button4 starts at 168, so the two share exactly one
    // column.
    QVERIFY(f.Button4->geometry().intersects(f.Button1->geometry()));
}

// Tab and Shift+Tab run through the push buttons and check boxes in design
// order, leaving out what is hidden or disabled, and wrap round.
void tst_Window::tabOrder_data()
{
    QTest::addColumn<int>("setup");
    // The stops in forward order. The list has to begin with Button1, because the test puts the
    // focus there before the first key.
    QTest::addColumn<QStringList>("cycle");

    QTest::newRow("first values: reset disabled, editing hidden")
        << int(FirstValues) << QStringList{u"Button1"_s, u"Button4"_s, u"CheckBox1"_s, u"CheckBox2"_s};
    QTest::newRow("paused: every stop")
        << int(Paused)
        << QStringList{u"Button1"_s, u"Button4"_s, u"CheckBox1"_s, u"CheckBox2"_s, u"Button2"_s, u"Button3"_s};
    QTest::newRow("bell 2 moved to bell 1: CheckBox2 disabled")
        << int(Bell2OnlyRunning) << QStringList{u"Button1"_s, u"Button4"_s, u"CheckBox1"_s, u"Button2"_s};
}

void tst_Window::tabOrder()
{
    QFETCH(int, setup);
    QFETCH(QStringList, cycle);

    ClockFixture clock;
    arrange(clock, Setup(setup));
    activate(clock.form.get());
    // The clicks in arrange() may have moved the focus, so the walk is given a fixed starting
    // point.
    clock->Button1->setFocus();

    // The remainder closes the circle: with four stops the expected indexes are 1, 2, 3, 0, so the
    // last Tab must come back to Button1.
    for (int i = 1; i <= cycle.size(); ++i) {
        press(Qt::Key_Tab);
        QCOMPARE(focusName(), cycle.at(i % cycle.size()));
    }
    // Starts on Button1 again, so the first step back must wrap to the last stop: with four stops
    // the indexes are 3, 2, 1, 0.
    for (int i = cycle.size() - 1; i >= 0; --i) {
        // Qt reports Shift+Tab as a key of its own, Key_Backtab, with the Shift modifier still
        // set.
        press(Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(focusName(), cycle.at(i));
    }
}

// The arrow keys walk the visible, enabled controls of one container in
// design tab order, tab stop or not, wrapping round; that is the way onto a
// spin button, the panel and the progress bar.
void tst_Window::arrowFocus_data()
{
    QTest::addColumn<int>("setup");
    QTest::addColumn<QString>("from");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("to");

    // Button2 and Button3 follow CheckBox2 in the order, as the paused row of tabOrder_data()
    // shows. With one disabled and the other hidden, the next control that can take the focus is
    // SpinButton1.
    QTest::newRow("CheckBox2 right skips disabled reset and hidden editing")
        << int(FirstValues) << u"CheckBox2"_s << int(Qt::Key_Right) << u"SpinButton1"_s;
    QTest::newRow("CheckBox1 down") << int(FirstValues) << u"CheckBox1"_s << int(Qt::Key_Down) << u"CheckBox2"_s;
    QTest::newRow("CheckBox1 left wraps to the last spin button")
        << int(FirstValues) << u"CheckBox1"_s << int(Qt::Key_Left) << u"SpinButton6"_s;
    // Button4 sits directly on the form, so the walk stops at the panel as a whole and does not
    // enter it.
    QTest::newRow("Button4 right onto the panel while SpinButton7 is hidden")
        << int(FirstValues) << u"Button4"_s << int(Qt::Key_Right) << u"panel"_s;
    QTest::newRow("panel right onto the progress bar")
        << int(FirstValues) << u"panel"_s << int(Qt::Key_Right) << u"ProgressBar1"_s;
    QTest::newRow("progress bar down wraps to Button1")
        << int(FirstValues) << u"ProgressBar1"_s << int(Qt::Key_Down) << u"Button1"_s;
    QTest::newRow("Button1 up wraps to the progress bar")
        << int(FirstValues) << u"Button1"_s << int(Qt::Key_Up) << u"ProgressBar1"_s;
    // The counterpart of the row with the hidden SpinButton7: the same key from the same button,
    // but editing has put the spin button between Button4 and the panel.
    QTest::newRow("Button4 right onto a shown SpinButton7")
        << int(PausedEditing) << u"Button4"_s << int(Qt::Key_Right) << u"SpinButton7"_s;
    QTest::newRow("running: Button2 right skips the hidden talk length spin buttons")
        << int(Running) << u"Button2"_s << int(Qt::Key_Right) << u"CheckBox1"_s;
    QTest::newRow("paused: Button3 right skips disabled bell spin buttons")
        << int(Paused) << u"Button3"_s << int(Qt::Key_Right) << u"CheckBox1"_s;
}

// Makes one arrow step from a given control in a given state. Each row is a single step, so a
// failure names the exact transition that broke.
void tst_Window::arrowFocus()
{
    QFETCH(int, setup);
    QFETCH(QString, from);
    QFETCH(int, key);
    QFETCH(QString, to);

    ClockFixture clock;
    arrange(clock, Setup(setup));
    activate(clock.form.get());
    control(clock.form.get(), from)->setFocus();
    // A hidden or disabled control does not take the focus. Checking the start keeps the arrow
    // step from being judged from the wrong place.
    QCOMPARE(focusName(), from);
    press(Qt::Key(key));
    QCOMPARE(focusName(), to);
}

// A spin button reached by the arrow keys keeps them: Up and Space step up,
// Down steps down, Left and Right do nothing; Tab and Shift+Tab leave it.
void tst_Window::focusedSpinButtonKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    // In seconds. The clock starts at 10 minutes, 600, and a step of one minute makes 660 or 540.
    QTest::addColumn<int>("talkTime");
    QTest::addColumn<bool>("staysFocused");

    QTest::newRow("Up steps a minute up") << int(Qt::Key_Up) << 0 << 660 << true;
    QTest::newRow("Space steps a minute up") << int(Qt::Key_Space) << 0 << 660 << true;
    QTest::newRow("Down steps a minute down") << int(Qt::Key_Down) << 0 << 540 << true;
    QTest::newRow("Left does nothing") << int(Qt::Key_Left) << 0 << 600 << true;
    QTest::newRow("Right does nothing") << int(Qt::Key_Right) << 0 << 600 << true;
    QTest::newRow("Tab leaves") << int(Qt::Key_Tab) << 0 << 600 << false;
    QTest::newRow("Shift+Tab leaves") << int(Qt::Key_Backtab) << int(Qt::ShiftModifier) << 600 << false;
}

void tst_Window::focusedSpinButtonKeys()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, talkTime);
    QFETCH(bool, staysFocused);

    ClockFixture clock;
    activate(clock.form.get());
    clock->CheckBox2->setFocus();
    // This way onto SpinButton1 works only with the first values, where the reset button is
    // disabled and the editing button hidden. Both would otherwise come before it.
    press(Qt::Key_Right);
    QCOMPARE(focusName(), u"SpinButton1"_s);

    press(Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(clock->talkTime, talkTime);
    // The label must follow the stored time: 660 / 60 shows "11", 540 / 60 shows "9".
    QCOMPARE(clock->Label1->Caption(), QString::number(talkTime / 60));
    QCOMPARE(focusName() == u"SpinButton1", staysFocused);
    // Tab has to land on a push button or check box, not on another spin button. The cast also
    // gives null when nothing has the focus, so a lost focus fails too.
    if (!staysFocused)
        QVERIFY(qobject_cast<QAbstractButton*>(QApplication::focusWidget()));
}

// The focused Button1 answers Enter, the keypad's Enter and Space as a click:
// start, pause, resume.
void tst_Window::button1Keys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Return") << int(Qt::Key_Return) << 0;
    // The keypad's Enter has its own key code and arrives with the keypad modifier, so it needs a
    // row apart from Return.
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
    QTest::newRow("Space") << int(Qt::Key_Space) << 0;
}

void tst_Window::button1Keys()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);

    ClockFixture clock;
    activate(clock.form.get());
    QCOMPARE(focusName(), u"Button1"_s);
    // The key always goes to the focused control, so the second and third hit reach Button1 only
    // if it keeps the focus while its caption changes.
    const auto hit = [&] { press(Qt::Key(key), Qt::KeyboardModifiers(modifiers)); };

    hit();
    QCOMPARE(clock->timerState, u"valid"_s);
    QCOMPARE(clock->Button1->text(), u"停止"_s);
    clock.ticks(2);
    hit();
    QCOMPARE(clock->timerState, u"validStop"_s);
    QCOMPARE(clock->Button1->text(), u"再開"_s);
    hit();
    QCOMPARE(clock->timerState, u"valid"_s);
    QCOMPARE(clock->Button1->text(), u"停止"_s);
    // The two ticks before the pause take 10:00 to 9:58. Pausing and resuming must neither lose
    // that progress nor add to it.
    QCOMPARE(clock.big(), u"9:58"_s);
    QCOMPARE(focusName(), u"Button1"_s);
}

void tst_Window::escapeDoesNothing()
{
    ClockFixture clock;
    activate(clock.form.get());
    // With the clock running, an Escape that paused or reset it would show in timerState; on an
    // idle clock this could go unnoticed.
    clock.pressStart();
    const QStringList focusable{u"Button1"_s, u"Button4"_s, u"CheckBox1"_s, u"panel"_s};
    for (const QString& name : focusable) {
        control(clock.form.get(), name)->setFocus();
        press(Qt::Key_Escape);
        QVERIFY(clock->isVisible());
        // Escape must not move the focus either, whether a push button, a check box or the panel
        // holds it.
        QCOMPARE(focusName(), name);
        QCOMPARE(clock->timerState, u"valid"_s);
        QVERIFY(clock->CheckBox1->isChecked());
    }
}

void tst_Window::notResizable()
{
    ClockFixture clock;
    const Qt::WindowFlags flags = clock->windowFlags();
    QVERIFY(flags & Qt::WindowSystemMenuHint);
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    // Equal minimum and maximum sizes are what fix the window. QWidget::resize() keeps within
    // them, so the request for 400 by 500 below leaves 240 by 315.
    QCOMPARE(clock->minimumSize(), QSize(240, 315));
    QCOMPARE(clock->maximumSize(), QSize(240, 315));
    clock->resize(400, 500);
    QCOMPARE(clock->size(), QSize(240, 315));
}

// Maximised, the panel reaches the bottom of the screen and every control in
// it keeps its distance to the panel's bottom edge; back to normal, all is
// where the design puts it.
void tst_Window::maximisedAnchors_data()
{
    QTest::addColumn<bool>("openedMaximised");
    QTest::newRow("maximised after the first show") << false;
    // As a window manager rule or a start-up shortcut would open it.
    QTest::newRow("opened maximised") << true;
}

void tst_Window::maximisedAnchors()
{
    QFETCH(bool, openedMaximised);

    // Exactly one of these two is filled, according to the row, and it owns the form until the
    // test ends. The second holds a form that has not been shown, so that showMaximized() is its
    // very first show.
    std::unique_ptr<ClockFixture> clock;
    std::unique_ptr<TForm1> unshown;
    if (openedMaximised)
        unshown = std::make_unique<TForm1>();
    else
        clock = std::make_unique<ClockFixture>();
    // The first star opens the unique_ptr, the second asks the fixture for its form.
    TForm1& f = openedMaximised ? *unshown : **clock;
    // Direct children only, because their geometry is relative to the panel; that of deeper ones
    // would be relative to another parent.
    QList<QWidget*> inPanel = f.panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    // Taken before the window grows, in the order of inPanel, so that index i means the same
    // control in both lists.
    QList<QRect> design;
    for (QWidget* w : inPanel)
        design.append(w->geometry());
    const QRect progressBar = f.ProgressBar1->geometry();

    f.showMaximized();
    QTRY_VERIFY(f.isMaximized());
    // The platform may resize the window some time after the request, so the test waits. The
    // available geometry leaves out task bars and the like.
    QTRY_COMPARE(f.frameGeometry().bottom(), f.screen()->availableGeometry().bottom());
    // Without real growth all the shifts below would be zero and the comparisons would prove
    // nothing.
    QVERIFY(f.height() > 315);
    const int grown = f.height() - 315;
    // Only the height grows. In a window 1000 high, grown is 685 and the panel is 163 + 685 = 848
    // high, still 240 wide.
    QCOMPARE(f.panel->geometry(), QRect(0, 152, 240, 163 + grown));
    QCOMPARE(f.ProgressBar1->geometry(), progressBar);
    for (int i = 0; i < inPanel.size(); ++i) {
        // Moved down by the growth, with size and left edge unchanged: with a growth of 685,
        // Button2 goes from 132 to 817.
        QCOMPARE(inPanel[i]->geometry(), design[i].translated(0, grown));
        // The same rule seen from the bottom edge. Button2 ends at row 158, which leaves 163 - 158
        // = 5, and those 5 must remain in the taller panel.
        QCOMPARE(f.panel->height() - inPanel[i]->geometry().bottom(), 163 - design[i].bottom());
    }
    // A talk length growing a digit still keeps the right edge of its minutes.
    ClockFixture::clickUp(f.SpinButton1, 90);
    // Only the right edge can be compared: the label is wider now than when its design geometry
    // was saved with the text "10".
    QCOMPARE(f.Label1->geometry().right(), design[inPanel.indexOf(f.Label1)].right());

    f.showNormal();
    QTRY_COMPARE(f.size(), QSize(240, 315));
    // The fixed size has to be back as well, or the window could be stretched after having been
    // maximised once.
    QCOMPARE(f.maximumSize(), QSize(240, 315));
    QCOMPARE(f.panel->geometry(), QRect(0, 152, 240, 163));
    QCOMPARE(f.Button2->geometry(), QRect(3, 132, 115, 27));
    QCOMPARE(f.SpinButton1->geometry(), QRect(193, 9, 17, 35));
}

void tst_Window::accessibleNamesAndRoles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("accessibleName");

    QTest::newRow("main window") << u"Form1"_s << int(QAccessible::Window) << u"ケルナ"_s;
    QTest::newRow("about box") << u"AboutBox"_s << int(QAccessible::Dialog) << u"ケルナについて"_s;
    QTest::newRow("about box's OK") << u"OKButton"_s << int(QAccessible::Button) << u"OK"_s;
    QTest::newRow("product name") << u"ProductName"_s << int(QAccessible::StaticText) << u"ケルナ"_s;
    QTest::newRow("start button") << u"Button1"_s << int(QAccessible::Button) << u"スタート"_s;
    QTest::newRow("quit button") << u"Button4"_s << int(QAccessible::Button) << u"終了"_s;
    QTest::newRow("reset button") << u"Button2"_s << int(QAccessible::Button) << u"リセット"_s;
    QTest::newRow("heading") << u"Label15"_s << int(QAccessible::StaticText) << u"講演残り時間"_s;
    QTest::newRow("large minutes") << u"Label17"_s << int(QAccessible::StaticText) << u"10"_s;
    QTest::newRow("large seconds unit") << u"Label20"_s << int(QAccessible::StaticText) << u"秒"_s;
    QTest::newRow("bell 1 minutes") << u"Label5"_s << int(QAccessible::StaticText) << u"5"_s;
    QTest::newRow("bell 1 box") << u"CheckBox1"_s << int(QAccessible::CheckBox) << u"１ベル"_s;
    QTest::newRow("bell 2 box") << u"CheckBox2"_s << int(QAccessible::CheckBox) << u"２ベル"_s;
    // The progress bar, the panel and the spin buttons have no caption on screen, so the names in
    // these rows are the only words a screen reader has for them. Those of the spin buttons also
    // tell the unit.
    QTest::newRow("progress bar") << u"ProgressBar1"_s << int(QAccessible::ProgressBar) << u"残り時間の割合"_s;
    QTest::newRow("settings panel") << u"panel"_s << int(QAccessible::Grouping) << u"設定"_s;
    QTest::newRow("talk minutes spin button") << u"SpinButton1"_s << int(QAccessible::SpinBox) << u"講演時間（分）"_s;
    QTest::newRow("bell 2 seconds spin button") << u"SpinButton6"_s << int(QAccessible::SpinBox) << u"２ベル（秒）"_s;
    QTest::newRow("paused-clock spin button") << u"SpinButton7"_s << int(QAccessible::SpinBox) << u"残り時間の調整（秒）"_s;
}

void tst_Window::accessibleNamesAndRoles()
{
    QFETCH(QString, name);
    QFETCH(int, role);
    QFETCH(QString, accessibleName);

    ClockFixture clock;
    // The two windows are picked directly, since control() looks only among the descendants of the
    // window it is given.
    QWidget* widget = name == u"Form1"      ? clock.form.get()
                      : name == u"AboutBox" ? static_cast<QWidget*>(AboutBox)
                                            : control(clock.form.get(), name);
    // Not found in the main window, so the name belongs to the about box. It has to be shown
    // before the search, because its controls do not exist until it first opens.
    if (!widget) {
        AboutBox->show();
        widget = control(AboutBox, name);
    }
    QVERIFY(widget);
    // Qt keeps and owns the interface, so it is not deleted here.
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(iface);
    QCOMPARE(int(iface->role()), role);
    QCOMPARE(iface->text(QAccessible::Name), accessibleName);
    if (role == QAccessible::SpinBox) {
        // Its two halves read as push buttons that say what they do.
        QCOMPARE(iface->childCount(), 2);
        // The order of the halves counts: the first child steps up, the second steps down.
        QCOMPARE(iface->child(0)->role(), QAccessible::Button);
        QCOMPARE(iface->child(0)->text(QAccessible::Name), u"増やす"_s);
        QCOMPARE(iface->child(1)->text(QAccessible::Name), u"減らす"_s);
    }
}

// What a screen reader hears changes with the clock: captions, the share
// left, the check marks.
void tst_Window::accessibleTextsFollowTheClock()
{
    ClockFixture clock;
    const auto nameOf = [](QWidget* w) {
        return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name);
    };
    // Fetched once and read again after the countdown, so the value has to come from the live bar
    // and not from a copy made at the query.
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(clock->ProgressBar1);
    QVERIFY(bar->valueInterface());
    QCOMPARE(bar->valueInterface()->currentValue().toInt(), 100);
    QVERIFY(QAccessible::queryAccessibleInterface(clock->CheckBox1)->state().checked);

    // Unticks bell 1, so only bell 2 is set when the clock starts.
    ClockFixture::click(clock->CheckBox1);
    clock.pressStart();
    clock.ticks(60);
    QCOMPARE(nameOf(clock->Button1), u"停止"_s);
    QCOMPARE(nameOf(clock->Label17), u"9"_s);
    // Sixty ticks take one minute off ten: 540 of 600 seconds are left, which is 90 percent.
    QCOMPARE(bar->valueInterface()->currentValue().toInt(), 90);
    // Bell 2 alone became bell 1 at the start.
    QVERIFY(QAccessible::queryAccessibleInterface(clock->CheckBox1)->state().checked);
    QVERIFY(!QAccessible::queryAccessibleInterface(clock->CheckBox2)->state().checked);
    QVERIFY(QAccessible::queryAccessibleInterface(clock->CheckBox2)->state().disabled);
}

// The quit button or the title bar's close ends the message loop at once,
// running or not, and nothing asks first.
void tst_Window::quitEndsTheLoop_data()
{
    QTest::addColumn<int>("setup");
    QTest::addColumn<bool>("byTitleBar");
    QTest::newRow("quit button while counting down") << int(Running) << false;
    QTest::newRow("quit button in overtime") << int(Setup(-1)) << false;
    QTest::newRow("title bar close while counting down") << int(Running) << true;
    QTest::newRow("title bar close while paused") << int(Paused) << true;
}

void tst_Window::quitEndsTheLoop()
{
    QFETCH(int, setup);
    QFETCH(bool, byTitleBar);

    ClockFixture clock;
    // A negative number stands for overtime, which arrange() has no case for. Five ticks run past
    // the end of a talk of 2.
    if (setup < 0) {
        clock.setTalk(2);
        clock.pressStart();
        clock.ticks(5);
        QCOMPARE(clock->timerState, u"over"_s);
    } else {
        arrange(clock, Setup(setup));
    }
    quitWhenClosed(clock.form.get());
    TForm1* form = clock.form.get();
    // A delay of zero runs this once the loop below is turning. Clicking right here would come
    // before exec(), and a quit asked for before the loop starts does not end it. With the form as
    // context, the call is dropped if the form is gone.
    QTimer::singleShot(0, form, [form, byTitleBar] {
        // QWindow::close asks the platform window, as the title bar's close box does.
        if (byTitleBar)
            form->windowHandle()->close();
        else
            QTest::mouseClick(form->Button4, Qt::LeftButton);
    });
    // Should the loop not end, this ends it with a mark.
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    // Started before exec(), which does not return until the loop ends. If ten seconds pass, the
    // exit code 99 fails the comparison with 0, so the test fails and does not hang.
    guard.start(10000);

    QCOMPARE(QCoreApplication::exec(), 0);
    // The fixture still owns the form, so the pointer can be read after the loop has ended.
    QVERIFY(!form->isVisible());
    // Goes over every top-level window, not just the main one, so a question box or an about box
    // left open would be caught and named.
    for (QWidget* top : QApplication::topLevelWidgets())
        QVERIFY2(!top->isVisible(), qPrintable(top->objectName()));
}

// Makes the main function with a QApplication, which widgets need. The include after it brings in
// the moc code, necessary because a class with Q_OBJECT is defined in a source file and not in a
// header.
QTEST_MAIN(tst_Window)
#include "tst_window.moc"
