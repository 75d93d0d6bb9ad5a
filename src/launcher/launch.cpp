/*
 * Parses the command line once, before any application object exists, and then offers the steps a
 * start can take: finish early, show the overview, hand over to a running clock, or become the
 * clock. The steps share m_commandLine, which holds an exit code as soon as parsing or a file's
 * check has failed, and m_handoff, which takes the arguments, options and talks to whoever runs
 * next. main goes through them in that order, and the window's module is loaded by name once a
 * step needs a window.
 */
#include "launch.h"

#include "conference/conferencefile.h"
#include "conference/follow.h"
#include "handover.h"
#include "programmefile.h"
#include "remote/hosts.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QFileInfo>
#include <QStringList>
#include <climits>
#include <cstdio>
#include <dlfcn.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace desktop {

namespace {

// The connection a later kelna talks to the running clock on, before there
// is any application object.
const QString launchConnection = u"kelna-launch"_s;

CommandLine parsed(int argc, char** argv)
{
    QStringList arguments;
    // Starts at 0, so the program's own name is the first argument parseCommandLine gets.
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return parseCommandLine(arguments);
}

// The folder of the program's own file.
QByteArray programFolder()
{
    char path[PATH_MAX];
    // readlink writes no closing null; the length it returns is what bounds the bytes below.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return {};
    const QByteArray file(path, length);
    // "/usr/bin/kelna" gives "/usr/bin", without a slash at the end, so moduleEntry puts one
    // before each name.
    return file.left(file.lastIndexOf('/'));
}

} // namespace

// Members are initialised in the order the class declares them: m_commandLine comes before
// m_handoff, so the options are parsed by the time the handoff takes them.
Launch::Launch(int& argc, char** argv)
    : m_commandLine(parsed(argc, argv)),
      m_handoff{argc, argv, m_commandLine.options, std::nullopt,
                // Taken before the platform plugin takes them for a window
                // this program may never show.
                qgetenv("XDG_ACTIVATION_TOKEN"), qgetenv("DESKTOP_STARTUP_ID"), QString(),
                [this](QDBusConnection& bus) {
                    // Comes back to the caller only when nobody took the command line; otherwise
                    // the process ends inside the call.
                    if (const std::optional<int> code = handOver(bus, m_handoff))
                        endWith(*code);
                }}
{
    // All of it or nothing: a wrong row ends the program as a mistake on the command line does.
    if (!m_commandLine.exitCode && m_commandLine.options.programme) {
        QString why;
        m_handoff.talks = programme::readProgramme(*m_commandLine.options.programme, &why);
        if (!m_handoff.talks) {
            // A code set here also skips the conference check below, so the first problem is the
            // one told.
            m_commandLine.exitCode = 2;
            m_commandLine.text = u"kelna: "_s + why;
        }
    }
    if (!m_commandLine.exitCode && m_commandLine.options.conference) {
        QString why;
        // What the file holds is dropped here; it matters only whether it can be read.
        if (!conference::readConferenceFile(*m_commandLine.options.conference, &why)) {
            m_commandLine.exitCode = 2;
            m_commandLine.text = u"kelna: --conference: "_s + why;
        }
    }
}

std::optional<int> Launch::finishedBeforeDisplay() const
{
    return finishEarly(m_commandLine);
}

void Launch::endIfRunningClockTakesOver()
{
    // Stays empty without a session bus as well, which is then treated like a bus on which no
    // clock answers.
    std::optional<int> code;
    {
        // The block lets go of this object before the disconnect below: Qt keeps a connection open
        // while a QDBusConnection still refers to it.
        QDBusConnection bus =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, launchConnection);
        if (bus.isConnected())
            code = handOver(bus, m_handoff);
    }
    QDBusConnection::disconnectFromBus(launchConnection);
    // With --status and no clock the program ends with 1; a plain launch has no code here and goes
    // on to become the clock.
    if (!code && m_handoff.options.needsRunningClock())
        code = noRunningClock();
    if (code)
        endWith(*code);
}

void* Launch::moduleEntry(const char* name)
{
    // Beside the program in a build, where the packages put it once installed.
    const QByteArray folder = programFolder();
    void* module = nullptr;
    QByteArray why;
    for (const QByteArray& candidate :
         {folder + "/kelna-clock.so", folder + "/" KELNA_CLOCK_MODULE_FROM_PROGRAM}) {
        // A file that is missing is passed over, but one that is there and does not load ends the
        // search, so that its own error is the one told.
        if (::access(candidate.constData(), F_OK) != 0)
            continue;
        module = ::dlopen(candidate.constData(), RTLD_LAZY | RTLD_LOCAL);
        if (!module)
            why = ::dlerror();
        break;
    }
    void* entry = module ? ::dlsym(module, name) : nullptr;
    if (!entry) {
        // Still empty in two cases: no candidate was found, or the module loaded but has no entry
        // of this name, which dlerror then explains.
        if (why.isEmpty())
            why = module ? QByteArray(::dlerror()) : "kelna-clock.so is not installed beside it";
        std::fprintf(stderr, "kelna: cannot start: the clock's window cannot be loaded (%s)\n",
                     why.constData());
    }
    // The module is left open, since the entry points into it.
    return entry;
}

int Launch::runClock()
{
    using Clock = int (*)(Handoff&);
    // dlsym gives a bare address, so the signature written here has to match the module's
    // function; nothing checks it.
    const auto clock = reinterpret_cast<Clock>(moduleEntry("kelnaClock"));
    return clock ? clock(m_handoff) : 1;
}

std::optional<int> Launch::runOverview()
{
    const Options& options = m_handoff.options;
    if (!options.overview)
        return std::nullopt;
    const QString path = *options.overview;
    QString why;
    if (!QFileInfo::exists(path)) {
        if (!conference::createConferenceFile(path, machineHosts(true), &why)) {
            std::fprintf(stderr, "kelna: --overview: %s\n", why.toUtf8().constData());
            return 2;
        }
        std::fprintf(stderr, "kelna: %s is a new conference, with a fresh key: copy it to every room's laptop\n",
                     path.toUtf8().constData());
    }
    // A file just made is read back too, so both ways pass the same check before anything uses it.
    if (!conference::readConferenceFile(path, &why)) {
        std::fprintf(stderr, "kelna: --overview: %s\n", why.toUtf8().constData());
        return 2;
    }
    // Following writes lines and needs no window, so it returns before the module is loaded.
    if (options.follow)
        return conference::follow(path, options.json, m_handoff.argc, m_handoff.argv);
    using Overview = int (*)(Handoff&);
    const auto overview = reinterpret_cast<Overview>(moduleEntry("kelnaOverview"));
    return overview ? overview(m_handoff) : 1;
}

} // namespace desktop
