#pragma once
// One clock per user session. The first kelna takes the program's name on
// the session bus and answers org.freedesktop.Application there, with its
// own interface for setting up rows and reading the clock; a later kelna
// hands its command line to it and ends. Without a bus, or when the name is
// held by something that does not answer as ケルナ, the program runs on its
// own, as it would without any of this.
//
// A later kelna needs only the bus: it looks for the running clock before
// any display is opened, so that scripts, panels and key daemons without a
// display reach it too. A kelna that holds the name but is still starting is
// waited for; anything else that holds it gets a second.
#include "commandline.h"
#include "programme/programmefile.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

class QDBusConnection;
class TForm1;

namespace desktop {

class BusService;

// The start-up beside the window, in four steps that main() takes in order.
class Launch {
public:
    Launch(int& argc, char** argv);
    ~Launch();
    Launch(const Launch&) = delete;
    Launch& operator=(const Launch&) = delete;

    // Before anything: --help, --version, mistakes and a programme that
    // cannot be read end here.
    std::optional<int> finishedBeforeDisplay() const;
    // Still before any display: when a running clock takes the command line,
    // or there is none to answer --status or --reset, this program ends here.
    void endIfRunningClockTakesOver();
    // With the application made: the name is taken for this clock, unless a
    // clock that started meanwhile has it; then this program hands over and ends.
    void endIfHandedOver();
    // With the window made: its rows, its service on the bus, its start.
    void serve(TForm1& form);

    const Options& options() const { return m_commandLine.options; }

private:
    // The exit code once the owner of the name took the command line;
    // nullopt when there is none, or it does not answer as ケルナ.
    std::optional<int> handOver(QDBusConnection& bus);
    std::optional<int> forward(QDBusConnection& bus, const QString& owner, int timeoutMs,
                               bool* ownerGone);
    std::optional<int> follow(QDBusConnection& bus, const QString& owner, int timeoutMs);
    bool needsRunningClock() const;

    int& m_argc;
    char** m_argv;
    CommandLine m_commandLine;
    std::optional<programme::Talks> m_talks; // read before anything else is done
    QByteArray m_activationToken; // Wayland's, handed to the running clock
    QByteArray m_startupId;       // X11's
    QString m_silentOwner;        // a holder of the name that was given its second already
    std::unique_ptr<BusService> m_service;
};

} // namespace desktop
