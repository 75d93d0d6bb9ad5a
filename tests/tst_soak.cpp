// Random sequences of everything a user can do, run on the real window and on
// the independent model of tests/model, compared after every single event.
//
// An event is written as a short token, so that a failing sequence can be
// pasted into the regressions table below:
//   b1 b2 b3        click Button1, Button2 or Button3
//   c1 c2           click CheckBox1 or CheckBox2
//   s3u s3d         click the up or down half of SpinButton3 (1 to 7)
//   h5u:4           hold the up half of SpinButton5 for four repeats
//   t  t:250        fire one tick, or 250 in a row
//   k:space ...     press a key on the focused control (space, enter, tab,
//                   backtab, up, down, left, right, esc)
//   d:bg d:bgtick   left double click on the background, which opens the
//                   about box (bgtick: a tick arrives while it is open)
//   d:digits d:panel d:right   double clicks that must do nothing
//
// Environment (for scripts/soak.sh): KELNA_SOAK_SEEDS="1,2,3" and
// KELNA_SOAK_EVENTS=1000000 replace the short run's seed and length.
#include "clockfixture.h"
#include "model/clockmodel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// The kind of an event decides how its other fields are read. A new kind needs a case in token(),
// a branch in parseToken() and a case in SoakRun::run(), or a printed failure could not be pasted
// back as a row.
enum class Op { Click, Spin, Hold, Ticks, Key, DoubleClick };

// The name is what follows "k:" in a token; the key and its modifiers go to QTest::keyClick() as
// they are.
struct Key {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};
// An event stores an index into this table and the generator draws that index by remainder, so
// adding or moving an entry changes which events a given seed produces.
const Key keys[] = {
    {"space", Qt::Key_Space, Qt::NoModifier}, {"enter", Qt::Key_Return, Qt::NoModifier},
    {"tab", Qt::Key_Tab, Qt::NoModifier},     {"backtab", Qt::Key_Backtab, Qt::ShiftModifier},
    {"up", Qt::Key_Up, Qt::NoModifier},       {"down", Qt::Key_Down, Qt::NoModifier},
    {"left", Qt::Key_Left, Qt::NoModifier},   {"right", Qt::Key_Right, Qt::NoModifier},
    {"esc", Qt::Key_Escape, Qt::NoModifier},
};
constexpr int keyCount = int(std::size(keys));

const char* const doubleClickPlaces[] = {"bg", "bgtick", "digits", "panel", "right"};
// Must stay in the order of doubleClickPlaces: parseToken() stores the index of the text, and
// SoakRun::run() casts that index to this type. The generator and Corners also rely on the two
// background places coming first.
enum DoubleClickPlace { Background, BackgroundWithTick, Digits, Panel, RightButton };

// An aggregate, filled by position throughout, so the order of the fields matters: Event{Op::Spin,
// 7, false} is "s7d". The field up is read for spins and holds only, count for ticks and holds
// only.
struct Event {
    Op op;
    int target = 0; // button 1-3, check box 11-12, spin 1-7, key index, double click place
    bool up = true;
    int count = 1; // ticks, or repeats of a hold
};

// The inverse of parseToken(). Check boxes are kept as 11 and 12 so that they do not clash with
// buttons 1 to 3: target 12 is written "c2". A single tick is written "t", without a count.
std::string token(const Event& e)
{
    switch (e.op) {
    case Op::Click: return e.target > 10 ? "c" + std::to_string(e.target - 10) : "b" + std::to_string(e.target);
    case Op::Spin: return "s" + std::to_string(e.target) + (e.up ? "u" : "d");
    case Op::Hold: return "h" + std::to_string(e.target) + (e.up ? "u:" : "d:") + std::to_string(e.count);
    case Op::Ticks: return e.count == 1 ? std::string("t") : "t:" + std::to_string(e.count);
    case Op::Key: return std::string("k:") + keys[e.target].name;
    case Op::DoubleClick: return std::string("d:") + doubleClickPlaces[e.target];
    }
    return "?";
}

// Accepts a token only when the whole of it fits. Unknown names, numbers out of range and trailing
// characters all give nullopt.
std::optional<Event> parseToken(const std::string& t)
{
    if (t.size() < 1)
        return std::nullopt;
    // Digits only, and at most nine of them: the largest value, 999999999, still fits an int, so
    // std::stoi() cannot throw. "", "-4" and "1234567890" are refused.
    const auto number = [](const std::string& s) -> std::optional<int> {
        if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos || s.size() > 9)
            return std::nullopt;
        return std::stoi(s);
    };
    if ((t[0] == 'b' || t[0] == 'c') && t.size() == 2) {
        const int n = t[1] - '0';
        if (t[0] == 'b' && n >= 1 && n <= 3)
            return Event{Op::Click, n};
        if (t[0] == 'c' && n >= 1 && n <= 2)
            return Event{Op::Click, 10 + n};
        return std::nullopt;
    }
    // The length is tested before t[1] and t[2] are read. The digit limits also guard
    // spinButton(), which indexes its array without a check of its own.
    if ((t[0] == 's' || t[0] == 'h') && t.size() >= 3 && t[1] >= '1' && t[1] <= '7'
        && (t[2] == 'u' || t[2] == 'd')) {
        Event e{t[0] == 's' ? Op::Spin : Op::Hold, t[1] - '0', t[2] == 'u'};
        if (e.op == Op::Spin)
            return t.size() == 3 ? std::optional<Event>(e) : std::nullopt;
        // "h5u:4" has its count from index 4 on, so five characters are the least; "h5u" and
        // "h5u:" are refused. A hold always states its count, even when it is 1.
        if (t.size() < 5 || t[3] != ':')
            return std::nullopt;
        const auto n = number(t.substr(4));
        if (!n)
            return std::nullopt;
        e.count = *n;
        return e;
    }
    if (t == "t")
        return Event{Op::Ticks, 0, true, 1};
    if (t.rfind("t:", 0) == 0) {
        const auto n = number(t.substr(2));
        return n ? std::optional<Event>(Event{Op::Ticks, 0, true, *n}) : std::nullopt;
    }
    if (t.rfind("k:", 0) == 0) {
        // A name that is not in the table leaves the loop and ends at the nullopt below, as for
        // the double clicks.
        for (int i = 0; i < keyCount; ++i) {
            if (t.substr(2) == keys[i].name)
                return Event{Op::Key, i};
        }
    }
    if (t.rfind("d:", 0) == 0) {
        for (int i = 0; i < int(std::size(doubleClickPlaces)); ++i) {
            if (t.substr(2) == doubleClickPlaces[i])
                return Event{Op::DoubleClick, i};
        }
    }
    return std::nullopt;
}

// One bad token discards the whole text. An empty text also gives an empty list but leaves ok
// true, so callers have to look at ok and not at the size.
std::vector<Event> parseEvents(const QString& text, bool* ok)
{
    std::vector<Event> events;
    *ok = true;
    for (const QString& part : text.split(u' ', Qt::SkipEmptyParts)) {
        const auto e = parseToken(part.toStdString());
        if (!e) {
            *ok = false;
            return {};
        }
        events.push_back(*e);
    }
    return events;
}

std::string describe(const std::vector<Event>& events)
{
    std::string text;
    for (const Event& e : events)
        text += (text.empty() ? "" : " ") + token(e);
    return text;
}

// The timer's monotonic clock, moved on by a second for every tick the run
// fires, so that the real wake-up never finds a tick due behind our back.
std::int64_t fakeNowNs = 0;
// A plain function, because its address is handed to the timer. The time behind it is not set back
// for a new SoakRun, so it only moves forward from one replay to the next.
std::int64_t fakeNow() { return fakeNowNs; }

// A colour outside these five gives the value -1 instead of being folded into one of the named
// ones, so that compare() has something to report.
model::Colour colourOf(TColor c)
{
    if (c == clWindowText)
        return model::Colour::WindowText;
    if (c == clBtnFace)
        return model::Colour::BtnFace;
    if (c == clRed)
        return model::Colour::Red;
    if (c == clLime)
        return model::Colour::Lime;
    if (c == clYellow)
        return model::Colour::Yellow;
    return model::Colour(-1);
}

// One window and one model, driven by the same events.
class SoakRun {
public:
    SoakRun()
    {
        // Put in place before the first event, since from then on tick() decides what time the
        // timer sees.
        fixture->Timer1->setMonotonicClock(&fakeNow);
        // A user's clicks and keys go to the active window.
        fixture->activateWindow();
        // A window that stays inactive is only a warning, and the run goes on with it.
        if (!QTest::qWaitForWindowActive(&*fixture))
            qWarning("the main window did not become active");
    }

    // The generator chooses its events from this view and never from the window, so a seed leads
    // to the same sequence whatever the window does, up to the first difference.
    const model::ClockModel& model() const { return m_model; }
    // May be null when nothing in the window has the focus; key() then sends its key to the form
    // itself.
    QWidget* focused() const { return fixture->focusWidget(); }
    // Raised when the box is really seen open, while aboutShownModel is raised for each double
    // click that should open it. Both are running totals, compared at the end of every double
    // click that is carried out.
    int aboutShownWindow = 0;
    int aboutShownModel = 0;

    // Runs one event on both and returns the first differences, or "".
    std::string run(const Event& e)
    {
        // Between two actions of a user the event loop runs: paints, and
        // what the window system delivers late, such as the activation.
        QCoreApplication::processEvents();
        // Checks the state once more after the late events, so that a change they cause is
        // reported as "before it" and not blamed on the event about to run.
        if (std::string d = compare(); !d.empty())
            return "before it: " + d;
        switch (e.op) {
        case Op::Click:
            return click(e.target);
        case Op::Spin: {
            TSpinButton* spin = spinButton(e.target);
            if (!spin->isVisible())
                return {}; // nothing to click on
            QTest::mouseClick(e.up ? spin->upHalf() : spin->downHalf(), Qt::LeftButton);
            // The model is told even when the spin button is disabled, just as the window gets its
            // click; compare() then shows whether both take it the same way.
            e.up ? m_model.spinUp(e.target) : m_model.spinDown(e.target);
            return compare();
        }
        case Op::Hold:
            return hold(e);
        case Op::Ticks:
            // Compares after every tick and not once per burst, so a difference on the third tick
            // of t:250 is reported as "after tick 3". A count of 0 does nothing.
            for (int i = 0; i < e.count; ++i) {
                tick();
                if (std::string d = compare(); !d.empty())
                    return "after tick " + std::to_string(i + 1) + ": " + d;
            }
            return {};
        case Op::Key:
            return key(keys[e.target]);
        case Op::DoubleClick:
            return doubleClick(DoubleClickPlace(e.target));
        }
        return {};
    }

    std::string compare() const;

private:
    // Takes n from 1 to 7 without a check: parseToken() and the generator never hand it anything
    // else.
    TSpinButton* spinButton(int n) const
    {
        TSpinButton* spins[] = {fixture->SpinButton1, fixture->SpinButton2, fixture->SpinButton3,
                                fixture->SpinButton4, fixture->SpinButton5, fixture->SpinButton6,
                                fixture->SpinButton7};
        return spins[n - 1];
    }

    void tick()
    {
        // The window is ticked only while its timer is on, but the model always: whether a tick
        // counts is for the model to decide, and compare() finds out if the two disagree.
        if (fixture->Timer1->Enabled()) {
            // The clock moves before the tick is fired, so the timer finds the interval already
            // passed. The interval is in milliseconds: 1000 of them become 1,000,000,000 ns. The
            // cast comes first so that the product is worked out in 64 bits.
            fakeNowNs += std::int64_t(TTimer::Interval) * 1'000'000;
            fixture->Timer1->fireTick();
        }
        m_model.tick();
    }

    // What a press of the control does in the model. The quit button is
    // never pressed: the runs skip it.
    void press(QWidget* control)
    {
        TForm1& f = *fixture;
        // Shared by mouse clicks and by the keyboard. A control not listed here, such as the panel
        // or the form, leaves the model as it is.
        if (control == f.Button1)
            m_model.startStopResume();
        else if (control == f.Button2)
            m_model.reset();
        else if (control == f.Button3)
            m_model.enableEditing();
        else if (control == f.CheckBox1)
            m_model.toggleBell(1);
        else if (control == f.CheckBox2)
            m_model.toggleBell(2);
    }

    // Turns the target into a control: 1 to 3 index the buttons from 0, while 11 and 12 stand for
    // the two check boxes.
    std::string click(int target)
    {
        TForm1& f = *fixture;
        QAbstractButton* controls[] = {f.Button1, f.Button2, f.Button3};
        QAbstractButton* control =
            target > 10 ? static_cast<QAbstractButton*>(target == 11 ? f.CheckBox1 : f.CheckBox2)
                        : controls[target - 1];
        // A hidden control gets no click, and the model hears nothing of it either, so the event
        // has no effect on both sides.
        if (!control->isVisible())
            return {};
        QTest::mouseClick(control, Qt::LeftButton);
        // The reset is greyed until the first start; the model's check
        // boxes know for themselves whether they are greyed.
        if (target != 2 || m_model.view().button2Enabled)
            press(control);
        return compare();
    }

    // One step for each repeat and one more for the release, which counts as a click: h5u:4 makes
    // five steps, and h5u:0 makes one. eventCount() counts a hold in the same way.
    std::string hold(const Event& e)
    {
        TSpinButton* spin = spinButton(e.target);
        if (!spin->isVisible())
            return {};
        QAbstractButton* half = e.up ? spin->upHalf() : spin->downHalf();
        const auto step = [&] { e.up ? m_model.spinUp(e.target) : m_model.spinDown(e.target); };
        QTest::mousePress(half, Qt::LeftButton);
        // The half repeats on its own timer; its events are delivered here
        // directly instead of waiting 400 ms and then 100 ms for each.
        for (int i = 0; i < e.count; ++i) {
            // Looked up anew in each round, because the step before may have changed the state of
            // the spin button. A disabled spin button is ruled out first; only an enabled one has
            // to have a running repeat timer.
            auto* timer = half->findChild<QTimer*>();
            if (!spin->isEnabled())
                break; // a disabled half is never down
            if (!timer || !timer->isActive())
                return "a held half of an enabled spin button does not repeat";
            // Carries the timer's own id, since a QTimer ignores timer events with any other.
            QTimerEvent repeat(timer->timerId());
            QCoreApplication::sendEvent(timer, &repeat);
            step();
            if (std::string d = compare(); !d.empty()) {
                // The half is let go before leaving, so that it is not left pressed with its
                // repeat timer running.
                QTest::mouseRelease(half, Qt::LeftButton);
                return "after repeat " + std::to_string(i + 1) + ": " + d;
            }
        }
        QTest::mouseRelease(half, Qt::LeftButton);
        // Also done after the loop was left early for a disabled spin button: the release reaches
        // the window all the same, and compare() checks that both sides treat it alike.
        step();
        return compare();
    }

    std::string key(const Key& k)
    {
        TForm1& f = *fixture;
        // Remembered before the key is sent, since the key may move the focus; everything below is
        // about the control that had it.
        QWidget* from = focused();
        if (!from)
            from = &f;
        const bool isPress = k.key == Qt::Key_Space || k.key == Qt::Key_Return;
        if (isPress && from == f.Button4)
            return {}; // that would quit
        // What the key does to the clock.
        if (auto* spin = qobject_cast<TSpinButton*>(from)) {
            // Finds the number of the spin button that has the focus. The loop has no upper limit
            // and relies on that button being one of the seven.
            int n = 1;
            while (spinButton(n) != spin)
                ++n;
            // On a spin button Space steps up just as the up arrow does; Enter changes nothing in
            // the model.
            if (k.key == Qt::Key_Up || k.key == Qt::Key_Space)
                m_model.spinUp(n);
            else if (k.key == Qt::Key_Down)
                m_model.spinDown(n);
        } else if (k.key == Qt::Key_Space || (k.key == Qt::Key_Return && qobject_cast<TButton*>(from))) {
            // Space presses whatever has the focus, Enter only a TButton. The quit button has been
            // ruled out further up, so it cannot get here.
            press(from);
        }
        // Worked out before the key goes to the window, while the controls are still shown and
        // enabled as they were when the key was pressed. Afterwards the key itself may have
        // changed that.
        QWidget* expected = expectedFocus(from, k.key);
        QTest::keyClick(from, k.key, k.modifiers);
        // Pressing a button may hide it (Button3); then the focus moves on.
        if (isPress || k.key == Qt::Key_Escape)
            expected = from->isVisible() && from->isEnabled() ? from : nullptr;
        std::string d = compare();
        // Two strengths of check. Where the right place is known, the focus has to be exactly
        // there. Where it is left open, the focus may be anywhere or nowhere, but not on a control
        // that is hidden or disabled.
        if (expected && focused() != expected)
            d += "focus after " + std::string(k.name) + " from " + from->objectName().toStdString()
                + ": on " + (focused() ? focused()->objectName().toStdString() : "nothing")
                + ", expected " + expected->objectName().toStdString() + "; ";
        else if (QWidget* now = focused(); now && !(now->isVisible() && now->isEnabled()))
            d += "focus on hidden or disabled " + now->objectName().toStdString() + "; ";
        return d;
    }

    // Where Tab and the arrow keys must take the focus, or nullptr where
    // the window's rules leave it open.
    QWidget* expectedFocus(QWidget* from, Qt::Key key) const
    {
        TForm1& f = *fixture;
        const auto usable = [](QWidget* w) { return w->isVisible() && w->isEnabled(); };
        // Walks round the list from the control that has the focus and returns the next one that
        // is visible and enabled. If there is no other, the focus stays where it is; a control
        // that is not in the list gives nullptr.
        const auto cycle = [&](const std::vector<QWidget*>& order, bool forward) -> QWidget* {
            const auto here = std::find(order.begin(), order.end(), from);
            if (here == order.end())
                return nullptr;
            const std::size_t n = order.size();
            std::size_t i = std::size_t(here - order.begin());
            for (std::size_t step = 1; step < n; ++step) {
                // Backwards adds n - 1 instead of taking 1 away, since an unsigned index would
                // wrap below zero: in a list of six, going back from index 0 gives (0 + 6 - 1) % 6
                // = 5, the last entry.
                i = forward ? (i + 1) % n : (i + n - 1) % n;
                if (usable(order[i]))
                    return order[i];
            }
            return from;
        };
        switch (key) {
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            // No spin button, panel or bar is in this list, so Tab from one of those gives nullptr
            // and the place it leads to is not checked.
            return cycle({f.Button1, f.Button4, f.CheckBox1, f.CheckBox2, f.Button2, f.Button3},
                         key == Qt::Key_Tab);
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down: {
            if (qobject_cast<TSpinButton*>(from))
                return from; // a spin button keeps the arrow keys
            const bool forward = key == Qt::Key_Right || key == Qt::Key_Down;
            // The arrow keys move within one of two groups. The first list answers nullptr when
            // the focus is not in it, and only then is the second one tried. SpinButton7 can be
            // reached from here, but once there it keeps the arrows for itself.
            if (QWidget* w = cycle({f.Button1, f.Button4, f.SpinButton7, f.panel, f.ProgressBar1}, forward))
                return w;
            return cycle({f.CheckBox1, f.CheckBox2, f.Button2, f.Button3, f.SpinButton1, f.SpinButton2,
                          f.SpinButton3, f.SpinButton4, f.SpinButton5, f.SpinButton6},
                         forward);
        }
        default:
            return nullptr;
        }
    }

    std::string doubleClick(DoubleClickPlace place)
    {
        TForm1& f = *fixture;
        // The labels take the size of their text, so where the bare
        // background is depends on what they show now.
        QPoint background(-1, -1);
        // The points are tried in turn, and the first with no child widget under it is taken.
        for (const QPoint p : {QPoint(236, 40), QPoint(200, 40), QPoint(214, 70), QPoint(5, 128),
                               QPoint(236, 128)}) {
            if (!f.childAt(p)) {
                background = p;
                break;
            }
        }
        // With every point covered the event is dropped, before the model's count is raised, so
        // that the two counts stay in step.
        if (background.x() < 0)
            return {};
        switch (place) {
        case Background:
        case BackgroundWithTick: {
            bool ran = false;
            // Queued before the double click, so that it runs in the event loop of the open box;
            // queued afterwards it would come too late to close it. The flag ran tells whether
            // that happened.
            QTimer::singleShot(0, &f, [&] {
                ran = true;
                if (AboutBox->isVisible())
                    ++aboutShownWindow;
                // Both the window and the model get this tick while the box is open, so the clock
                // has to go on behind it.
                if (place == BackgroundWithTick)
                    tick();
                AboutBox->close();
            });
            ++aboutShownModel;
            QTest::mouseDClick(&f, Qt::LeftButton, {}, background);
            // The closer refers to local variables of this block, so it has to have run before the
            // block is left.
            if (!ran) // the box did not open; its closer runs now, and the counts differ
                QCoreApplication::processEvents();
            break;
        }
        // For this place and the two below nothing is told to the model: compare() and the
        // unchanged counts must show that the double click did nothing.
        case Digits: {
            const QRect digits = f.Label18->geometry();
            QTest::mouseDClick(&f, Qt::LeftButton, {}, digits.center());
            break;
        }
        case Panel:
            QTest::mouseDClick(f.panel, Qt::LeftButton, {}, QPoint(60, 45));
            break;
        case RightButton:
            QTest::mouseDClick(&f, Qt::RightButton, {}, background);
            break;
        }
        std::string d = compare();
        if (aboutShownWindow != aboutShownModel)
            d += "about box shown " + std::to_string(aboutShownWindow) + " times, expected "
                + std::to_string(aboutShownModel) + "; ";
        // A box that is still open is a difference of its own; it is closed so that it does not
        // get in the way of what follows.
        if (AboutBox->isVisible()) {
            AboutBox->close();
            d += "about box still open; ";
        }
        return d;
    }

    // Window and model are made together and start afresh with each SoakRun, which is what lets
    // replay() repeat a sequence from the beginning.
    ClockFixture fixture;
    model::ClockModel m_model;
};

// Collects every difference into one text instead of stopping at the first; an empty text means
// that the two agree, and all callers test for just that. It changes neither side, so it can be
// called at any point.
std::string SoakRun::compare() const
{
    TForm1& f = *fixture;
    const model::View& v = m_model.view();
    std::string d;
    // The four helpers add a line only on a difference, in the form "Label17 '09', expected '10';
    // ", with the window's value first.
    const auto text = [&](const char* what, const String& window, const std::string& expected) {
        if (window.toStdString() != expected)
            d += std::string(what) + " '" + window.toStdString() + "', expected '" + expected + "'; ";
    };
    const auto flag = [&](const char* what, bool window, bool expected) {
        if (window != expected)
            d += std::string(what) + (window ? " true" : " false") + ", expected "
                + (expected ? "true" : "false") + "; ";
    };
    const auto colour = [&](const char* what, TColor window, model::Colour expected) {
        if (colourOf(window) != expected)
            d += std::string(what) + " colour " + model::colourName(colourOf(window)) + ", expected "
                + model::colourName(expected) + "; ";
    };
    const auto number = [&](const char* what, long long window, long long expected) {
        if (window != expected)
            d += std::string(what) + " " + std::to_string(window) + ", expected "
                + std::to_string(expected) + "; ";
    };

    text("Button1", f.Button1->text(), v.button1Caption);
    flag("Button2 enabled", f.Button2->isEnabled(), v.button2Enabled);
    // The expected value is fixed here, as are the colours of Label19 and Label20 below: these
    // must hold in every state of the clock.
    flag("Button2 visible", f.Button2->isVisible(), true);
    flag("Button3 visible", f.Button3->isVisible(), v.button3Visible);
    text("Label15", f.Label15->Caption(), v.headingCaption);
    colour("Label15", f.Label15->fontColor(), v.headingColour);
    text("Label17", f.Label17->Caption(), v.bigMinutes);
    text("Label18", f.Label18->Caption(), v.bigSeconds);
    colour("Label17", f.Label17->fontColor(), v.digitsColour);
    colour("Label18", f.Label18->fontColor(), v.digitsColour);
    colour("Label19", f.Label19->fontColor(), model::Colour::WindowText);
    colour("Label20", f.Label20->fontColor(), model::Colour::WindowText);
    flag("SpinButton7 visible", f.SpinButton7->isVisible(), v.adjusterVisible);
    number("ProgressBar1", f.ProgressBar1->Position(), v.progress);
    flag("Timer1 enabled", f.Timer1->Enabled(), v.timerEnabled);
    text("Label1", f.Label1->Caption(), v.talkMinutes);
    text("Label2", f.Label2->Caption(), v.talkSeconds);
    flag("SpinButton1 visible", f.SpinButton1->isVisible(), v.talkAdjustersVisible);
    flag("SpinButton2 visible", f.SpinButton2->isVisible(), v.talkAdjustersVisible);
    // The name is built as a temporary string; it lives until the end of the whole call, so the
    // pointer handed to flag() stays valid.
    for (TSpinButton* s : {f.SpinButton3, f.SpinButton4, f.SpinButton5, f.SpinButton6})
        flag(("SpinButton enabled " + s->objectName().toStdString()).c_str(), s->isEnabled(),
             v.bellAdjustersEnabled);

    // Puts the controls of one bell beside what the model expects of them, so that both bells go
    // through the same checks. The expected part is a reference into the model's view and is used
    // only within this call.
    struct BellControls {
        const char* name;
        TCheckBox* box;
        TLabel *minutes, *seconds, *minuteUnit, *secondUnit;
        const model::View::Bell& expected;
    };
    for (const BellControls& b :
         {BellControls{"bell 1", f.CheckBox1, f.Label5, f.Label6, f.Label7, f.Label8, v.bell1},
          BellControls{"bell 2", f.CheckBox2, f.Label11, f.Label12, f.Label13, f.Label14, v.bell2}}) {
        const std::string n = b.name;
        flag((n + " checked").c_str(), b.box->Checked(), b.expected.checked);
        flag((n + " box enabled").c_str(), b.box->isEnabled(), b.expected.enabled);
        colour((n + " box").c_str(), b.box->fontColor(), b.expected.boxColour);
        text((n + " minutes").c_str(), b.minutes->Caption(), b.expected.minutes);
        text((n + " seconds").c_str(), b.seconds->Caption(), b.expected.seconds);
        flag((n + " minutes visible").c_str(), b.minutes->isVisible(), b.expected.digitsVisible);
        flag((n + " seconds visible").c_str(), b.seconds->isVisible(), b.expected.digitsVisible);
        colour((n + " minutes").c_str(), b.minutes->fontColor(), b.expected.digitsColour);
        colour((n + " seconds").c_str(), b.seconds->fontColor(), b.expected.digitsColour);
        flag((n + " units enabled").c_str(), b.minuteUnit->isEnabled() && b.secondUnit->isEnabled(),
             b.expected.unitsEnabled);
    }
    // A running total since the start, not the beeps of the last event, so one missed beep shows
    // at once and in every later comparison.
    number("beeps", fixture.beeps, v.beeps);
    // From here on the form's own variables are compared as well as what it shows, so a wrong
    // value is caught at the event that causes it and not only when it reaches a label.
    text("timerState", f.timerState, v.timerState);
    number("talkTime", f.talkTime, v.talkTime);
    number("remainTime", f.remainTime, v.remainTime);
    number("overTime", f.overTime, v.overTime);
    number("bell1Time", f.bell1Time, v.bell1Time);
    number("bell2Time", f.bell2Time, v.bell2Time);
    number("limitTime", f.limitTime, v.limitTime);
    return d;
}

// Runs the events on a fresh window; returns the index of the first event
// after which the window and the model differ, or -1.
struct Replay {
    // Counted from 0, with -1 for no difference.
    int failedAt = -1;
    std::string difference;
};
// Each call opens its own window and model, so nothing carries over from the replay before. A
// difference before any event is reported as index 0, and only its text, "at start: ", tells it
// from a failure of the first event.
Replay replay(const std::vector<Event>& events, std::size_t limit = SIZE_MAX)
{
    SoakRun run;
    if (std::string d = run.compare(); !d.empty())
        return {0, "at start: " + d};
    for (std::size_t i = 0; i < events.size() && i < limit; ++i) {
        if (std::string d = run.run(events[i]); !d.empty())
            return {int(i), d};
    }
    return {};
}

// The shortest sequence we can find that still shows a difference: drop ever
// smaller chunks while it keeps failing, and shorten bursts of ticks and
// holds. Bounded in time (KELNA_SOAK_SHRINK_SECONDS, 120 by default), so
// that a failure in a long run still reports.
std::vector<Event> shrink(std::vector<Event> events)
{
    QElapsedTimer budget;
    budget.start();
    // With 0, or a text that is not a number, there is no time at all and the sequence comes back
    // as it went in.
    const qint64 budgetMs = 1000 * (qEnvironmentVariableIsSet("KELNA_SOAK_SHRINK_SECONDS")
                                        ? qEnvironmentVariableIntValue("KELNA_SOAK_SHRINK_SECONDS")
                                        : 120);
    // Halves a count for as long as the sequence still fails, and keeps the last count that did:
    // with a limit of 1000, t:8000 may become 4000, 2000 and then 1000, where it stops. Events
    // that are not bursts have a count of 1 or less and are left alone.
    const auto shortenBursts = [&](int longerThan) {
        for (std::size_t i = 0; i < events.size() && budget.elapsed() < budgetMs; ++i) {
            while (events[i].count > longerThan) {
                std::vector<Event> candidate = events;
                candidate[i].count /= 2;
                // Any difference counts as a failure, not only the one first seen, so the shrunk
                // sequence may end with another one. The sequence held here is only ever replaced
                // by one that has just failed.
                if (replay(candidate).failedAt < 0)
                    break;
                events = std::move(candidate);
            }
        }
    };
    shortenBursts(1000); // long bursts of ticks make every replay slow
    const auto dropChunks = [&] {
        // Large chunks first, since one success then saves many replays: twenty events are tried
        // in chunks of 10, 5, 2 and 1. Halving 1 gives 0, which ends the loop.
        for (std::size_t chunk = events.size() / 2; chunk >= 1 && budget.elapsed() < budgetMs;
             chunk /= 2) {
            for (std::size_t start = 0; start < events.size() && budget.elapsed() < budgetMs;) {
                std::vector<Event> candidate(events.begin(), events.begin() + std::ptrdiff_t(start));
                // The last chunk may be shorter than the others, and events can become fewer than
                // the chunk size while the loop runs.
                const std::size_t end = std::min(events.size(), start + chunk);
                candidate.insert(candidate.end(), events.begin() + std::ptrdiff_t(end), events.end());
                const Replay r = replay(candidate);
                if (r.failedAt >= 0) {
                    // Everything after the first failing event is cut off as well. If ten events
                    // lose the first five and the rest fails at index 2, three are left.
                    candidate.resize(std::size_t(r.failedAt) + 1);
                    events = std::move(candidate);
                } else {
                    // Moves on only when the chunk was needed. After a success the following
                    // events have moved up to start, so the same place is tried again.
                    start += chunk;
                }
            }
        }
    };
    // Dropping one event can make another one droppable: repeat to a fixed point.
    for (std::size_t before = SIZE_MAX; events.size() < before && budget.elapsed() < budgetMs;) {
        before = events.size();
        dropChunks();
    }
    // Left until last, when the sequence is as short as it will get and each replay costs least.
    shortenBursts(1);
    return events;
}

// Picks events at random, now and then steering the clock into a corner:
// a talk of length 0, bells at 0 or at the talk length, equal bells, only
// bell 2 on, the pause at 0:00 between talk and overtime, long overtime.
class Generator {
public:
    Generator(std::uint32_t seed, int longestBurst) : m_random(seed), m_longestBurst(longestBurst) {}

    // Only reads the model, and does not run the event: the caller has to run it before asking
    // again if the next choice is to see its effect.
    Event next(const SoakRun& run)
    {
        const model::View& v = run.model().view();
        // While a goal is set, its steps come one per call with no random events in between. It
        // ends when it has no further step, because it is reached or cannot be, or when its budget
        // is used up: 400 allows 399 steps. Without the budget, a goal whose steps change nothing
        // would never end.
        while (m_goal != Goal::None) {
            if (auto e = stepTowardsGoal(v); e && --m_goalBudget > 0)
                return *e;
            m_goal = Goal::None;
            if (!m_then.empty()) { // the next goal of the plan
                std::tie(m_goal, m_target) = m_then.front();
                m_then.erase(m_then.begin());
                m_goalBudget = 400;
            }
        }
        // One number decides, and each limit below is the running sum of the shares in a thousand:
        // single ticks have 255 of them, the about box 2.
        const int roll = below(1000);
        if (roll < 25) {
            chooseGoal(v);
            if (auto e = stepTowardsGoal(v))
                return *e;
            // When the chosen goal has no first step, it is dropped with the rest of its plan. The
            // roll is still below 25, so the event becomes a single tick.
            m_goal = Goal::None;
            m_then.clear();
        }
        if (roll < 280)
            return Event{Op::Ticks, 0, true, 1};
        if (roll < 290)
            return Event{Op::Ticks, 0, true, 2 + below(120)};
        if (roll < 370)
            return Event{Op::Click, 1};
        if (roll < 395)
            return Event{Op::Click, 2};
        if (roll < 430)
            return Event{Op::Click, 3};
        if (roll < 490)
            return Event{Op::Click, 11 + below(2)};
        if (roll < 620) // the paused-clock adjuster, where most corners are
            return Event{Op::Spin, 7, below(2) == 0};
        if (roll < 820)
            return Event{Op::Spin, 1 + below(6), below(2) == 0};
        // The parts of a braced list are worked out from left to right, so the three draws come in
        // a fixed order and a seed stays repeatable.
        if (roll < 825)
            return Event{Op::Hold, 1 + below(7), below(2) == 0, below(15)};
        if (roll < 990)
            return Event{Op::Key, below(keyCount)};
        if (roll < 992)
            return Event{Op::DoubleClick, below(2)};
        return Event{Op::DoubleClick, 2 + below(3)};
    }

private:
    enum class Goal { None, Talk, Bell1, Bell2, OnlyBell2, Bell2Off, NearEnd, ZeroBetween, LongOvertime };

    // A plain remainder of the generator's output, whose values the standard fixes; those of
    // std::uniform_int_distribution may differ between libraries, and a seed would then not mean
    // the same everywhere. n has to be above 0.
    int below(int n) { return int(m_random() % std::uint32_t(n)); }

    void chooseGoal(const model::View& v)
    {
        m_goalBudget = 400;
        // The talk length in force: the one being set while the clock is in "start", and the limit
        // of the current talk afterwards.
        const std::int32_t length = v.timerState == "start" ? v.talkTime : v.limitTime;
        switch (below(10)) {
        case 9:
            // Bell 1 at the talk length, and bell 2 off or there too, then
            // the end of the talk that rings it.
            m_goal = Goal::Bell1;
            m_target = length;
            m_then = {below(2) ? std::pair(Goal::Bell2Off, 0) : std::pair(Goal::Bell2, length),
                      std::pair(Goal::NearEnd, 0)};
            break;
        case 0:
            m_goal = Goal::Talk;
            // A third of the talks have length 0, two ninths have 1 to 5 seconds, and the rest
            // have anything up to 1299 seconds, which is 21:39.
            m_target = below(3) == 0 ? 0 : below(3) == 0 ? 1 + below(5) : below(1300);
            break;
        case 1:
        case 2:
            m_goal = below(2) ? Goal::Bell1 : Goal::Bell2;
            // One third each for a bell at 0, a bell at the talk length, and a bell anywhere up to
            // 21:39, which may be beyond the end of the talk.
            m_target = below(3) == 0 ? 0 : below(2) ? length : below(1300);
            break;
        case 3:
            m_goal = Goal::Bell2;
            // Aiming one bell at the time of the other is how equal bells come about; the next
            // case does it the other way round.
            m_target = v.bell1Time;
            break;
        case 4:
            m_goal = Goal::Bell1;
            m_target = v.bell2Time;
            break;
        case 5:
            m_goal = Goal::OnlyBell2;
            break;
        case 6:
            m_goal = Goal::NearEnd;
            break;
        case 7:
            m_goal = Goal::ZeroBetween;
            break;
        default:
            m_goal = Goal::LongOvertime;
            break;
        }
    }

    // Returns the one event that leads on from the present state, or nullopt when there is none.
    // It is asked again after each event and starts from the new view, so it need not remember
    // which steps it has taken.
    std::optional<Event> stepTowardsGoal(const model::View& v)
    {
        const bool paused = v.timerState == "validStop" || v.timerState == "overStop";
        const bool running = v.timerState == "valid" || v.timerState == "over";
        const auto towards = [](int minuteSpin, std::int32_t now, std::int32_t target) -> std::optional<Event> {
            if (now == target)
                return std::nullopt;
            const std::int32_t distance = target > now ? target - now : now - target;
            // Uses the first spin button of a pair for a distance of 60 seconds or more, and the
            // one after it for the rest. From 600 to 725 the distance is 125, so the talk goal
            // gives "s1u"; with 5 left it gives "s2u".
            return Event{Op::Spin, distance >= 60 ? minuteSpin : minuteSpin + 1, target > now};
        };
        switch (m_goal) {
        case Goal::None:
            return std::nullopt;
        case Goal::Talk:
            // The talk length is only set in "start", so a clock in any other state is reset
            // first. If the reset is greyed, the goal is given up.
            if (v.timerState != "start")
                return v.button2Enabled ? std::optional<Event>(Event{Op::Click, 2}) : std::nullopt;
            return towards(1, v.talkTime, m_target);
        case Goal::Bell1:
        case Goal::Bell2:
            // Bells that are locked take up to two events to free: Button1 pauses a running clock,
            // and on the next call Button3 allows editing. Only then do the steps towards the
            // target begin.
            if (!v.bellAdjustersEnabled) {
                if (running)
                    return Event{Op::Click, 1};
                if (paused && v.button3Visible)
                    return Event{Op::Click, 3};
                return std::nullopt;
            }
            return m_goal == Goal::Bell1 ? towards(3, v.bell1Time, m_target)
                                         : towards(5, v.bell2Time, m_target);
        case Goal::OnlyBell2:
            if (v.bell1.checked && v.bell1.enabled)
                return Event{Op::Click, 11};
            // A greyed box cannot be ticked, so the time of bell 2 is moved up first; once its box
            // is enabled, the next call ticks it.
            if (!v.bell2.enabled && v.bellAdjustersEnabled)
                return Event{Op::Spin, 6, true};
            if (!v.bell2.checked && v.bell2.enabled)
                return Event{Op::Click, 12};
            return std::nullopt;
        case Goal::Bell2Off:
            return v.bell2.checked && v.bell2.enabled ? std::optional<Event>(Event{Op::Click, 12})
                                                      : std::nullopt;
        case Goal::NearEnd:
            if (v.timerState == "start" || v.timerState == "validStop")
                return Event{Op::Click, 1};
            if (v.timerState == "valid" && v.remainTime > 3) {
                // Leaves 1 to 3 seconds of the talk: with 600 remaining and 2 drawn, the event is
                // t:598. Since more than 3 have to remain, the burst has at least one tick. The
                // end itself is left to whatever comes next.
                const int left = 1 + below(3);
                return Event{Op::Ticks, 0, true, v.remainTime - left};
            }
            return std::nullopt;
        case Goal::ZeroBetween: // paused, and stepped down to 0:00 and past it
            if (v.timerState == "start")
                return Event{Op::Click, 1};
            // The same leap to the last 1 to 3 seconds as for the end of the talk, but here the
            // clock is paused next, and its adjuster is brought up if it is hidden.
            if (v.timerState == "valid" && v.remainTime > 3)
                return Event{Op::Ticks, 0, true, v.remainTime - 1 - below(3)};
            if (v.timerState == "valid")
                return Event{Op::Click, 1};
            if (v.timerState == "validStop" && !v.adjusterVisible)
                return v.button3Visible ? std::optional<Event>(Event{Op::Click, 3}) : std::nullopt;
            // Below the end of the talk it always steps down; once in "overStop" it goes on with a
            // chance of one in three, so it stops at 0:00 or a few steps past it.
            if (v.timerState == "validStop" || (v.timerState == "overStop" && below(3) == 0))
                return Event{Op::Spin, 7, false};
            return std::nullopt;
        case Goal::LongOvertime:
            if (v.timerState == "overStop")
                return Event{Op::Click, 1};
            // The goal is cleared before the burst is returned, so it is fired once. A longest
            // burst of 4000 gives 3600 to 3999 ticks; the test for more than 3600 also keeps the
            // argument of below() above 0.
            if (v.timerState == "over" && v.overTime < 3600 && m_longestBurst > 3600) {
                m_goal = Goal::None;
                return Event{Op::Ticks, 0, true, 3600 + below(m_longestBurst - 3600)};
            }
            // Turns into the goal of reaching the end and does not come back by itself: the long
            // burst needs this goal to be drawn again once the clock is in overtime.
            if (v.timerState == "valid") {
                m_goal = Goal::NearEnd;
                return stepTowardsGoal(v);
            }
            return std::nullopt;
        }
        return std::nullopt;
    }

    std::mt19937 m_random;
    int m_longestBurst;
    Goal m_goal = Goal::None;
    // In seconds, and read only by the goals that set a talk length or a bell.
    std::int32_t m_target = 0;
    int m_goalBudget = 0;
    // The goals still to come in a plan, the next one in front. Each gets a new budget when its
    // turn comes.
    std::vector<std::pair<Goal, std::int32_t>> m_then;
};

// The corners a run has been through, counted over the events.
struct Corners {
    // The position of a name is its index in seen, and note() uses these indices as plain numbers.
    // A name without a line in note() would stay at 0 and fail every otherwise clean random run.
    static constexpr const char* names[] = {
        "talk of length 0 started", "bell at 0:00 armed", "bell at the talk length armed",
        "equal bells armed", "single bell 2 moved to bell 1", "paused at 0:00 between talk and overtime",
        "overtime past an hour", "two beeps in one tick", "about box opened", "held spin half"};
    long long seen[std::size(names)] = {};

    // Looks at the state after the event, so a corner passed in the middle of a burst is not seen,
    // and a burst that ends in one counts once. Only the beeps need a value from before the event.
    void note(const model::View& v, int beepsBefore, const Event& e)
    {
        const bool running = v.timerState == "valid";
        seen[0] += v.timerState == "over" && v.limitTime == 0;
        seen[1] += running && ((v.bell1.checked && v.bell1Time == 0) || (v.bell2.checked && v.bell2Time == 0));
        seen[2] += running && ((v.bell1.checked && v.bell1Time == v.limitTime) || (v.bell2.checked && v.bell2Time == v.limitTime));
        seen[3] += running && v.bell1.checked && v.bell2.checked && v.bell1Time == v.bell2Time;
        // The sign taken for this corner is the colour: the digits of bell 2 drawn in the colour
        // of the button face.
        seen[4] += v.bell2.digitsColour == model::Colour::BtnFace;
        // The limit has to be above 0, because a talk of length 0 has nothing remaining and no
        // overtime without having been stepped there.
        seen[5] += v.timerState == "overStop" && v.overTime == 0 && v.remainTime == 0 && v.limitTime > 0;
        seen[6] += v.overTime >= 3600;
        // Single ticks only: in a burst, two beeps may well come from two different ticks.
        seen[7] += e.op == Op::Ticks && e.count == 1 && v.beeps - beepsBefore >= 2;
        seen[8] += e.op == Op::DoubleClick && e.target <= BackgroundWithTick;
        seen[9] += e.op == Op::Hold;
    }
    std::string report() const
    {
        std::string text;
        for (std::size_t i = 0; i < std::size(names); ++i)
            text += std::string(i ? ", " : "") + names[i] + " " + std::to_string(seen[i]);
        return text;
    }
};

// What an event costs of the run's length: t:250 counts 250, h5u:4 counts 5 with its release, and
// everything else counts 1.
int eventCount(const Event& e)
{
    return e.op == Op::Ticks || e.op == Op::Hold ? e.count + (e.op == Op::Hold) : 1;
}

} // namespace

// randomEvents() searches for differences and prints them as tokens, regressions() replays such
// tokens, and tokensReadBack() checks that the notation between the two loses nothing.
class TestSoak : public QObject {
    Q_OBJECT
private slots:
    void randomEvents_data();
    void randomEvents();
    void regressions_data();
    void regressions();
    void tokensReadBack();
};

void TestSoak::randomEvents_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("events");
    const QByteArray seeds = qgetenv("KELNA_SOAK_SEEDS");
    const int events = qEnvironmentVariableIsSet("KELNA_SOAK_EVENTS")
        ? qEnvironmentVariableIntValue("KELNA_SOAK_EVENTS")
        : 20'000;
    if (seeds.isEmpty()) {
        QTest::newRow("short run, seed 20261222") << quint32(20261222) << events;
        return;
    }
    // Spaces around a seed do no harm; an entry that is not a number becomes seed 0.
    for (const QByteArray& seed : seeds.split(',')) {
        const QByteArray tag = "seed " + seed.trimmed();
        QTest::newRow(tag.constData()) << quint32(seed.trimmed().toUInt()) << events;
    }
}

void TestSoak::randomEvents()
{
    QFETCH(quint32, seed);
    QFETCH(int, events);
    // Long overtime is a corner worth reaching, but in the short run a burst
    // of ticks must not eat the whole budget.
    Generator generator(seed, events >= 200'000 ? 8'000 : 4'000);
    // Every event is kept, since shrink() has to start from the whole sequence.
    std::vector<Event> sequence;
    QElapsedTimer elapsed;
    elapsed.start();
    long long done = 0;
    std::string failure;
    Corners corners;
    {
        // Lives in a block of its own, so that this window is gone before shrink() and replay()
        // open theirs.
        SoakRun run;
        failure = run.compare();
        while (failure.empty() && done < events) {
            // Stored before it is run, so that after a failure the last entry is the event that
            // caused it.
            sequence.push_back(generator.next(run));
            // Counts ticks and not actions, so the last burst may carry the total past the length
            // asked for.
            done += eventCount(sequence.back());
            const int beepsBefore = run.model().view().beeps;
            failure = run.run(sequence.back());
            corners.note(run.model().view(), beepsBefore, sequence.back());
        }
    }
    if (failure.empty()) {
        qInfo("seed %u: %lld events (%zu actions, a burst of ticks or a hold counted once) in "
              "%lld ms, no difference",
              seed, done, sequence.size(), elapsed.elapsed());
        qInfo("corners (events spent in each): %s", corners.report().c_str());
        // A run that no longer reaches a corner tests less than it claims.
        for (std::size_t i = 0; i < std::size(Corners::names); ++i)
            QVERIFY2(corners.seen[i] > 0, Corners::names[i]);
        return;
    }
    std::printf("DIVERGENCE with seed %u after %lld events (%zu steps): %s\n", seed, done,
                sequence.size(), failure.c_str());
    // Written out at once: shrinking can take minutes, and the seed and the first difference
    // should be on record even if the run is stopped meanwhile.
    std::fflush(stdout);
    const std::vector<Event> shortest = shrink(sequence);
    // Run once more, since shrink() returns only the events, and the difference they end with may
    // not be the one printed above.
    const Replay r = replay(shortest);
    std::printf("Shrunk to %zu steps: %s\n  difference: %s\n", shortest.size(),
                describe(shortest).c_str(), r.difference.c_str());
    std::printf("As a row of regressions_data():\n    QTest::newRow(\"seed %u: ...\") << u\"%s\"_s;\n",
                seed, describe(shortest).c_str());
    std::fflush(stdout);
    QFAIL(qPrintable(u"window and model differ (seed %1); see the shrunk sequence above"_s.arg(seed)));
}

// Sequences that once set the window and the model apart, and hand-made
// walks into the corners the generator aims at.
void TestSoak::regressions_data()
{
    QTest::addColumn<QString>("events");
    // Found by the soak: the focus stuck once an arrow key had put it on the bar.
    QTest::newRow("arrow keys move on from the progress bar") << u"k:left k:up k:up k:right"_s;
    // Found by the soak: after the about box the window stayed inactive and
    // Button3 kept the focus when it hid itself.
    QTest::newRow("the about box gives the activation back") << u"d:bgtick b1 b1 b1 b1 b3 k:esc"_s;
    // Each s1d takes a minute off, so ten of them bring a talk of ten minutes to 0, and b1 then
    // starts a clock that has nothing left to count down.
    QTest::newRow("talk of length 0 starts in overtime") << u"s1d s1d s1d s1d s1d s1d s1d s1d s1d s1d b1 t t b1 s7u"_s;
    QTest::newRow("bell 1 at 0 never rings") << u"s3d s3d s3d s3d s3d b1 t:700"_s;
    QTest::newRow("both bells at the talk length ring with the end")
        << u"s3u s3u s3u s3u s3u s5u s5u s5u b1 t:601 b1 b1 t"_s;
    // Two s5d bring bell 2 down by two minutes onto the time of bell 1.
    QTest::newRow("equal bells ring together") << u"s5d s5d b1 t:300"_s;
    QTest::newRow("only bell 2 on moves to bell 1") << u"c1 b1 t:181 b1 b3 s5u b2 b1 t:200"_s;
    QTest::newRow("paused at 0:00 between talk and overtime")
        << u"s1d s1d s1d s1d s1d s1d s1d s1d s1d b1 t:59 b1 b3 s7d s7u s7u s7d s7d b1 t t"_s;
    // Each hold makes one step more than its number, so h2d:30 is 31 steps down. The later holds
    // are on the adjuster of a paused clock, which is why b1 and b3 come before them.
    QTest::newRow("held adjusters repeat") << u"h2d:30 h1u:3 h4u:12 b1 t:5 b1 b3 h7d:10 h7u:20"_s;
    QTest::newRow("keys on the focused controls")
        << u"k:space t k:enter k:tab k:tab k:tab k:space k:backtab k:right k:right k:right k:up k:up k:down k:space k:esc"_s;
    // b1 comes first because a tick reaches the window only while its timer runs; the last t
    // checks that the clock still goes on after all the double clicks.
    QTest::newRow("double clicks, the about box with a tick behind it")
        << u"b1 d:bg d:bgtick d:digits d:panel d:right t"_s;
}

void TestSoak::regressions()
{
    QFETCH(QString, events);
    bool ok = false;
    const std::vector<Event> sequence = parseEvents(events, &ok);
    // Without this a mistyped row would pass, since parseEvents() then returns no events and there
    // is nothing left to differ.
    QVERIFY2(ok, "a token of the row does not parse");
    const Replay r = replay(sequence);
    // failedAt is -1 on a pass, so std::max() keeps the index valid should the message be built
    // even then. Steps are counted from 1 for the reader.
    QVERIFY2(r.failedAt < 0, qPrintable(u"after step %1 (%2): %3"_s.arg(r.failedAt + 1)
                                            .arg(QString::fromStdString(token(sequence[std::size_t(std::max(r.failedAt, 0))])),
                                                 QString::fromStdString(r.difference))));
}

// A shrunk sequence is printed as tokens to be pasted back as a row.
void TestSoak::tokensReadBack()
{
    Generator generator(7, 4000);
    // Only there to give the generator a view to look at. Its events are never run, so the clock
    // stays in "start" and a goal that keeps asking for the same step is ended by its budget.
    SoakRun run;
    std::vector<Event> events;
    for (int i = 0; i < 3000; ++i)
        events.push_back(generator.next(run));
    bool ok = false;
    const std::vector<Event> back = parseEvents(QString::fromStdString(describe(events)), &ok);
    QVERIFY(ok);
    // Compares the texts and not the events, since a token carries only the fields that matter for
    // its kind. Text, events and text again must come out the same.
    QCOMPARE(QString::fromStdString(describe(back)), QString::fromStdString(describe(events)));
}

// The window is made of widgets, so the tests need the application object that this macro creates
// before it runs them.
QTEST_MAIN(TestSoak)
#include "tst_soak.moc"
