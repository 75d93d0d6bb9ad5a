#pragma once
// The browser view: the clock's remaining time served to any browser on the
// hall's network that is given its address, for a phone or tablet on the
// lectern. Off until asked for (kelna --web, the bus action web, F6): then
// one port and a fresh key; stopped, the port and every viewer are closed.
//
// It reads the clock only as everything beside the window does: after each
// change (TForm1::changed()) it takes a copy of the state, with the
// language the talk's speaker reads, and hands it to the server's thread,
// which serves the page in that language. Nothing a viewer's browser sends
// reaches the clock.
//
// The chair's control, also off until asked for (kelna --web-control, the
// bus action web-control, the window's button), serves a second address
// with a key of its own beside the view. Its commands come from the server's
// thread, are queued to the window's, and there act as the bus action of the
// same name would, and only on the clock the chair saw.
#include "remote/busformat.h"
#include "server.h"

#include <QMetaObject>
#include <QObject>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include <sys/socket.h>

class TForm1;

namespace web {

class BrowserWindow;

// The port when none is given.
inline constexpr quint16 defaultPort = 8730;
// The key on the main window that starts and stops serving.
inline constexpr int browserViewKey = Qt::Key_F6;

class BrowserView : public QObject {
    Q_OBJECT
public:
    explicit BrowserView(TForm1* form);
    ~BrowserView() override;

    // Serves on the port (0: one the system chooses; none: the default) and
    // shows the window with the address; nullopt when it serves, else why
    // not, which the window then says in Japanese. Already serving, it goes
    // on as it is unless another port is asked.
    std::optional<QString> start(std::optional<quint16> port = std::nullopt);
    void stop();
    void toggle();
    bool serving() const { return m_server != nullptr; }

    // Switches the chair's control on with a fresh key, serving first if it
    // is not (on port, as start); nullopt when it is on, else why not, which
    // the window then says. Already on, it goes on as it is.
    std::optional<QString> startControl(std::optional<quint16> port = std::nullopt);
    // Switches it off: every controller let go. Stopping serving does too.
    void stopControl();
    void toggleControl();
    bool controlled() const { return !m_controlAddress.isEmpty(); }
    // "http://192.168.1.5:8730/ID/#KEY" on the view's host; empty while off.
    QString controlAddress() const { return m_controlAddress; }

    // "http://192.168.1.5:8730/KEY/" on the machine's first network address
    // (or the loopback address without one); empty while not serving.
    QString address() const { return m_address; }
    // The same page on the machine's other addresses.
    QStringList otherAddresses() const { return m_otherAddresses; }
    int viewers() const { return m_viewers; }
    BrowserWindow* window() const { return m_window.get(); }

    // What the servers it starts from now on are held to, and the library
    // they use (none: the system's); tests and benchmarks change them.
    void setServerLimits(const Limits& limits, const Microhttpd* library = nullptr);
    // Whether the view's address is printed on the standard output each
    // time serving starts; it is unless the clock was started --quiet.
    void setPrintingAddress(bool printing) { m_printingAddress = printing; }

signals:
    void addressChanged(const QString& address);
    void controlAddressChanged(const QString& address);

private:
    void clockChanged();
    // What the chair's page shows beside the clock's state, as the main window offers it now.
    ControlState controlState() const;
    // A command of the chair's, on the window's thread: nothing when done,
    // else why not, in Japanese.
    std::optional<QString> obey(const ControlCommand& command);
    void viewersChanged(int viewers);
    // The server has ended by itself, on an error.
    void ended(const Failure& why);
    // Lets the server go; whether there was one.
    bool stopServing();
    // Forgets the control's session, which the server has let go or is letting go.
    void endControl();
    BrowserWindow& ownWindow(); // made on first use

    TForm1* m_form;
    std::unique_ptr<Server> m_server;
    std::unique_ptr<BrowserWindow> m_window;
    QMetaObject::Connection m_following;
    QMetaObject::Connection m_followingStatus; // what changes while the window does not
    desktop::ClockStatus m_status;
    ControlState m_controlState;
    QString m_language; // the speaker's, of the talk now
    QString m_address;
    QString m_host; // of the address, for the control's
    QString m_controlAddress;
    quint64 m_controlSession = 0; // the server's number of the session on now
    QStringList m_otherAddresses;
    int m_viewers = 0;
    int m_generation = 0; // of the server, so that a stopped one's news is not taken
    Limits m_limits;
    const Microhttpd* m_library = nullptr;
    bool m_printingAddress = true;
};

// Gives the main window its browser view and the key that starts it, and
// offers it and its address in the window's ClockHooks (for the bus); starts
// serving once the window is up when serveAtStart holds, on port (or the
// default port). Where serving cannot start then, one line on stderr says
// why and the clock runs on.
// With controlAtStart, the chair's control is switched on then too, and its
// address is printed on the standard output after the view's; quiet, no
// address is printed, then or later.
BrowserView* installBrowserView(TForm1* form, bool serveAtStart = false,
                                std::optional<quint16> port = std::nullopt, bool controlAtStart = false,
                                bool quiet = false);

} // namespace web
