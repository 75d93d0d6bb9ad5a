/*
 * Carries requests from beside the window to the clock's form and reads the form back as a status.
 * Settings, button presses and programme steps are refused while a modal dialog is open; raising
 * the window and setting a message are not. What is accepted goes through the form's own fields,
 * display routines and buttons. ClockHooks, a child object of the form, holds the callbacks of the
 * other parts and the speaker's message. A callback may be empty, so each is tested before it is
 * called here.
 */
#include "remote.h"

#include "Unit1.h"

#include <QApplication>
#include <QPointer>
#include <QWindow>

using namespace Qt::StringLiterals;

namespace desktop {

namespace {

// Where a person's click would land: on a control that is shown and enabled.
bool clickable(const QWidget* control)
{
    // isVisibleTo leaves out whether the window itself is showing, so a button still counts as
    // clickable while its window is hidden or minimised.
    return control->isEnabled() && control->isVisibleTo(control->window());
}

// Unticks a bell as a click on its box would; a box that cannot be clicked is
// already unticked.
void untick(TCheckBox* box)
{
    if (box->isEnabled() && box->Checked())
        box->setChecked(false);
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
    // Any colour but the three above is reported as white, which is also the status's default.
    return u"white"_s;
}

} // namespace

// Rows without a value are left as they are. Neither the clock's state nor an open dialog is
// checked here, and changed() is not emitted directly; setUp sees to these, and any other caller
// has to do so itself.
void ClockRemote::setRows(TForm1& form, const Options& options)
{
    // What a step of each adjuster does, with the field set at once.
    if (options.talk) {
        form.talkTime = *options.talk;
        // The time left is set along with the length, so that the talk begins with all of it
        // remaining.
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

std::optional<QString> ClockRemote::blockedByDialog() const
{
    // A modal dialog keeps input from the main window, so a person could not click there either.
    if (QApplication::activeModalWidget())
        return u"the about box is open; close it first"_s;
    return std::nullopt;
}

std::optional<QString> ClockRemote::setUp(const Options& options)
{
    if (const auto blocked = blockedByDialog())
        return blocked;
    if (m_form.timerState != u"start")
        return u"a talk is under way; its settings are left as they are"_s;
    // The rows go in before the click below, so that a start in the same request runs with them.
    setRows(m_form, options);
    if (options.start)
        m_form.Button1->click();
    else
        emit m_form.changed(); // the rows were stepped, as far as anyone beside it can tell
    return std::nullopt;
}

std::optional<QString> ClockRemote::activate(Action action)
{
    if (const std::optional<Refusal> refused = act(action))
        return refused->english;
    return std::nullopt;
}

std::optional<Refusal> ClockRemote::act(Action action)
{
    const auto blocked = [this]() -> std::optional<Refusal> {
        if (const auto why = blockedByDialog())
            return Refusal{*why, u"「ケルナについて」が開いています。先に閉じてください"_s};
        return std::nullopt;
    };
    switch (action) {
    case Action::Show:
        // Not held back by a dialog, since it touches neither the settings nor the talk.
        raise();
        return std::nullopt;
    case Action::Toggle:
    case Action::Reset: {
        if (const auto refused = blocked())
            return refused;
        TButton* button = action == Action::Toggle ? m_form.Button1 : m_form.Button2;
        // Qt's click() tests only whether a button is enabled and would press a hidden one, so
        // visibility has to be checked first.
        if (!clickable(button))
            return Refusal{u"%1 cannot be pressed now"_s.arg(button->text()),
                           u"今は「%1」を押せません"_s.arg(button->text())};
        button->click();
        return std::nullopt;
    }
    case Action::Next:
    case Action::Previous: {
        if (const auto refused = blocked())
            return refused;
        const ClockHooks* hooks = ClockHooks::find(m_form);
        if (!hooks || !hooks->stepProgramme)
            return Refusal{u"the clock has no programme"_s, u"講演の一覧がありません"_s};
        // Whether there is a talk that way is for the hook to say; its refusal is passed on
        // unchanged.
        return hooks->stepProgramme(action == Action::Next ? 1 : -1);
    }
    case Action::None:
    case Action::Status:
    case Action::Message: // a text comes with it: setMessage
        break;
    }
    return Refusal{u"no such action"_s, u"その操作はありません"_s};
}

// An open dialog is not considered here, so act can still refuse an action that this offers.
bool ClockRemote::offers(Action action) const
{
    switch (action) {
    case Action::Toggle:
        return clickable(m_form.Button1);
    case Action::Reset:
        return clickable(m_form.Button2);
    case Action::Next:
    case Action::Previous: {
        const ClockHooks* hooks = ClockHooks::find(m_form);
        if (m_form.timerState != u"start" || !hooks || !hooks->programmePlace)
            return false;
        const ClockHooks::ProgrammePlace place = hooks->programmePlace();
        // With 3 talks the place runs from 0 to 3, where 3 means the programme is over: next is
        // offered at 0 to 2, previous at 1 to 3.
        return action == Action::Next ? place.talk < place.talks : place.talk > 0;
    }
    default:
        return false;
    }
}

std::optional<QString> ClockRemote::setMessage(const QString& text)
{
    QString why;
    std::optional<QString> message = speakerMessage(text, &why);
    if (!message)
        return why;
    ClockHooks& hooks = ClockHooks::of(m_form);
    // The cleaned text is compared, so a tab sent where the message already has a space counts as
    // no change and nothing is emitted.
    if (*message == hooks.m_message)
        return std::nullopt;
    hooks.m_message = std::move(*message);
    emit m_form.changed();
    return std::nullopt;
}

void ClockRemote::raise()
{
    // Only the minimised flag is cleared, so a maximised window comes back maximised.
    m_form.setWindowState(m_form.windowState() & ~Qt::WindowMinimized);
    m_form.show();
    m_form.raise();
    m_form.activateWindow();
}

ClockStatus ClockRemote::status() const
{
    ClockStatus status;
    status.state = m_form.timerState;
    // Taken from the labels, not worked out from the time left, so the status gives the same
    // digits as the window.
    status.display = m_form.Label17->Caption() + u':' + m_form.Label18->Caption();
    status.talk = m_form.talkTime;
    status.bell1On = m_form.CheckBox1->Checked();
    status.bell2On = m_form.CheckBox2->Checked();
    status.bell1 = m_form.bell1Time;
    status.bell2 = m_form.bell2Time;
    status.heading = m_form.Label15->Caption();
    status.colour = colourName(m_form.Label17->fontColor());
    status.progress = m_form.ProgressBar1->Position();
    SessionNotes notes = sessionNotes(m_form);
    status.title = std::move(notes.title);
    status.next = std::move(notes.next);
    status.record = std::move(notes.record);
    status.conference = std::move(notes.conference);
    // Reading a status does not create the hooks; without them the message stays empty and behind
    // stays unset.
    if (const ClockHooks* hooks = ClockHooks::find(m_form)) {
        status.message = hooks->message();
        if (hooks->behind)
            status.behind = hooks->behind();
    }
    return status;
}

// One notes object goes through the hooks in turn, so a later one can read what an earlier one
// wrote. Fields that no hook fills stay empty.
SessionNotes sessionNotes(const TForm1& form)
{
    SessionNotes notes;
    if (const ClockHooks* hooks = ClockHooks::find(form)) {
        // First, for the notes in the speaker's words.
        if (hooks->language)
            notes.language = hooks->language();
        if (hooks->titles)
            hooks->titles(notes);
        if (hooks->recordProblem)
            hooks->recordProblem(notes);
        if (hooks->conferenceProblem)
            hooks->conferenceProblem(notes);
    }
    return notes;
}

ClockHooks::ClockHooks(TForm1& form) : QObject(&form)
{
    // A reset ends the talk under way, and its message with it: cleared
    // before the reset's handler runs, so that the one change after it
    // carries both. A reset of a clock at its start ends no talk.
    TNotifyEvent reset = std::move(form.Button2->OnClick);
    // This wraps the handler the button has now, so that handler must be assigned before the hooks
    // are made: one assigned later would replace the wrapper, and a reset would no longer clear
    // the message. Should the hooks be destroyed before the button, the pointer is null and only
    // the original handler runs.
    form.Button2->OnClick = [self = QPointer<ClockHooks>(this), &form, reset] {
        if (self && form.timerState != u"start")
            self->m_message.clear();
        reset();
    };
}

ClockHooks& ClockHooks::of(TForm1& form)
{
    auto* hooks = form.findChild<ClockHooks*>(QString(), Qt::FindDirectChildrenOnly);
    // The new object is owned by the form as its QObject parent, so it is not deleted here, and
    // the next call finds it as a child.
    return hooks ? *hooks : *new ClockHooks(form);
}

const ClockHooks* ClockHooks::find(const TForm1& form)
{
    return form.findChild<ClockHooks*>(QString(), Qt::FindDirectChildrenOnly);
}

void ClockHooks::setWebAddress(const QString& address)
{
    if (address == m_webAddress)
        return;
    // Stored before the signal goes out, so that a slot reading webAddress() already gets the new
    // value.
    m_webAddress = address;
    emit webAddressChanged(address);
}

void ClockHooks::setControlAddress(const QString& address)
{
    // Setting the same address again emits nothing, so listeners hear of real changes only.
    if (address == m_controlAddress)
        return;
    m_controlAddress = address;
    emit controlAddressChanged(address);
}

} // namespace desktop
