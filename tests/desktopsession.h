#pragma once
// A desktop session of the test's own for the programs a test starts: a
// runtime folder and a home, a private session bus and, where asked for, a
// private X server, and whatever else it is asked to start (a Wayland
// compositor, a window manager, a sound server). Nothing comes from the machine's own session, so a test
// passes the same on a developer's desktop and on a bare CI machine, never
// autolaunches a bus and never reaches the developer's one. Everything it
// starts is stopped when it goes out of scope, also when the test fails.
// Each piece is waited for on what it says when it is ready (waiting.h).
#include "waiting.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/prctl.h>
#include <vector>

class TestSession {
public:
    TestSession()
    {
        if (m_folder.isValid()) {
            QFile::setPermissions(m_folder.path(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            QDir(m_folder.path()).mkpath(QStringLiteral("home"));
        }
    }
    ~TestSession()
    {
        stopPulse();
        // The last started first: a window manager or a compositor before
        // the display it runs on.
        while (!m_servers.empty()) {
            stop(m_servers.back());
            m_servers.pop_back();
        }
        stop(m_display);
        stop(m_bus);
    }
    TestSession(const TestSession&) = delete;
    TestSession& operator=(const TestSession&) = delete;

    // Starts the private session bus; "" once it runs, else why not.
    QString startBus()
    {
        if (!m_folder.isValid())
            return QStringLiteral("no temporary folder for the session");
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            return QStringLiteral("dbus-daemon (package dbus-daemon) is not installed");
        // A session bus that starts no services: nothing a program asks for
        // (the accessibility bus, say) is launched behind the test's back.
        QFile config(m_folder.filePath(QStringLiteral("session.conf")));
        if (!config.open(QIODevice::WriteOnly))
            return QStringLiteral("no room for the bus's configuration");
        config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                     " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                     "<busconfig><type>session</type><listen>unix:dir="
                     + QFile::encodeName(m_folder.path())
                     + "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                       "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                       "<allow own=\"*\"/></policy>"
                       // A desktop's session bus limits, not the daemon's low built-in ones.
                       "<limit name=\"max_incoming_bytes\">1000000000</limit>"
                       "<limit name=\"max_outgoing_bytes\">1000000000</limit>"
                       "<limit name=\"max_message_size\">1000000000</limit>"
                       "<limit name=\"max_names_per_connection\">50000</limit>"
                       "<limit name=\"max_match_rules_per_connection\">50000</limit>"
                       "<limit name=\"max_replies_per_connection\">50000</limit>"
                       "</busconfig>\n");
        config.close();
        m_bus = start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                       QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
        m_busAddress = QString::fromLocal8Bit(waiting::lineFrom(*m_bus));
        if (m_busAddress.isEmpty()) {
            const QString why =
                waiting::notReached(*m_bus, QStringLiteral("dbus-daemon printed no address"));
            stop(m_bus);
            return why;
        }
        return QString();
    }

    // Starts a private Xvfb on a free display; "" once it runs, else why not.
    QString startX(const QString& screenSize = QStringLiteral("1024x768x24"),
                   const QStringList& more = {})
    {
        return startXServer(QStringLiteral("Xvfb"), QStringLiteral("xvfb"),
                            QStringList{QStringLiteral("-screen"), QStringLiteral("0"), screenSize} + more);
    }

    // Starts an X server (Xvfb, Xorg) on a free display: given -displayfd,
    // it takes one and writes its number when ready. -noreset: a server that
    // resets when its last client leaves drops a client that connects just
    // then, as the next program started by a test does. "" once it runs, else why not.
    QString startXServer(const QString& program, const QString& package, const QStringList& arguments)
    {
        if (!m_folder.isValid())
            return QStringLiteral("no temporary folder for the session");
        if (const QString missing = lacking(program, package); !missing.isEmpty())
            return missing;
        m_display = start(program, QStringList{QStringLiteral("-displayfd"), QStringLiteral("1"),
                                               QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                               QStringLiteral("-noreset")}
                                       + arguments);
        const QString number = QString::fromLocal8Bit(waiting::lineFrom(*m_display));
        if (number.isEmpty()) {
            const QString why =
                waiting::notReached(*m_display, program + QStringLiteral(" printed no display"));
            stop(m_display);
            return why;
        }
        m_displayName = QLatin1Char(':') + number;
        return QString();
    }

    // Starts a program that runs as long as the session, in its
    // environment (plus `extra`): a window manager, a compositor. "" once it
    // has started, else why not.
    QString startServer(const QString& program, const QString& package, const QStringList& arguments,
                        const QProcessEnvironment& extra = {})
    {
        if (const QString missing = lacking(program, package); !missing.isEmpty())
            return missing;
        auto server = std::make_unique<QProcess>();
        prepare(*server);
        QProcessEnvironment environment = server->processEnvironment();
        environment.insert(extra);
        server->setProcessEnvironment(environment);
        server->setStandardOutputFile(QProcess::nullDevice());
        server->setStandardErrorFile(QProcess::nullDevice());
        server->start(program, arguments);
        if (!server->waitForStarted(waiting::readyMs))
            return waiting::overran(program + QStringLiteral(" did not start"));
        m_servers.push_back(std::move(server));
        return QString();
    }

    // Starts weston on this session's display (its X11 back end) or
    // headless, with its Wayland socket `socket` in the runtime folder.
    // "" once clients can connect, else why not.
    QString startWeston(const QString& socket, const QStringList& arguments)
    {
        if (const QString missing = startServer(QStringLiteral("weston"), QStringLiteral("weston"),
                                                QStringList{QStringLiteral("--socket=") + socket} + arguments);
            !missing.isEmpty())
            return missing;
        QProcess& weston = *m_servers.back();
        const QString path = m_folder.filePath(socket);
        if (!QTest::qWaitFor([&] { return QFileInfo::exists(path) || weston.state() != QProcess::Running; },
                             waiting::readyMs)
            || !QFileInfo::exists(path))
            return waiting::overran(QStringLiteral("weston did not open its socket"));
        return QString();
    }

    // Starts the accessibility bus (AT-SPI's launcher) on the session's bus,
    // for the programs started with accessibleEnvironment(); "" once it is
    // there, else why not.
    QString startAccessibility()
    {
        QString launcher;
        for (const char* candidate : {"/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher"})
            if (QFileInfo(QString::fromLatin1(candidate)).isExecutable())
                launcher = QString::fromLatin1(candidate);
        if (launcher.isEmpty())
            return QStringLiteral("at-spi-bus-launcher (package at-spi2-core) is not installed");
        if (const QString why = startServer(launcher, QStringLiteral("at-spi2-core"),
                                            {QStringLiteral("--launch-immediately")});
            !why.isEmpty())
            return why;
        const QString name = QStringLiteral("kelna-session-%1").arg(quintptr(this));
        bool up = false;
        {
            const QDBusConnection bus = QDBusConnection::connectToBus(m_busAddress, name);
            up = QTest::qWaitFor(
                [&] { return bus.interface() && bus.interface()->isServiceRegistered(QStringLiteral("org.a11y.Bus")); },
                waiting::readyMs);
        }
        QDBusConnection::disconnectFromBus(name);
        return up ? QString() : waiting::overran(QStringLiteral("the accessibility bus did not come up"));
    }

    // The session's environment for a program read over AT-SPI, on the X display.
    QProcessEnvironment accessibleEnvironment() const
    {
        QProcessEnvironment environment = this->environment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        return environment;
    }

    // A PulseAudio server of the session's own: one null sink "talk", a
    // socket in the runtime folder, anonymous clients, no configuration read
    // from the machine. It runs as root too (with the warning it prints
    // then). Started again, it takes the same socket, as a restarted
    // desktop's does. "" once it has its sink, else why not.
    QString startPulse()
    {
        if (const QString missing = lacking(QStringLiteral("pulseaudio"), QStringLiteral("pulseaudio"));
            !missing.isEmpty())
            return missing;
        if (const QString missing = lacking(QStringLiteral("pactl"), QStringLiteral("pulseaudio-utils"));
            !missing.isEmpty())
            return missing;
        stopPulse();
        m_pulse = std::make_unique<QProcess>();
        prepare(*m_pulse);
        m_pulse->setStandardOutputFile(QProcess::nullDevice());
        m_pulse->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_pulse->start(QStringLiteral("pulseaudio"),
                       {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                        QStringLiteral("--use-pid-file=no"), QStringLiteral("--disable-shm=yes"),
                        QStringLiteral("--realtime=no"), QStringLiteral("--high-priority=no"),
                        QStringLiteral("--log-level=error"), QStringLiteral("-L"),
                        QStringLiteral("module-null-sink sink_name=talk"), QStringLiteral("-L"),
                        QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") + pulseSocket()});
        if (!m_pulse->waitForStarted(waiting::readyMs)
            || !QTest::qWaitFor([this] { return pactl({QStringLiteral("info")}).contains("Default Sink: talk"); },
                                waiting::readyMs)) {
            stopPulse();
            return waiting::overran(QStringLiteral("the test's PulseAudio server did not bring up its sink"));
        }
        return QString();
    }

    void stopPulse()
    {
        if (m_pulse && m_pulse->state() != QProcess::NotRunning)
            ::kill(pid_t(m_pulse->processId()), SIGCONT); // a stalled one cannot end
        stop(m_pulse);
    }

    // Stops the sound server answering, as one swapped out or stuck in a
    // driver does, or lets it carry on where it was.
    void stallPulse(bool stalled)
    {
        if (m_pulse && m_pulse->state() != QProcess::NotRunning)
            ::kill(pid_t(m_pulse->processId()), stalled ? SIGSTOP : SIGCONT);
    }

    // Where clients find the sound server, whether it runs or not.
    QString pulseAddress() const { return QStringLiteral("unix:") + pulseSocket(); }

    // pactl's output, run against the session's sound server.
    QByteArray pactl(const QStringList& arguments) const
    {
        QProcess client;
        client.setProcessEnvironment(pulseEnvironment());
        client.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        client.start(QStringLiteral("pactl"), arguments);
        client.waitForFinished();
        return client.readAllStandardOutput();
    }

    // The session's environment with its sound server as the one to use.
    QProcessEnvironment pulseEnvironment() const
    {
        QProcessEnvironment environment = this->environment();
        environment.insert(QStringLiteral("PULSE_SERVER"), pulseAddress());
        return environment;
    }

    // Ends the X server at once, as a crash would.
    void killX()
    {
        if (m_display) {
            m_display->kill();
            m_display->waitForFinished(10'000);
        }
    }

    // Ends the last server started of program (by startServer) at once, as a crash would.
    void killServer(const QString& program)
    {
        for (auto it = m_servers.rbegin(); it != m_servers.rend(); ++it)
            if ((*it)->program() == program && (*it)->state() != QProcess::NotRunning) {
                (*it)->kill();
                (*it)->waitForFinished(10'000);
                return;
            }
    }

    QString busAddress() const { return m_busAddress; }
    QString display() const { return m_displayName; }
    QString runtimeDir() const { return m_folder.path(); }

    // The environment for a program started in this session: the machine's
    // own, less every variable through which a program finds a desktop
    // session, plus this session's folders, bus and display. Without a bus
    // of its own, the bus address names a socket that does not exist: the
    // program sees plainly that there is no bus and launches none.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name :
             {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "XAUTHORITY",
              "DBUS_SESSION_BUS_ADDRESS", "DBUS_STARTER_ADDRESS", "DBUS_STARTER_BUS_TYPE",
              "AT_SPI_BUS_ADDRESS", "SESSION_MANAGER", "DESKTOP_SESSION", "XDG_SESSION_TYPE",
              "XDG_SESSION_ID", "XDG_SESSION_CLASS", "XDG_SESSION_DESKTOP", "XDG_CURRENT_DESKTOP",
              "XDG_SEAT", "XDG_VTNR", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME",
              "XDG_STATE_HOME", "PULSE_SERVER", "PULSE_COOKIE", "QT_QPA_PLATFORM",
              "QT_QPA_PLATFORMTHEME", "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS",
              "QT_ENABLE_HIGHDPI_SCALING", "QT_SCALE_FACTOR_ROUNDING_POLICY", "QT_FONT_DPI",
              "QT_USE_PHYSICAL_DPI"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_folder.path());
        environment.insert(QStringLiteral("HOME"), m_folder.filePath(QStringLiteral("home")));
        environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           m_busAddress.isEmpty()
                               ? QStringLiteral("unix:path=") + m_folder.filePath(QStringLiteral("no-bus"))
                               : m_busAddress);
        if (!m_displayName.isEmpty())
            environment.insert(QStringLiteral("DISPLAY"), m_displayName);
        return environment;
    }

    // Whether a start failed because a piece is not installed (the test is
    // then skipped), rather than because it did not come up (it fails).
    static bool notInstalled(const QString& why) { return why.endsWith(QStringLiteral(" is not installed")); }

    // Ends a process the test started: asked first, then killed.
    static void stop(QProcess& process)
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(5'000)) {
            process.kill();
            process.waitForFinished(5'000);
        }
    }

    // Gives a process this session's environment; it ends with the test,
    // even when the test is killed or crashes.
    void prepare(QProcess& process) const
    {
        process.setProcessEnvironment(environment());
        process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    }

private:
    static QString lacking(const QString& program, const QString& package)
    {
        if (QStandardPaths::findExecutable(program).isEmpty())
            return program + QStringLiteral(" (package ") + package + QStringLiteral(") is not installed");
        return QString();
    }

    QString pulseSocket() const { return m_folder.filePath(QStringLiteral("pulse-native")); }

    std::unique_ptr<QProcess> start(const QString& program, const QStringList& arguments) const
    {
        auto process = std::make_unique<QProcess>();
        prepare(*process);
        process->setStandardErrorFile(QProcess::nullDevice());
        process->start(program, arguments);
        return process;
    }

    static void stop(std::unique_ptr<QProcess>& server)
    {
        if (!server)
            return;
        stop(*server);
        server.reset();
    }

    QTemporaryDir m_folder;
    std::unique_ptr<QProcess> m_bus;
    std::unique_ptr<QProcess> m_display;
    std::vector<std::unique_ptr<QProcess>> m_servers;
    std::unique_ptr<QProcess> m_pulse;
    QString m_busAddress;
    QString m_displayName;
};

// Skips the test where a piece its session needs is not installed, and
// fails it where the piece is there but did not come up.
#define KELNA_SESSION_STARTED(why)                                                                          \
    do {                                                                                                    \
        const QString kelnaWhy = (why);                                                                     \
        if (!kelnaWhy.isEmpty() && TestSession::notInstalled(kelnaWhy))                                     \
            QSKIP(qPrintable(kelnaWhy));                                                                    \
        QVERIFY2(kelnaWhy.isEmpty(), qPrintable(kelnaWhy));                                                 \
    } while (false)

// The same for a driver of the test's own (a browser, a reader): started is
// "" once it is ready, else why not; skipped only where the machine cannot
// run it at all, as its cannotRunHere() says.
#define KELNA_DRIVER_STARTED(driver, started)                                                              \
    do {                                                                                                    \
        const QString kelnaWhy = (started);                                                                 \
        if (!kelnaWhy.isEmpty() && (driver).cannotRunHere())                                                \
            QSKIP(qPrintable(kelnaWhy));                                                                    \
        QVERIFY2(kelnaWhy.isEmpty(), qPrintable(kelnaWhy));                                                 \
    } while (false)
