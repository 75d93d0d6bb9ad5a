#pragma once
// A desktop session of the test's own for the programs a test starts: a
// runtime folder and a home, a private session bus and, where asked for, a
// private X server. Nothing comes from the machine's own session, so a test
// passes the same on a developer's desktop and on a bare CI machine, never
// autolaunches a bus and never reaches the developer's one. Everything it
// starts is stopped when it goes out of scope, also when the test fails.
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <csignal>
#include <memory>
#include <sys/prctl.h>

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
        m_busAddress = firstLine(*m_bus);
        if (m_busAddress.isEmpty()) {
            stop(m_bus);
            return QStringLiteral("dbus-daemon --session did not start");
        }
        return QString();
    }

    // Starts a private Xvfb on a free display; "" once it runs, else why not.
    QString startX(const QString& screenSize = QStringLiteral("1024x768x24"),
                   const QStringList& more = {})
    {
        if (!m_folder.isValid())
            return QStringLiteral("no temporary folder for the session");
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            return QStringLiteral("Xvfb (package xvfb) is not installed");
        // -displayfd: Xvfb takes a free display and writes its number when ready.
        m_display = start(QStringLiteral("Xvfb"),
                          QStringList{QStringLiteral("-displayfd"), QStringLiteral("1"),
                                      QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                      QStringLiteral("-screen"), QStringLiteral("0"), screenSize}
                              + more);
        const QString number = firstLine(*m_display);
        if (number.isEmpty()) {
            stop(m_display);
            return QStringLiteral("Xvfb did not start");
        }
        m_displayName = QLatin1Char(':') + number;
        return QString();
    }

    // Ends the X server at once, as a crash would.
    void killX()
    {
        if (m_display) {
            m_display->kill();
            m_display->waitForFinished(10'000);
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

    // Gives a process this session's environment; it ends with the test,
    // even when the test is killed or crashes.
    void prepare(QProcess& process) const
    {
        process.setProcessEnvironment(environment());
        process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    }

private:
    std::unique_ptr<QProcess> start(const QString& program, const QStringList& arguments) const
    {
        auto process = std::make_unique<QProcess>();
        prepare(*process);
        process->setStandardErrorFile(QProcess::nullDevice());
        process->start(program, arguments);
        return process;
    }

    // What the server prints when it is ready, or "" if it ended first.
    static QString firstLine(QProcess& server)
    {
        if (!server.waitForStarted(10'000))
            return QString();
        const QDeadlineTimer deadline(20'000);
        while (!server.canReadLine() && server.state() == QProcess::Running && !deadline.hasExpired())
            server.waitForReadyRead(int(deadline.remainingTime()));
        return QString::fromLocal8Bit(server.readLine().trimmed());
    }

    static void stop(std::unique_ptr<QProcess>& server)
    {
        if (!server)
            return;
        if (server->state() != QProcess::NotRunning) {
            server->terminate();
            if (!server->waitForFinished(5'000)) {
                server->kill();
                server->waitForFinished(5'000);
            }
        }
        server.reset();
    }

    QTemporaryDir m_folder;
    std::unique_ptr<QProcess> m_bus;
    std::unique_ptr<QProcess> m_display;
    QString m_busAddress;
    QString m_displayName;
};
