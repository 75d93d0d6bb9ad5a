#pragma once
// One clock per user session. The first kelna takes the program's name on
// the session bus and answers org.freedesktop.Application there, with its
// own interface for setting up rows and reading the clock; a later kelna
// hands its command line to it and ends. Without a bus, or when the name is
// held by something that does not answer as ケルナ, the program runs on its
// own, as it would without any of this.
#include "commandline.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

class TForm1;

namespace desktop {

class BusService;

// The start-up beside the window, in three steps that main() takes in order.
class Launch {
public:
    Launch(int argc, char** argv);
    ~Launch();
    Launch(const Launch&) = delete;
    Launch& operator=(const Launch&) = delete;

    // Before the application is made: --help, --version and mistakes end here.
    std::optional<int> finishedBeforeDisplay() const;
    // With the application made: when a running clock takes the command
    // line, this program ends here with the exit code given.
    void endIfHandedOver();
    // With the window made: its rows, its service on the bus, its start.
    void serve(TForm1& form);

    const Options& options() const { return m_commandLine.options; }

private:
    std::optional<int> handOver();
    std::optional<int> forward();

    CommandLine m_commandLine;
    QByteArray m_activationToken; // Wayland's, handed to the running clock
    QByteArray m_startupId;       // X11's
    std::unique_ptr<BusService> m_service;
};

} // namespace desktop
