/*
 * Runs a web server that shows the clock's state to browsers, and keeps its window, addresses and
 * optional remote control in step with it. On the window's thread, each change of the clock is
 * copied, compared with the last copy and published to the server. News and commands from the
 * server's thread come back as queued calls, each carrying the generation it was made under, so
 * that those of a stopped server are dropped. Control runs on top of serving: startControl()
 * serves first, and stopServing() ends control as well. installBrowserView() ties all this to the
 * main window, its shortcut and its hooks.
 */
#include "browserview.h"

#include "Unit1.h"
#include "browserwindow.h"
#include "remote/hosts.h"
#include "remote/remote.h"
#include "server.h"

#include <QShortcut>
#include <QTimer>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace web {

namespace {

void sayOnStderr(const QString& why)
{
    const QByteArray line = (u"kelna: "_s + why + u'\n').toUtf8();
    std::fputs(line.constData(), stderr);
}

// Flushed at once, because standard output is usually block-buffered when it goes to a pipe or
// file, and a reader there would otherwise not see the address while the clock runs on.
void sayOnStdout(const QString& text)
{
    const QByteArray line = (text + u'\n').toUtf8();
    std::fputs(line.constData(), stdout);
    std::fflush(stdout);
}

// The language the speaker of the talk reads now (empty: ja).
QString speakerLanguage(const TForm1& form)
{
    const desktop::ClockHooks* hooks = desktop::ClockHooks::find(form);
    return hooks && hooks->language ? hooks->language() : QString();
}

desktop::Action actionOf(ControlAction action)
{
    switch (action) {
    case ControlAction::Toggle:
        return desktop::Action::Toggle;
    case ControlAction::Reset:
        return desktop::Action::Reset;
    case ControlAction::Next:
        return desktop::Action::Next;
    case ControlAction::Previous:
        return desktop::Action::Previous;
    // A message has no desktop action; obey() deals with it before it would come here.
    case ControlAction::Message:
        break;
    }
    return desktop::Action::None;
}

} // namespace

BrowserView::BrowserView(TForm1* form) : QObject(form), m_form(form)
{
    setObjectName(u"BrowserView"_s);
}

BrowserView::~BrowserView()
{
    // The server's thread ends before anything it might call back goes.
    m_server.reset();
}

std::optional<QString> BrowserView::start(std::optional<quint16> port)
{
    // Serving already on, say, 8730: a request for 9000 is refused, while 8730, 0 or no port just
    // brings the window back. m_window needs no check here, since a start that succeeded has made
    // it.
    if (m_server) {
        if (port && *port != 0 && *port != m_server->port())
            return u"the browser view is already served at %1; stop it first to serve on port %2"_s
                .arg(m_address)
                .arg(*port);
        m_window->showBeside(m_form);
        m_window->raise();
        return std::nullopt;
    }
    Failure why;
    m_status = desktop::ClockRemote(*m_form).status();
    m_controlState = controlState();
    m_server = Server::start(port.value_or(defaultPort), m_status, &why, m_limits, m_library);
    if (!m_server) {
        // Said where the one who asked looks, not only on the standard error.
        ownWindow().showProblem(u"ブラウザ表示を開始できません"_s, why.japanese);
        m_window->showBeside(m_form);
        return u"cannot serve the browser view: "_s + why.english;
    }
    // Before anyone has the address, so that the first page is in the speaker's words.
    m_language = speakerLanguage(*m_form);
    // The server has been started without a language, so one is published only when it differs
    // from the default, which the empty string stands for.
    if (!m_language.isEmpty())
        m_server->publish(m_status, m_controlState, m_language);
    // Told on the server's thread; counted here, unless that server is gone.
    const int generation = ++m_generation;
    // The generation is compared inside the queued call, so m_generation is only touched on this
    // object's thread. The first start makes it 1 and stopping makes it 2, so a count still queued
    // from the first server carries 1 and is ignored, also after the next start has made it 3.
    m_server->onViewersChanged([this, generation](int viewers) {
        QMetaObject::invokeMethod(
            this,
            [this, generation, viewers] {
                if (generation == m_generation)
                    viewersChanged(viewers);
            },
            Qt::QueuedConnection);
    });
    // Queued for a further reason: ended() destroys the server, which ends the very thread this
    // callback runs on.
    m_server->onEnded([this, generation](const Failure& failure) {
        QMetaObject::invokeMethod(
            this,
            [this, generation, failure] {
                if (generation == m_generation)
                    ended(failure);
            },
            Qt::QueuedConnection);
    });
    // Each of the chair's commands is obeyed on the window's thread, if its
    // session is still the one on; any other goes unanswered, which the page
    // is told as the plain refusal.
    m_server->onCommand([this, generation](const ControlCommand& command, quint64 session, ControlReply reply) {
        QMetaObject::invokeMethod(
            this,
            [this, generation, command, session, reply] {
                // The generation alone is not enough: control can be switched off and on again
                // under the same server, and a command queued for the earlier session must not act
                // in the new one.
                if (generation == m_generation && controlled() && session == m_controlSession)
                    reply(obey(command));
            },
            Qt::QueuedConnection);
    });
    m_following = connect(m_form, &TForm1::changed, this, &BrowserView::clockChanged);
    m_followingStatus =
        connect(&desktop::ClockHooks::of(*m_form), &desktop::ClockHooks::statusChanged, this, &BrowserView::clockChanged);

    QStringList hosts = desktop::machineHosts(m_server->dualStack());
    const QString tail = u":%1"_s.arg(m_server->port()) + QString::fromLatin1(m_server->pagePath());
    // takeFirst() also removes the host from the list, so the loop below sees only the rest. With
    // three hosts, the first goes into m_address and two into m_otherAddresses; with none, the
    // loopback address is used and the other list stays empty. m_host leaves out the page's path
    // because the control address has its own.
    m_host = u"http://"_s + (hosts.isEmpty() ? u"127.0.0.1"_s : hosts.takeFirst()) + u":%1"_s.arg(m_server->port());
    m_address = m_host + QString::fromLatin1(m_server->pagePath());
    m_otherAddresses.clear();
    for (const QString& host : hosts)
        m_otherAddresses << u"http://"_s + host + tail;
    m_viewers = 0;

    if (m_printingAddress)
        sayOnStdout(m_address);

    ownWindow().showAddress(m_address, m_otherAddresses);
    m_window->showViewers(0);
    m_window->showBeside(m_form);
    emit addressChanged(m_address);
    return std::nullopt;
}

void BrowserView::stop()
{
    // stopServing() comes first: when it returns false there may be no window yet to ask. Closing
    // the window here queues one more stop(), which finds no server and does nothing, so the two
    // do not chase each other.
    if (stopServing() && m_window->isVisible())
        m_window->close();
}

std::optional<QString> BrowserView::startControl(std::optional<quint16> port)
{
    if (const std::optional<QString> why = start(port))
        return why;
    if (controlled())
        return std::nullopt;
    const std::optional<ControlAddress> control = m_server->startControl();
    // Only control has failed here; the view goes on being served.
    if (!control) {
        m_window->showControlProblem(u"操作を許可できません（暗号のライブラリ libsodium を準備できません）"_s);
        return u"cannot switch the chair's control on: libsodium cannot be set up"_s;
    }
    m_controlSession = control->session;
    // What follows the # is a fragment, which browsers keep to themselves and do not send with the
    // request.
    m_controlAddress = m_host + QString::fromLatin1(control->path + '#' + control->fragment);
    // While control is off, clockChanged() stores an empty control state, so the real one is taken
    // and published now instead of at the next change of the clock.
    m_controlState = controlState();
    m_server->publish(m_status, m_controlState, m_language);
    m_window->showControl(m_controlAddress);
    m_window->showBeside(m_form);
    emit controlAddressChanged(m_controlAddress);
    return std::nullopt;
}

void BrowserView::stopControl()
{
    if (!controlled())
        return;
    m_server->stopControl();
    endControl();
    m_window->showControl(QString());
    // showBeside() also shows the window, so one that is hidden is left alone.
    if (m_window->isVisible())
        m_window->showBeside(m_form);
}

void BrowserView::endControl()
{
    if (!controlled())
        return;
    // controlled() tests this address, so clearing it is what turns control off for the rest of
    // the class, including commands already queued.
    m_controlAddress.clear();
    m_controlSession = 0;
    emit controlAddressChanged(QString());
}

void BrowserView::toggleControl()
{
    if (controlled())
        stopControl();
    else if (const std::optional<QString> why = startControl())
        sayOnStderr(*why);
}

bool BrowserView::stopServing()
{
    if (!m_server)
        return false;
    endControl(); // its controllers go with the server
    m_window->showControl(QString());
    // clockChanged() uses m_server without a check, so both connections must be gone before the
    // server is.
    disconnect(m_following);
    disconnect(m_followingStatus);
    m_server.reset();
    ++m_generation;
    m_address.clear();
    m_otherAddresses.clear();
    m_viewers = 0;
    emit addressChanged(QString());
    return true;
}

void BrowserView::ended(const Failure& why)
{
    sayOnStderr(u"the browser view stopped serving: "_s + why.english);
    stopServing();
    // This has to follow stopServing(), whose showControl() call puts the window back into its
    // serving form and would hide the problem.
    m_window->showProblem(u"ブラウザ表示の配信が止まりました"_s, why.japanese);
    m_window->showBeside(m_form);
}

BrowserWindow& BrowserView::ownWindow()
{
    if (!m_window) {
        m_window = std::make_unique<BrowserWindow>();
        connect(m_window.get(), &BrowserWindow::controlToggled, this, &BrowserView::toggleControl);
        // Stopped once out of the window's own handling of its closing, unless
        // serving has started afresh meanwhile.
        connect(m_window.get(), &BrowserWindow::closed, this, [this] {
            // The generation is captured when the window closes. If the user closed it, stop()
            // then ends serving and finds the window already hidden.
            QMetaObject::invokeMethod(
                this,
                [this, generation = m_generation] {
                    if (generation == m_generation)
                        stop();
                },
                Qt::QueuedConnection);
        });
    }
    return *m_window;
}

void BrowserView::setServerLimits(const Limits& limits, const Microhttpd* library)
{
    // A running server is not touched. The library is kept as a bare pointer until a later start
    // uses it, so the caller must keep it alive.
    m_limits = limits;
    m_library = library;
}

void BrowserView::toggle()
{
    if (serving())
        stop();
    else if (const std::optional<QString> why = start())
        sayOnStderr(*why);
}

void BrowserView::clockChanged()
{
    const desktop::ClockStatus now = desktop::ClockRemote(*m_form).status();
    // What the window offers matters only while a chair may be following.
    const ControlState offered = controlled() ? controlState() : ControlState();
    const QString language = speakerLanguage(*m_form);
    // The signals may come without a visible difference; publishing is skipped unless the status,
    // the offered actions or the language changed.
    if (now == m_status && offered == m_controlState && language == m_language)
        return;
    m_status = now;
    m_controlState = offered;
    m_language = language;
    m_server->publish(now, offered, language);
}

ControlState BrowserView::controlState() const
{
    // Built from the live form on each call. An action not offered leaves its field unset, and the
    // toggle carries the button's own caption, so the page can show the same words. Without a
    // programme the talk keeps its default, which obey() then compares as well.
    const desktop::ClockRemote remote(*m_form);
    ControlState state;
    if (remote.offers(desktop::Action::Toggle))
        state.toggle = m_form->Button1->text();
    state.reset = remote.offers(desktop::Action::Reset);
    state.next = remote.offers(desktop::Action::Next);
    state.previous = remote.offers(desktop::Action::Previous);
    const desktop::ClockHooks* hooks = desktop::ClockHooks::find(*m_form);
    if (hooks && hooks->programmePlace)
        state.talk = hooks->programmePlace().talk;
    return state;
}

std::optional<QString> BrowserView::obey(const ControlCommand& command)
{
    // What the chair saw when they pressed: a press that was meant for
    // another state of the clock (a second tap, a retry) does nothing.
    if (command.seenState != m_form->timerState || command.seenTalk != controlState().talk)
        return u"時計の状態が変わっていたため、何もしませんでした"_s;
    if (command.action == ControlAction::Message) {
        // The text was checked as it was opened; a refusal here is the door's own.
        if (desktop::ClockRemote(*m_form).setMessage(command.text))
            return u"メッセージを表示できませんでした"_s;
        return std::nullopt;
    }
    // act() gives a refusal or nothing, so a value here means the action was not done, and its
    // Japanese text becomes the reply.
    if (const std::optional<desktop::Refusal> refused = desktop::ClockRemote(*m_form).act(actionOf(command.action)))
        return refused->japanese;
    return std::nullopt;
}

void BrowserView::viewersChanged(int viewers)
{
    if (!m_server)
        return;
    m_viewers = viewers;
    m_window->showViewers(viewers);
}

BrowserView* installBrowserView(TForm1* form, bool serveAtStart, std::optional<quint16> port, bool controlAtStart,
                                bool quiet)
{
    auto* view = new BrowserView(form);
    view->setPrintingAddress(!quiet);
    auto* key = new QShortcut(QKeySequence(browserViewKey), form);
    key->setContext(Qt::WindowShortcut);
    QObject::connect(key, &QShortcut::activated, view, &BrowserView::toggle);
    desktop::ClockHooks& hooks = desktop::ClockHooks::of(*form);
    hooks.serveWeb = [view](std::optional<quint16> port) { return view->start(port); };
    // No port is passed, so switching control on while not serving uses the default one.
    hooks.controlWeb = [view](bool on) -> std::optional<QString> {
        if (on)
            return view->startControl();
        view->stopControl();
        return std::nullopt;
    };
    // The empty address sent on stopping passes through here too, which clears what the hooks
    // hold.
    QObject::connect(view, &BrowserView::addressChanged, &hooks, &desktop::ClockHooks::setWebAddress);
    QObject::connect(view, &BrowserView::controlAddressChanged, &hooks, &desktop::ClockHooks::setControlAddress);
    // A zero timer runs once the event loop does, after the caller has finished setting up. With
    // the view as its context, it is dropped if the view is destroyed first. startControl() serves
    // by itself, so only one of the two calls is made.
    if (serveAtStart || controlAtStart)
        QTimer::singleShot(0, view, [view, port, controlAtStart, quiet] {
            if (const std::optional<QString> why = controlAtStart ? view->startControl(port) : view->start(port))
                sayOnStderr(*why);
            else if (controlAtStart && !quiet)
                // Asked for on this command line: printed where the one who asked looks, and only then.
                sayOnStdout(view->controlAddress());
        });
    return view;
}

} // namespace web
