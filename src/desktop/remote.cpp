/*
 * Works the main window for callers outside it and reads its state back as a ClockStatus. A word
 * becomes an Action through actionNamed, and activate turns that into a button press, a programme
 * step or a raised window; setUp writes new rows through setRows and may start the talk. Refusals
 * come back as text to show the caller, and nullopt means the thing was done. In the other
 * direction status takes a snapshot of the form's fields and labels, which line and json format
 * without touching the window again.
 */
#include "remote.h"

#include "Unit1.h"
#include "programme/programme.h"
#include "programme/session.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWindow>

using namespace Qt::StringLiterals;

namespace desktop {

namespace {

// Where a person's click would land: on a control that is shown and enabled.
bool clickable(const QWidget* control)
{
    // isVisibleTo leaves out whether the window itself is shown, so a button in a hidden window
    // still counts as clickable; isVisible would refuse it.
    return control->isEnabled() && control->isVisibleTo(control->window());
}

// Unticks a bell as a click on its box would; a box that cannot be clicked is
// already unticked.
void untick(TCheckBox* box)
{
    if (box->isEnabled() && box->Checked())
        box->setChecked(false);
}

} // namespace

namespace {

QString bellText(bool on, std::int32_t at)
{
    return on ? formatTime(at) : u"off"_s;
}

// The colour of the large digits by the name panels style them with.
QString colourName(TColor color)
{
    if (color == clLime)
        return u"green"_s;
    if (color == clYellow)
        return u"yellow"_s;
    if (color == clRed)
        return u"red"_s;
    // Any colour without a branch above is reported as white.
    return u"white"_s;
}

} // namespace

QString ClockStatus::line() const
{
    // One arg call with all the texts fills the places in a single pass, so a % inside a value is
    // not taken for another place.
    QString line = u"state=%1 display=%2 talk=%3 bell1=%4 bell2=%5"_s.arg(
        state, display, formatTime(talk), bellText(bell1On, bell1), bellText(bell2On, bell2));
    // In double quotes, with \" and \\ escaped; the texts are on one line already.
    const auto quoted = [](QString text) {
        // Backslashes are doubled before quotes are escaped: a"b becomes "a\"b". The other way
        // round, the backslash just put before the quote would be doubled too.
        return u'"' + text.replace(u'\\', u"\\\\"_s).replace(u'"', u"\\\""_s) + u'"';
    };
    for (const auto& [key, text] : {std::pair{u"title"_s, &title}, {u"next"_s, &next}, {u"record"_s, &record}})
        if (!text->isEmpty())
            line += u' ' + key + u'=' + quoted(*text);
    return line;
}

QByteArray ClockStatus::json() const
{
    // The tooltip is Japanese text for a person, so a bell that is off reads なし here, while the
    // bell1 and bell2 keys keep "off".
    const auto bell = [](bool on, std::int32_t at) { return on ? formatTime(at) : u"なし"_s; };
    const QString tooltip = u"%1 %2（講演時間 %3、１ベル %4、２ベル %5）"_s.arg(
        heading, display, formatTime(talk), bell(bell1On, bell1), bell(bell2On, bell2));
    QJsonObject object{
        {u"state"_s, state},
        {u"display"_s, display},
        {u"talk"_s, formatTime(talk)},
        {u"bell1"_s, bellText(bell1On, bell1)},
        {u"bell2"_s, bellText(bell2On, bell2)},
        {u"heading"_s, heading},
        {u"colour"_s, colour},
        {u"progress"_s, progress},
        // As a panel's custom module reads a status command's JSON.
        {u"text"_s, display},
        {u"class"_s, colour},
        {u"percentage"_s, progress},
        {u"tooltip"_s, tooltip},
        {u"alt"_s, state},
    };
    for (const auto& [key, text] : {std::pair{u"title"_s, &title}, {u"next"_s, &next}, {u"record"_s, &record}})
        if (!text->isEmpty())
            object.insert(key, *text);
    // insert replaces the tooltip already in the object, putting the title on a line above it.
    if (!title.isEmpty())
        object.insert(u"tooltip"_s, title + u'\n' + tooltip);
    // Compact output stays on one line, as the tooltip's line break is written as an escape.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

bool operator==(const ClockStatus& a, const ClockStatus& b)
{
    return a.state == b.state && a.display == b.display && a.talk == b.talk
           && a.bell1On == b.bell1On && a.bell2On == b.bell2On && a.bell1 == b.bell1
           && a.bell2 == b.bell2 && a.heading == b.heading && a.colour == b.colour
           && a.progress == b.progress && a.title == b.title && a.next == b.next
           && a.record == b.record;
}

// The match is exact, case included. ActivateAction deals with stage, web, web-control and message
// before it asks here.
std::optional<Action> actionNamed(const QString& name)
{
    if (name == u"toggle")
        return Action::Toggle;
    if (name == u"reset")
        return Action::Reset;
    if (name == u"show")
        return Action::Show;
    if (name == u"next")
        return Action::Next;
    if (name == u"previous")
        return Action::Previous;
    return std::nullopt;
}

// Touches only the rows present in options and checks nothing itself; setUp makes sure first that
// no talk is under way.
void ClockRemote::setRows(TForm1& form, const Options& options)
{
    // What a step of each adjuster does, with the field set at once.
    if (options.talk) {
        form.talkTime = *options.talk;
        // The remaining time is a field of its own, so it is set along with the length: a talk of
        // 1200 leaves 1200 to run.
        form.remainTime = form.talkTime;
        form.displayTimer(form.talkTime);
        form.displayTimer1(form.remainTime);
    }
    if (options.bell1) {
        if (options.bell1->on) {
            form.bell1Time = options.bell1->seconds;
            form.bell1Check(u"True"_s);
            form.displayTimer1b(form.bell1Time);
        } else {
            untick(form.CheckBox1);
        }
    }
    if (options.bell2) {
        if (options.bell2->on) {
            form.bell2Time = options.bell2->seconds;
            form.bell2Check(u"True"_s);
            form.displayTimer2b(form.bell2Time);
        } else {
            untick(form.CheckBox2);
        }
    }
}

// A modal dialog keeps a person's clicks from the window but does not hold back click() called
// from code, so this check takes its place.
std::optional<QString> ClockRemote::blockedByDialog() const
{
    if (QApplication::activeModalWidget())
        return u"the about box is open; close it first"_s;
    return std::nullopt;
}

// Both refusals come before setRows, so a refused call leaves every row as it was.
std::optional<QString> ClockRemote::setUp(const Options& options)
{
    if (const auto blocked = blockedByDialog())
        return blocked;
    if (m_form.timerState != u"start")
        return u"a talk is under way; its settings are left as they are"_s;
    setRows(m_form, options);
    if (options.start)
        m_form.Button1->click();
    else
        emit m_form.changed(); // the rows were stepped, as far as anyone beside it can tell
    return std::nullopt;
}

// Show is carried out even under a dialog and never refused, which lets the bus's Activate ignore
// the result.
std::optional<QString> ClockRemote::activate(Action action)
{
    switch (action) {
    case Action::Show:
        raise();
        return std::nullopt;
    case Action::Toggle:
    case Action::Reset: {
        if (const auto blocked = blockedByDialog())
            return blocked;
        TButton* button = action == Action::Toggle ? m_form.Button1 : m_form.Button2;
        // click() on a disabled button silently does nothing; checking first gives the caller a
        // reason, with the button's present caption in it.
        if (!clickable(button))
            return u"%1 cannot be pressed now"_s.arg(button->text());
        button->click();
        return std::nullopt;
    }
    case Action::Next:
    case Action::Previous: {
        if (const auto blocked = blockedByDialog())
            return blocked;
        programme::Programme* programme = programme::programmeOf(m_form);
        if (!programme)
            return u"the clock has no programme"_s;
        return programme->step(action == Action::Next ? 1 : -1);
    }
    case Action::None:
    case Action::Status:
        break;
    }
    return u"no such action"_s;
}

void ClockRemote::raise()
{
    // Clears the minimized bit alone, so a maximized window comes back maximized.
    m_form.setWindowState(m_form.windowState() & ~Qt::WindowMinimized);
    m_form.show();
    m_form.raise();
    m_form.activateWindow();
}

// Reads widgets, so it belongs on the window's thread. The display is joined from two captions as
// they stand: "19" and "59" give "19:59".
ClockStatus ClockRemote::status() const
{
    ClockStatus status;
    status.state = m_form.timerState;
    status.display = m_form.Label17->Caption() + u':' + m_form.Label18->Caption();
    status.talk = m_form.talkTime;
    status.bell1On = m_form.CheckBox1->Checked();
    status.bell2On = m_form.CheckBox2->Checked();
    status.bell1 = m_form.bell1Time;
    status.bell2 = m_form.bell2Time;
    status.heading = m_form.Label15->Caption();
    status.colour = colourName(m_form.Label17->fontColor());
    status.progress = m_form.ProgressBar1->Position();
    programme::Notes notes = programme::notesOf(m_form);
    status.title = std::move(notes.title);
    status.next = std::move(notes.next);
    status.record = std::move(notes.record);
    return status;
}

} // namespace desktop
