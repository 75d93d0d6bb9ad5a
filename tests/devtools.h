#pragma once
// Debian's Chromium, headless, driven over its DevTools protocol on a pair
// of pipes (--remote-debugging-pipe: commands on its descriptor 3, answers
// and events on 4, each message ended by a nul), for the tests and the
// benchmark. It is started in a process group of its own with a fresh
// profile, told to end with the process that started it, reaches no proxy
// and resolves no name, so that it goes nowhere but to the loopback address
// it is sent to (names resolve to nothing; 127.0.0.1 is no name); the group
// is killed when it goes out of scope. Each wait has a bound of the
// caller's, and a command or event that did not come in time says so.
#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <optional>
#include <vector>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

class DevTools {
public:
    DevTools() = default;
    ~DevTools() { stop(); }
    DevTools(const DevTools&) = delete;
    DevTools& operator=(const DevTools&) = delete;

    // Chromium's own program, without Debian's wrapper script; empty when
    // it is not installed.
    static QString program()
    {
        if (QFileInfo(QStringLiteral("/usr/lib/chromium/chromium")).isExecutable())
            return QStringLiteral("/usr/lib/chromium/chromium");
        return QStandardPaths::findExecutable(QStringLiteral("chromium"));
    }

    // Starts the browser in the environment given (name=value); "" once it
    // answers (within answerMs: a first start with cold caches reads a few
    // hundred megabytes), else why not.
    QString start(const QStringList& environment = {}, int answerMs = 60000)
    {
        const QString browser = program();
        if (browser.isEmpty())
            return QStringLiteral("chromium (Debian's package chromium) is not installed");
        if (!m_profile.isValid())
            return QStringLiteral("no folder for the browser's profile");
        QStringList arguments{QStringLiteral("--headless"), QStringLiteral("--disable-gpu"),
                              QStringLiteral("--disable-quic"), QStringLiteral("--no-first-run"),
                              QStringLiteral("--disable-background-networking"),
                              QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
                              QStringLiteral("--no-default-browser-check"), QStringLiteral("--no-proxy-server"),
                              // No name is looked up; the tests' own sites are on these two.
                              QStringLiteral("--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1, EXCLUDE 127.0.0.2"),
                              QStringLiteral("--remote-debugging-pipe"),
                              QStringLiteral("--user-data-dir=") + m_profile.path(),
                              QStringLiteral("--window-size=800,600")};
        // Chromium's sandbox refuses to run as root, and is needed by no one else.
        if (::geteuid() == 0)
            arguments << QStringLiteral("--no-sandbox");
        arguments << QStringLiteral("about:blank");

        // A browser that is gone must not end us when we write to it.
        ::signal(SIGPIPE, SIG_IGN);
        int commands[2], answers[2];
        if (::pipe2(commands, O_CLOEXEC) != 0 || ::pipe2(answers, O_CLOEXEC) != 0)
            return QStringLiteral("no pipes for the browser");
        std::vector<QByteArray> argv{QFile::encodeName(browser)};
        for (const QString& argument : arguments)
            argv.push_back(argument.toLocal8Bit());
        std::vector<char*> argp;
        for (QByteArray& argument : argv)
            argp.push_back(argument.data());
        argp.push_back(nullptr);
        std::vector<QByteArray> env;
        for (const QString& entry : environment)
            env.push_back(entry.toLocal8Bit());
        std::vector<char*> envp;
        for (QByteArray& entry : env)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);

        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::dup2(devNull, 0);
            ::dup2(devNull, 1);
            ::dup2(devNull, 2);
            // By way of descriptors above both, so that neither is
            // overwritten by the other before it is in place.
            const int in = ::fcntl(commands[0], F_DUPFD, 10);
            const int out = ::fcntl(answers[1], F_DUPFD, 10);
            ::dup2(in, 3);
            ::dup2(out, 4);
            ::close(in);
            ::close(out);
            ::execve(argp[0], argp.data(), envp.data());
            ::_exit(127);
        }
        ::close(devNull);
        ::close(commands[0]);
        ::close(answers[1]);
        m_to = commands[1];
        m_from = answers[0];
        if (pid < 0) {
            stop();
            return QStringLiteral("the browser could not be started");
        }
        m_pid = pid;
        if (!command(QStringLiteral("Browser.getVersion"), {}, {}, answerMs)) {
            const QString why = QStringLiteral("the browser did not answer on its pipe: ") + error();
            // Its pipe closes a moment before it can be reaped.
            int status = 0;
            const bool ended = !running() && endsWithin(5000, &status);
            if (ended) {
                ::kill(-m_pid, SIGKILL); // what it started and left behind
                m_pid = -1;
            }
            stop();
            if (ended) {
                m_endedAtStart = true;
                return QStringLiteral("the browser ended as it started (%1 %2)")
                    .arg(WIFSIGNALED(status) ? QStringLiteral("signal") : QStringLiteral("status"))
                    .arg(WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
            }
            return why;
        }
        return QString();
    }

    // Whether the last start() found no browser that can run here (none
    // installed, or one that ended at once), rather than one too slow to answer.
    bool cannotRunHere() const { return m_endedAtStart || program().isEmpty(); }

    void stop()
    {
        if (m_pid > 0) {
            send(QStringLiteral("Browser.close"), {}, {});
            // Up to 5 s for it to close by itself, then its whole group: the
            // browser and the processes it started.
            if (!endsWithin(5000, nullptr)) {
                ::kill(-m_pid, SIGKILL);
                ::waitpid(m_pid, nullptr, 0);
            } else {
                ::kill(-m_pid, SIGKILL); // what it started and left behind
            }
            m_pid = -1;
        }
        for (int* fd : {&m_to, &m_from})
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
    }

    // A command and its result; empty when it failed or did not come in time.
    QJsonObject call(const QString& method, const QJsonObject& params = {}, const QString& session = {},
                     int timeoutMs = 10000)
    {
        return command(method, params, session, timeoutMs).value_or(QJsonObject());
    }

    // A command's result; nothing when the browser refused it or did not
    // answer within timeoutMs, and then error() says which.
    std::optional<QJsonObject> command(const QString& method, const QJsonObject& params, const QString& session,
                                       int timeoutMs)
    {
        const int id = send(method, params, session);
        const QDeadlineTimer deadline(timeoutMs);
        m_error = QStringLiteral("%1 was not answered within %2 s").arg(method).arg(timeoutMs / 1000);
        do {
            for (qsizetype i = 0; i < m_replies.size(); ++i)
                if (m_replies.at(i).value(QStringLiteral("id")).toInt() == id) {
                    const QJsonObject reply = m_replies.takeAt(i);
                    if (reply.contains(QStringLiteral("error"))) {
                        const QJsonObject error = reply.value(QStringLiteral("error")).toObject();
                        m_error = method + QStringLiteral(" was refused: ")
                                  + QString::fromUtf8(QJsonDocument(error).toJson(QJsonDocument::Compact));
                        return std::nullopt;
                    }
                    m_error.clear();
                    return reply.value(QStringLiteral("result")).toObject();
                }
            if (!read(int(deadline.remainingTime()))) {
                m_error = method + QStringLiteral(" was not answered: the browser is gone");
                break;
            }
        } while (!deadline.hasExpired());
        return std::nullopt;
    }

    // Why the last command() or waitForEvent() came to nothing.
    QString error() const { return m_error; }

    // The params of the first event of method (in session, when one is
    // given) that wanted accepts, taken from the store, as soon as it has
    // come; nothing when none came within timeoutMs, and then error() says so.
    std::optional<QJsonObject> waitForEvent(const QString& method, const QString& session, int timeoutMs,
                                            const std::function<bool(const QJsonObject&)>& wanted = {})
    {
        const QDeadlineTimer deadline(timeoutMs);
        m_error = QStringLiteral("no %1 within %2 s").arg(method).arg(timeoutMs / 1000);
        qsizetype looked = 0; // events before this one were looked at already
        do {
            for (; looked < m_events.size(); ++looked) {
                const QJsonObject& event = m_events.at(looked);
                const QJsonObject params = event.value(QStringLiteral("params")).toObject();
                if (event.value(QStringLiteral("method")).toString() == method
                    && (session.isEmpty() || event.value(QStringLiteral("sessionId")).toString() == session)
                    && (!wanted || wanted(params))) {
                    m_events.removeAt(looked);
                    m_error.clear();
                    return params;
                }
            }
            if (!read(int(deadline.remainingTime()))) {
                m_error = QStringLiteral("no %1: the browser is gone").arg(method);
                break;
            }
        } while (!deadline.hasExpired());
        return std::nullopt;
    }

    // Forgets the events of a session, once its tab is closed.
    void dropEvents(const QString& session)
    {
        m_events.removeIf([&](const QJsonObject& event) {
            return event.value(QStringLiteral("sessionId")).toString() == session;
        });
    }

    // A new tab on url, attached; its session, or empty (and error() says why).
    QString openPage(const QString& url, int timeoutMs = 10000)
    {
        const QString target =
            command(QStringLiteral("Target.createTarget"), {{QStringLiteral("url"), url}}, {}, timeoutMs)
                .value_or(QJsonObject())
                .value(QStringLiteral("targetId"))
                .toString();
        if (target.isEmpty())
            return {};
        return command(QStringLiteral("Target.attachToTarget"),
                       {{QStringLiteral("targetId"), target}, {QStringLiteral("flatten"), true}}, {}, timeoutMs)
            .value_or(QJsonObject())
            .value(QStringLiteral("sessionId"))
            .toString();
    }

    // The value of a script in the page (JSON-able), or undefined.
    QJsonValue evaluate(const QString& session, const QString& expression)
    {
        const QJsonObject result = call(QStringLiteral("Runtime.evaluate"),
                                        {{QStringLiteral("expression"), expression},
                                         {QStringLiteral("returnByValue"), true}},
                                        session);
        return result.value(QStringLiteral("result")).toObject().value(QStringLiteral("value"));
    }

    // Events that came so far (method and params), taken from the store.
    QList<QJsonObject> takeEvents(const QString& method)
    {
        QList<QJsonObject> taken;
        m_events.removeIf([&](const QJsonObject& event) {
            if (event.value(QStringLiteral("method")).toString() != method)
                return false;
            taken << event.value(QStringLiteral("params")).toObject();
            return true;
        });
        return taken;
    }

    // Reads what the browser sent within the time; false once it is gone.
    bool read(int timeoutMs)
    {
        if (m_from < 0)
            return false;
        pollfd readable{m_from, POLLIN, 0};
        const int ready = ::poll(&readable, 1, timeoutMs);
        if (ready < 0 && errno == EINTR)
            return true;
        if (ready <= 0)
            return ready == 0;
        char buffer[65536];
        const ssize_t n = ::read(m_from, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        m_buffer.append(buffer, n);
        for (qsizetype end = m_buffer.indexOf('\0'); end >= 0; end = m_buffer.indexOf('\0')) {
            const QJsonObject message = QJsonDocument::fromJson(m_buffer.left(end)).object();
            m_buffer.remove(0, end + 1);
            if (message.contains(QStringLiteral("id")))
                m_replies << message;
            else
                m_events << message;
        }
        return true;
    }

private:
    // Whether the browser's pipe to us is still open.
    bool running()
    {
        pollfd closed{m_from, POLLIN, 0};
        return m_from >= 0 && (::poll(&closed, 1, 0) == 0 || !(closed.revents & POLLHUP));
    }

    // Waits up to ms for the browser to end (its pidfd turns readable then)
    // and reaps it; false while it runs on.
    bool endsWithin(int ms, int* status)
    {
        const int pidfd = int(::syscall(SYS_pidfd_open, m_pid, 0));
        if (pidfd >= 0) {
            pollfd exit{pidfd, POLLIN, 0};
            ::poll(&exit, 1, ms);
            ::close(pidfd);
        }
        return ::waitpid(m_pid, status, WNOHANG) == m_pid;
    }

    int send(const QString& method, const QJsonObject& params, const QString& session)
    {
        QJsonObject message{{QStringLiteral("id"), ++m_lastId}, {QStringLiteral("method"), method},
                            {QStringLiteral("params"), params}};
        if (!session.isEmpty())
            message.insert(QStringLiteral("sessionId"), session);
        const QByteArray bytes = QJsonDocument(message).toJson(QJsonDocument::Compact) + '\0';
        if (m_to >= 0 && ::write(m_to, bytes.constData(), std::size_t(bytes.size())) != bytes.size())
            return -1;
        return m_lastId;
    }

    QTemporaryDir m_profile;
    pid_t m_pid = -1;
    int m_to = -1;
    int m_from = -1;
    int m_lastId = 0;
    QByteArray m_buffer;
    QList<QJsonObject> m_replies;
    QList<QJsonObject> m_events;
    QString m_error;
    bool m_endedAtStart = false;
};

// A new tab on a page, closed when it goes out of scope, with the page's
// errors, its network and the browser's own messages about it heard from
// the start. Each step of getting it ready waits for its own event (up to
// readyMs), and a step that came to nothing says which it was.
class DevToolsTab {
public:
    DevToolsTab(DevTools& browser, const QString& url, int readyMs) : m_browser(browser), m_readyMs(readyMs)
    {
        id = browser.openPage(QStringLiteral("about:blank"), readyMs);
        if (id.isEmpty()) {
            failure = notDone(QStringLiteral("the browser did not open a tab"));
            return;
        }
        for (const char* domain : {"Runtime.enable", "Log.enable", "Page.enable", "Network.enable"})
            if (!browser.command(QString::fromLatin1(domain), {}, id, readyMs)) {
                failure = notDone(QStringLiteral("the browser did not follow the tab"));
                return;
            }
        const std::optional<QJsonObject> navigated =
            browser.command(QStringLiteral("Page.navigate"), {{QStringLiteral("url"), url}}, id, readyMs);
        if (!navigated)
            failure = notDone(QStringLiteral("the browser did not go to the page"));
        else if (const QString error = navigated->value(QStringLiteral("errorText")).toString(); !error.isEmpty())
            failure = QStringLiteral("the browser could not go to the page: ") + error;
        else if (!browser.waitForEvent(QStringLiteral("Page.loadEventFired"), id, readyMs))
            failure = notDone(QStringLiteral("the browser did not load the page"));
    }
    ~DevToolsTab()
    {
        if (!id.isEmpty()) {
            m_browser.call(QStringLiteral("Page.close"), {}, id);
            m_browser.dropEvents(id);
        }
    }
    DevToolsTab(const DevToolsTab&) = delete;
    DevToolsTab& operator=(const DevToolsTab&) = delete;

    // Waits for the page's first message from a stream whose address ends in
    // `stream`: the stream's answer, then the message; "" once it came, else
    // which was slow.
    QString heardTheClock(const QString& stream = QStringLiteral("/events"))
    {
        const auto isStream = [&](const QJsonObject& params) {
            return params.value(QStringLiteral("response")).toObject().value(QStringLiteral("url")).toString().endsWith(
                stream);
        };
        if (!m_browser.waitForEvent(QStringLiteral("Network.responseReceived"), id, m_readyMs, isStream))
            return notDone(QStringLiteral("the clock did not answer the page's stream"));
        if (!m_browser.waitForEvent(QStringLiteral("Network.eventSourceMessageReceived"), id, m_readyMs))
            return notDone(QStringLiteral("the stream brought the page no message"));
        return {};
    }

    QString id;
    QString failure; // why the page is not ready, or ""

private:
    QString notDone(const QString& step) const { return step + QStringLiteral(": ") + m_browser.error(); }

    DevTools& m_browser;
    const int m_readyMs;
};
