/*
 * Counts a talk down with up to two bells and goes on into overtime once the time is used up. The
 * state text leads from start to valid or, for a talk of length zero, straight to over; a pause
 * turns these into validStop and overStop, and a reset leads back to start. Button1Click fixes the
 * talk length in limitTime and sorts the bells, and Timer1Timer then works from those values. The
 * settings steps write the same second counts that the tick reads, so the adjusters are hidden or
 * disabled while the clock runs.
 */
#include "Unit1.h"

#include "about.h"

#include <limits>
#include <variant>

using namespace Qt::StringLiterals;

// Null until start-up creates the form, so nothing may go through this pointer earlier.
TForm1* Form1 = nullptr;

namespace {

using Handler = void (TForm1::*)();
using Control = std::variant<TButton* TForm1::*, TLabel* TForm1::*, TCheckBox* TForm1::*,
                             TSpinButton* TForm1::*, TProgressBar* TForm1::*, TPanel* TForm1::*>;

enum Parent { Window, InPanel };
enum Justify { Left, Right };
// Stands in a row for "keep the window's own font"; buildFromDesign then sets no font on the
// control.
constexpr int windowFont = 0;
constexpr int noTabStop = -1;
constexpr TAnchors akLT = akLeft | akTop;
constexpr TAnchors akLB = akLeft | akBottom;
constexpr TAnchors akLTB = akLeft | akTop | akBottom;

// One control of the window, as the design has it: positions and sizes in
// pixels at 96 dpi, relative to its parent; a font height is the character
// height. Buttons take one handler (OnClick), spin buttons two (OnUpClick,
// OnDownClick).
struct Design {
    const char16_t* name;
    // Which member of TForm1 the control belongs to. The variant carries the control's type too,
    // so one table can describe all six kinds.
    Control field;
    Parent parent;
    int left, top, width, height;
    const char16_t* caption;
    int fontHeight;
    // Passed to setTabOrderIndex unless it is noTabStop. The chain of real tab stops is set
    // separately, after the table has been worked through.
    int tabOrder;
    Justify justify;
    TAnchors anchors;
    const char16_t* accessibleName;
    // Buttons need the first handler and spin buttons need both, because dispatch calls the
    // pointer without a test. The other kinds leave them null and never dispatch them.
    Handler first = nullptr;
    Handler second = nullptr;
};

// clang-format off
const Design design[] = {
//   name           field                  parent  left  top width height caption        font        tab        justify anchors accessible name        events
    {u"Button1",    &TForm1::Button1,      Window,    0,   0, 169,  33,  u"スタート",     12,         0,         Left,  akLT,  nullptr,               &TForm1::Button1Click},
    {u"Button4",    &TForm1::Button4,      Window,  168,   0,  73,  33,  u"終了",         windowFont, 1,         Left,  akLT,  nullptr,               &TForm1::Button4Click},
    {u"Label15",    &TForm1::Label15,      Window,    2,  44, 138,  24,  u"講演残り時間", 24,         noTabStop, Left,  akLT,  nullptr},
    {u"Label17",    &TForm1::Label17,      Window,   27,  72,  54,  53,  u"10",           53,         noTabStop, Right, akLT,  nullptr},
    {u"Label19",    &TForm1::Label19,      Window,   88,  99,  27,  27,  u"分",           27,         noTabStop, Left,  akLT,  nullptr},
    {u"Label18",    &TForm1::Label18,      Window,  124,  72,  54,  53,  u"00",           53,         noTabStop, Left,  akLT,  nullptr},
    {u"Label20",    &TForm1::Label20,      Window,  184,  99,  27,  27,  u"秒",           27,         noTabStop, Left,  akLT,  nullptr},
    {u"SpinButton7",&TForm1::SpinButton7,  Window,  218,  83,  17,  35,  nullptr,         windowFont, 2,         Left,  akLT,  u"残り時間の調整（秒）", &TForm1::SpinButton7UpClick, &TForm1::SpinButton7DownClick},
    {u"ProgressBar1",&TForm1::ProgressBar1,Window,    0, 133, 240,  12,  nullptr,         windowFont, 4,         Left,  akLT,  u"残り時間の割合"},
    {u"panel",      &TForm1::panel,        Window,    0, 152, 240, 163,  nullptr,         windowFont, 3,         Left,  akLTB, u"設定"},
    {u"Label16",    &TForm1::Label16,      InPanel,   4,  23,  48,  12,  u"講演時間",     windowFont, noTabStop, Left,  akLB,  nullptr},
    {u"Label1",     &TForm1::Label1,       InPanel,  74,  13,  28,  27,  u"10",           27,         noTabStop, Right, akLB,  nullptr},
    {u"Label3",     &TForm1::Label3,       InPanel, 111,  30,  12,  12,  u"分",           windowFont, noTabStop, Left,  akLB,  nullptr},
    {u"Label2",     &TForm1::Label2,       InPanel, 131,  13,  28,  27,  u"00",           27,         noTabStop, Left,  akLB,  nullptr},
    {u"Label4",     &TForm1::Label4,       InPanel, 167,  30,  12,  12,  u"秒",           windowFont, noTabStop, Left,  akLB,  nullptr},
    {u"SpinButton1",&TForm1::SpinButton1,  InPanel, 193,   9,  17,  35,  nullptr,         windowFont, 4,         Left,  akLB,  u"講演時間（分）",     &TForm1::SpinButton1UpClick, &TForm1::SpinButton1DownClick},
    {u"SpinButton2",&TForm1::SpinButton2,  InPanel, 218,   9,  17,  35,  nullptr,         windowFont, 5,         Left,  akLB,  u"講演時間（秒）",     &TForm1::SpinButton2UpClick, &TForm1::SpinButton2DownClick},
    {u"CheckBox1",  &TForm1::CheckBox1,    InPanel,   4,  59,  53,  19,  u"１ベル",       windowFont, 0,         Left,  akLB,  nullptr},
    {u"Label5",     &TForm1::Label5,       InPanel,  88,  54,  14,  27,  u"5",            27,         noTabStop, Right, akLB,  nullptr},
    {u"Label7",     &TForm1::Label7,       InPanel, 111,  72,  12,  12,  u"分",           windowFont, noTabStop, Left,  akLB,  nullptr},
    {u"Label6",     &TForm1::Label6,       InPanel, 132,  54,  28,  27,  u"00",           27,         noTabStop, Left,  akLB,  nullptr},
    {u"Label8",     &TForm1::Label8,       InPanel, 167,  72,  12,  12,  u"秒",           windowFont, noTabStop, Left,  akLB,  nullptr},
    {u"SpinButton3",&TForm1::SpinButton3,  InPanel, 193,  50,  17,  35,  nullptr,         windowFont, 6,         Left,  akLB,  u"１ベル（分）",       &TForm1::SpinButton3UpClick, &TForm1::SpinButton3DownClick},
    {u"SpinButton4",&TForm1::SpinButton4,  InPanel, 218,  50,  17,  35,  nullptr,         windowFont, 7,         Left,  akLB,  u"１ベル（秒）",       &TForm1::SpinButton4UpClick, &TForm1::SpinButton4DownClick},
    {u"CheckBox2",  &TForm1::CheckBox2,    InPanel,   4, 101,  52,  19,  u"２ベル",       windowFont, 1,         Left,  akLB,  nullptr},
    {u"Label11",    &TForm1::Label11,      InPanel,  88,  97,  14,  27,  u"7",            27,         noTabStop, Right, akLB,  nullptr},
    {u"Label13",    &TForm1::Label13,      InPanel, 111, 112,  12,  12,  u"分",           windowFont, noTabStop, Left,  akLB,  nullptr},
    {u"Label12",    &TForm1::Label12,      InPanel, 132,  97,  28,  27,  u"00",           27,         noTabStop, Left,  akLB,  nullptr},
    {u"Label14",    &TForm1::Label14,      InPanel, 167, 112,  12,  12,  u"秒",           windowFont, noTabStop, Left,  akLB,  nullptr},
    {u"SpinButton5",&TForm1::SpinButton5,  InPanel, 193,  91,  17,  35,  nullptr,         windowFont, 8,         Left,  akLB,  u"２ベル（分）",       &TForm1::SpinButton5UpClick, &TForm1::SpinButton5DownClick},
    {u"SpinButton6",&TForm1::SpinButton6,  InPanel, 218,  91,  17,  35,  nullptr,         windowFont, 9,         Left,  akLB,  u"２ベル（秒）",       &TForm1::SpinButton6UpClick, &TForm1::SpinButton6DownClick},
    {u"Button2",    &TForm1::Button2,      InPanel,   3, 132, 115,  27,  u"リセット",     windowFont, 2,         Left,  akLB,  nullptr,               &TForm1::Button2Click},
    {u"Button3",    &TForm1::Button3,      InPanel, 121, 132, 115,  27,  u"編集可能化",   windowFont, 3,         Left,  akLB,  nullptr,               &TForm1::Button3Click},
};
// clang-format on

constexpr int windowLeft = 202;
constexpr int windowTop = 339;
constexpr int clientWidth = 240;
constexpr int clientHeight = 315;
constexpr int windowFontHeight = 12;

// Accepts null, which the table uses for a control without a caption, and gives an empty string
// for it.
String text(const char16_t* literal)
{
    return literal ? String::fromUtf16(literal) : String();
}

// n seconds into a minutes label (no leading zeros, no upper limit) and a
// two-digit seconds label.
void showMinutesSeconds(TLabel* minutes, TLabel* seconds, std::int32_t n)
{
    // Expects n to be 0 or more. 605 gives 10 minutes and 5 seconds, shown as "10" and "05".
    minutes->setCaption(IntToStr(n / 60));
    String secondsText = IntToStr(n % 60);
    if (secondsText.length() == 1)
        secondsText = u"0"_s + secondsText;
    seconds->setCaption(secondsText);
}

// A settings step. A step down needs a whole step in the field, so it never
// goes below 0 and never clamps; a step up that would leave the 32-bit range
// is refused the same way.
void stepUp(std::int32_t& field, std::int32_t step)
{
    // Compares with the maximum less the step, since adding first could overflow. With a step of
    // 60 the last value that still moves is 2147483587.
    if (field <= std::numeric_limits<std::int32_t>::max() - step)
        field += step;
}

void stepDown(std::int32_t& field, std::int32_t step)
{
    // With a step of 60, a field of 59 stays 59, while 60 becomes 0.
    if (field >= step)
        field -= step;
}

// remainTime x 100 div limitTime, in 64 bits so that no talk length overflows.
int progressShare(std::int32_t remain, std::int32_t limit)
{
    // Rounds down: 599 of 600 seconds gives 99. The limit must not be 0; the tick calls this only
    // in state valid, which a talk of length zero does not enter.
    return int(std::int64_t(remain) * 100 / limit);
}

} // namespace

TForm1::TForm1()
{
    // Has to come first: the timer's handler and FormCreate use the controls, and FormCreate reads
    // its first values from their captions.
    buildFromDesign();
    Timer1 = new TTimer(this);
    Timer1->setObjectName(u"Timer1"_s);
    Timer1->OnTimer = [this] { dispatch(&TForm1::Timer1Timer); };
    // Connected without dispatch, so opening the about box does not emit changed.
    OnDblClick = [this] { FormDbClick(); };
    screenAwake = new TScreenAwake(this, u"ケルナ"_s, u"講演中"_s);
    FormCreate();
}

void TForm1::buildFromDesign()
{
    setObjectName(u"Form1"_s);
    setCaption(u"ケルナ"_s);
    setBorder(bsSingle, clientWidth, clientHeight);
    useProgramIcon();
    applyDesignFont(this, windowFontHeight);
    move(windowLeft, windowTop);

    for (const Design& row : design) {
        // The row for panel stands before all InPanel rows in the table, because the member is
        // read here while the loop is still filling the members in.
        QWidget* parent = row.parent == InPanel ? static_cast<QWidget*>(panel) : this;
        QWidget* widget = createControl(this, row.field, parent);
        widget->setObjectName(text(row.name));
        if (row.fontHeight != windowFont)
            applyDesignFont(widget, row.fontHeight);
        if (row.tabOrder != noTabStop)
            setTabOrderIndex(widget, row.tabOrder);
        if (row.accessibleName)
            widget->setAccessibleName(text(row.accessibleName));

        // Labels take their place and justification together through place() and are then
        // finished; the code below is for the other kinds.
        if (auto* label = qobject_cast<TLabel*>(widget)) {
            label->setCaption(text(row.caption));
            label->place(row.left, row.top, row.width, row.height, row.justify == Right);
            setAnchors(label, row.anchors);
            continue;
        }
        widget->setGeometry(row.left, row.top, row.width, row.height);
        setAnchors(widget, row.anchors);
        if (auto* button = qobject_cast<TButton*>(widget)) {
            button->setCaption(text(row.caption));
            // The handler is copied into the closure, so the click does not depend on the loop's
            // row.
            button->OnClick = [this, handler = row.first] { dispatch(handler); };
        } else if (auto* box = qobject_cast<TCheckBox*>(widget)) {
            box->setCaption(text(row.caption));
            // Both bells start switched on.
            box->setChecked(true);
            box->OnClick = [this] { emit changed(); }; // no handler; the mark alone changed
        } else if (auto* spin = qobject_cast<TSpinButton*>(widget)) {
            spin->OnUpClick = [this, handler = row.first] { dispatch(handler); };
            spin->OnDownClick = [this, handler = row.second] { dispatch(handler); };
        }
    }
    // Only the push buttons and the check boxes are tab stops, in design order.
    QWidget* tabChain[] = {Button1, Button4, CheckBox1, CheckBox2, Button2, Button3};
    for (QWidget* stop : tabChain)
        stop->setFocusPolicy(Qt::StrongFocus);
    // Links each stop to the one before it, hence the start at 1; the order of the array is the
    // order of the Tab key.
    for (std::size_t i = 1; i < std::size(tabChain); ++i)
        setTabOrder(tabChain[i - 1], tabChain[i]);
    Button1->setFocus(Qt::OtherFocusReason);
}

// The single way from a control's event to its handler. The signal comes after the handler has
// returned, so listeners read finished values; it is sent even when the handler changed nothing,
// as with a refused step.
void TForm1::dispatch(void (TForm1::*handler)())
{
    (this->*handler)();
    emit changed();
}

// ---------------------------------------------------------------------------
// Display routines and helpers

void TForm1::displayTimer(std::int32_t n)
{
    showMinutesSeconds(Label1, Label2, n);
}

// The large digits. They show the remaining time during the talk and the overtime after it, so the
// caller chooses which count to pass.
void TForm1::displayTimer1(std::int32_t n)
{
    showMinutesSeconds(Label17, Label18, n);
}

void TForm1::displayTimer1b(std::int32_t n)
{
    showMinutesSeconds(Label5, Label6, n);
}

void TForm1::displayTimer2b(std::int32_t n)
{
    showMinutesSeconds(Label11, Label12, n);
}

// Colours the large digits only; the caption in Label15 has to be coloured separately. The colour
// stays until the next call or a reset.
void TForm1::timerColor(TColor color)
{
    Label17->setFontColor(color);
    Label18->setFontColor(color);
}

// Only the exact text "True" switches the bell on; any other text switches it off. Off also
// disables the box, so the user cannot tick it again there: the way back is the bell's adjuster,
// through bell1Adjusted. The bell's time is left as it was.
void TForm1::bell1Check(const String& flag)
{
    const bool on = flag == u"True";
    CheckBox1->setChecked(on);
    CheckBox1->setEnabled(on);
    Label5->setVisible(on);
    Label6->setVisible(on);
}

// The same rule as bell1Check, for the second bell's box and digits.
void TForm1::bell2Check(const String& flag)
{
    const bool on = flag == u"True";
    CheckBox2->setChecked(on);
    CheckBox2->setEnabled(on);
    Label11->setVisible(on);
    Label12->setVisible(on);
}

// ---------------------------------------------------------------------------
// First values, from the design captions

void TForm1::FormCreate()
{
    // The captions in the design table are the defaults, so they must be plain numbers: "10" and
    // "00" give 600 seconds, and the bells get 300 and 420.
    talkTime = StrToInt(Label1->Caption()) * 60 + StrToInt(Label2->Caption());
    remainTime = talkTime;
    bell1Time = StrToInt(Label5->Caption()) * 60 + StrToInt(Label6->Caption());
    bell2Time = StrToInt(Label11->Caption()) * 60 + StrToInt(Label12->Caption());
    timerState = u"start"_s;
    displayTimer1(remainTime);
    // A reset copies limitTime into talkTime, and limitTime is still 0 until the first start, so
    // the button stays disabled until then.
    Button2->setEnabled(false);
    Button3->setVisible(false);
    SpinButton7->setVisible(false);
}

// ---------------------------------------------------------------------------
// Start, pause and tick

void TForm1::Button1Click()
{
    // The three states named here are those in which the clock stands still; what remains is valid
    // or over.
    if (timerState != u"start" && timerState != u"validStop" && timerState != u"overStop") {
        // Running: pause.
        timerState = timerState == u"valid" ? u"validStop"_s : u"overStop"_s;
        Label15->setCaption(timerState == u"validStop" ? u"講演残り時間 - 中断中"_s
                                                       : u"超過時間 - 中断中"_s);
        Button2->setVisible(true);
        // Offers editing during the pause; until it is pressed, the bells' adjusters stay locked.
        Button3->setVisible(true);
        Timer1->setEnabled(false);
        Button1->setCaption(u"再開"_s);
        keepScreenAwake();
        return;
    }

    // Start or resume.
    SpinButton1->setVisible(false);
    SpinButton2->setVisible(false);
    // A fresh start first takes on the matching paused state, so that it shares the rest of the
    // path with a resume. limitTime is set only here and just below, and keeps the full length
    // while remainTime runs down.
    if (timerState == u"start" && talkTime > 0) {
        timerState = u"validStop"_s;
        limitTime = talkTime;
    }
    // A talk of 0:00 has nothing to count down and begins in overtime.
    if (timerState == u"start" && talkTime == 0) {
        timerState = u"overStop"_s;
        limitTime = talkTime;
    }
    // validStop goes on as valid; the only other state possible here is overStop, which goes on as
    // over.
    timerState = timerState == u"validStop" ? u"valid"_s : u"over"_s;

    // The bells in order: a single bell is always bell 1, bell 1 the earlier one.
    if (CheckBox2->Checked() && !CheckBox1->Checked()) {
        // With bell 1 off and bell 2 on at 7:00, bell 1 takes over the 420 seconds and the tick,
        // and bell 2 is switched off and greyed.
        bell1Time = bell2Time;
        displayTimer1b(bell1Time);
        CheckBox1->setChecked(true);
        CheckBox2->setChecked(false);
        // Button3Click gives these digits their normal colour back and enables the unit labels
        // again.
        Label11->setFontColor(clBtnFace);
        Label12->setFontColor(clBtnFace);
        CheckBox2->setEnabled(false);
        Label13->setEnabled(false);
        Label14->setEnabled(false);
    }
    // Bell 1 at 7:00 and bell 2 at 5:00 become 300 and 420. Equal times are left alone, and so is
    // an earlier bell 2 that is switched off.
    if (bell2Time < bell1Time && CheckBox2->Checked()) {
        swapTemp = bell1Time;
        bell1Time = bell2Time;
        bell2Time = swapTemp;
        displayTimer1b(bell1Time);
        displayTimer2b(bell2Time);
        const bool bell1WasChecked = CheckBox1->Checked();
        CheckBox1->setChecked(CheckBox2->Checked());
        CheckBox2->setChecked(bell1WasChecked);
    }
    // A bell later than the talk's end could never match in the tick, as limitTime less its time
    // would be negative. A bell exactly at the end stays on. This runs on every resume too,
    // because the bells can be edited during a pause.
    if (bell2Time > limitTime)
        bell2Check(u"False"_s);
    if (bell1Time > limitTime)
        bell1Check(u"False"_s);

    // Bell times stay fixed while the clock runs; Button3Click unlocks them.
    SpinButton3->setEnabled(false);
    SpinButton4->setEnabled(false);
    SpinButton5->setEnabled(false);
    SpinButton6->setEnabled(false);
    SpinButton7->setVisible(false);
    if (timerState == u"valid") {
        Label15->setCaption(u"講演残り時間"_s);
    } else {
        Label15->setCaption(u"超過時間"_s);
        // Needed here for a talk of length zero, which never passes the tick's end-of-talk step
        // that otherwise sets the red.
        Label15->setFontColor(clRed);
        timerColor(clRed);
    }
    Timer1->setEnabled(true);
    Button2->setEnabled(true);
    Button3->setVisible(false);
    Button1->setCaption(u"停止"_s);
    keepScreenAwake();
}

// Takes one second off, then tests the bells against the new value, then shows it. In the start
// and paused states a tick changes nothing.
void TForm1::Timer1Timer()
{
    if (timerState == u"valid") {
        if (remainTime > 0) {
            remainTime = remainTime - 1;
            ProgressBar1->setPosition(progressShare(remainTime, limitTime));
            if (remainTime == 0) {
                // The end of the talk.
                Beep();
                // The state changes here, but the rest of this branch still runs: a bell set to
                // the full length rings on this tick, and 0:00 is shown. Overtime starts to count
                // with the next tick.
                timerState = u"over"_s;
                timerColor(clRed);
                Label15->setFontColor(clRed);
                overTime = 0;
                Label15->setCaption(u"超過時間"_s);
            }
        }
        // Bell times count from the start of the talk. With a limit of 600 and a bell at 300, it
        // rings when 300 seconds remain. Nothing records that it rang, so winding back from 299 to
        // 301 in a pause makes it ring again.
        if (limitTime - bell1Time == remainTime && CheckBox1->Checked()) {
            Beep();
            timerColor(clLime);
            // The red box marks a bell that has rung; a reset clears it.
            CheckBox1->setFontColor(clRed);
        }
        // Tested after bell 1, so when both fall on the same second the digits end up yellow.
        if (limitTime - bell2Time == remainTime && CheckBox2->Checked()) {
            Beep();
            timerColor(clYellow);
            CheckBox2->setFontColor(clRed);
        }
        displayTimer1(remainTime);
    } else if (timerState == u"over") {
        // Overtime stops counting where 32 bits end, some 68 years in.
        if (overTime < std::numeric_limits<std::int32_t>::max())
            overTime = overTime + 1;
        displayTimer1(overTime);
    }
}

// ---------------------------------------------------------------------------
// Settings adjusters

void TForm1::talkAdjusted()
{
    // The talk length can be stepped only before a start, as its spin buttons are hidden from then
    // until a reset. The remaining time can therefore simply follow it.
    remainTime = talkTime;
    displayTimer(talkTime);
    displayTimer1(remainTime);
}

// Touching a bell's adjuster switches that bell on, even when the step was refused.
void TForm1::bell1Adjusted()
{
    bell1Check(u"True"_s);
    displayTimer1b(bell1Time);
}

void TForm1::bell2Adjusted()
{
    // Also brings back a bell that Button1Click had switched off for lying beyond the talk's end.
    bell2Check(u"True"_s);
    displayTimer2b(bell2Time);
}

void TForm1::SpinButton1UpClick()
{
    stepUp(talkTime, 60);
    talkAdjusted();
}

void TForm1::SpinButton1DownClick()
{
    stepDown(talkTime, 60);
    talkAdjusted();
}

void TForm1::SpinButton2UpClick()
{
    // The length is a single count, so seconds carry into minutes: 10:59 is 659, and one step up
    // shows 11:00.
    stepUp(talkTime, 1);
    talkAdjusted();
}

void TForm1::SpinButton2DownClick()
{
    // Borrows from the minutes in the same way: 600 becomes 599, shown as 9:59.
    stepDown(talkTime, 1);
    talkAdjusted();
}

void TForm1::SpinButton3UpClick()
{
    // No comparison with the talk length is made while stepping; Button1Click does that at the
    // next start or resume.
    stepUp(bell1Time, 60);
    bell1Adjusted();
}

void TForm1::SpinButton3DownClick()
{
    stepDown(bell1Time, 60);
    bell1Adjusted();
}

void TForm1::SpinButton4UpClick()
{
    stepUp(bell1Time, 1);
    bell1Adjusted();
}

void TForm1::SpinButton4DownClick()
{
    stepDown(bell1Time, 1);
    bell1Adjusted();
}

void TForm1::SpinButton5UpClick()
{
    // Bell 2 may be stepped to before or after bell 1, since Button1Click sorts the two.
    stepUp(bell2Time, 60);
    bell2Adjusted();
}

void TForm1::SpinButton5DownClick()
{
    stepDown(bell2Time, 60);
    bell2Adjusted();
}

void TForm1::SpinButton6UpClick()
{
    stepUp(bell2Time, 1);
    bell2Adjusted();
}

void TForm1::SpinButton6DownClick()
{
    // At 0:00 the step is refused, but the bell is still switched on by the call that follows.
    stepDown(bell2Time, 1);
    bell2Adjusted();
}

// ---------------------------------------------------------------------------
// The paused-clock adjuster

void TForm1::SpinButton7UpClick()
{
    // Within the talk a step up gives back a second, but never more than limitTime. The digits
    // lose a bell's colour even when the limit stops the step. remainTime and overTime are never
    // both above 0, which is what lets these branches tell talk from overtime.
    if (remainTime > 0) {
        timerColor(clWindowText);
        if (remainTime < limitTime)
            remainTime = remainTime + 1;
        displayTimer1(remainTime);
    } else if (overTime > 0) {
        // Winds overtime back towards 0:00; the state stays overStop until a further step leads
        // into the talk.
        overTime = overTime - 1;
        displayTimer1(overTime);
    } else if (remainTime < limitTime) {
        // From 0:00 between overtime and talk time back into the talk.
        remainTime = 1;
        timerColor(clWindowText);
        // Makes the next resume count down again instead of going on with overtime.
        timerState = u"validStop"_s;
        Label15->setFontColor(clWindowText);
        Label15->setCaption(u"講演時間"_s);
        displayTimer1(remainTime);
    }
}

void TForm1::SpinButton7DownClick()
{
    // Steps down run 0:02, 0:01, 0:00 and then 0:01 of overtime. This branch covers those that
    // stay inside the talk.
    if (remainTime >= 2) {
        remainTime = remainTime - 1;
        displayTimer1(remainTime);
        return;
    }
    // Into paused overtime.
    timerColor(clRed);
    // Set even for the step that lands on 0:00, so a resume from there counts overtime. The
    // end-of-talk beep belongs to the tick and does not sound here.
    timerState = u"overStop"_s;
    Label15->setFontColor(clRed);
    Label15->setCaption(u"超過時間 - 中断中"_s);
    if (remainTime == 1) {
        overTime = 0;
        remainTime = 0;
        displayTimer1(remainTime);
    } else {
        if (overTime < std::numeric_limits<std::int32_t>::max())
            overTime = overTime + 1;
        displayTimer1(overTime);
    }
}

// ---------------------------------------------------------------------------
// Editing and reset

void TForm1::Button3Click()
{
    // Undoes the locking and greying done by Button1Click. It is called by the edit button during
    // a pause and by Button2Click as part of a reset.
    SpinButton3->setEnabled(true);
    SpinButton4->setEnabled(true);
    SpinButton5->setEnabled(true);
    SpinButton6->setEnabled(true);
    Button3->setVisible(false);
    talkTime = limitTime;
    Label11->setFontColor(clWindowText);
    Label12->setFontColor(clWindowText);
    Label13->setEnabled(true);
    Label14->setEnabled(true);
    SpinButton7->setVisible(true);
}

void TForm1::Button2Click()
{
    // A reset can come while the timer is still running; ticks that arrive in this state leave the
    // counts alone.
    timerState = u"start"_s;
    Label15->setFontColor(clWindowText);
    Label15->setCaption(u"講演時間"_s);
    CheckBox1->setFontColor(clWindowText);
    CheckBox2->setFontColor(clWindowText);
    Label17->setFontColor(clWindowText);
    Label18->setFontColor(clWindowText);
    // The next talk gets the length of the last one started.
    talkTime = limitTime;
    remainTime = limitTime;
    overTime = 0;
    Button3Click();
    // Must follow Button3Click, which has just made this adjuster visible; it is meant for a
    // paused clock only.
    SpinButton7->setVisible(false);
    Button1->setCaption(u"スタート"_s);
    SpinButton1->setVisible(true);
    SpinButton2->setVisible(true);
    displayTimer1(talkTime);
    keepScreenAwake();
}

// Held in both running states, so the tick's change from valid to over needs no call. The
// paused-clock adjuster needs none either, as it moves only between paused states.
void TForm1::keepScreenAwake()
{
    screenAwake->setHeld(timerState == u"valid" || timerState == u"over");
}

// ---------------------------------------------------------------------------
// The window's own

void TForm1::Button4Click()
{
    Close();
}

void TForm1::FormDbClick()
{
    // The about box must exist by now; start-up creates it after this form and before the message
    // loop runs.
    AboutBox->ShowModal();
}
