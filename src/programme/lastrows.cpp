#include "lastrows.h"

#include "record.h"
#include "recordfile.h"

#include <QString>
#include <QtGlobal>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <utility>

using namespace Qt::StringLiterals;

namespace programme {

namespace {

void finishRecords() noexcept
{
    RecordFile::finishAll(lastRowsWait);
}

void atExit()
{
    finishRecords();
}

// What Qt 6.4's Wayland plugin says just before it ends the program with
// _exit(1); later versions say it with qFatal().
bool waylandLost(const QString& message)
{
    return message.startsWith(u"The Wayland connection broke"_s)
           || message.startsWith(u"The Wayland connection experienced a fatal error"_s);
}

QtMessageHandler previousHandler = nullptr;
std::atomic<bool> waylandLostSaid{false};

// The message is said first, as it would have been, then the rows written.
// Every thread of the plugin that finds its connection gone says so; while
// the first waits for the rows, a second would say it again.
void onMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const bool lost = waylandLost(message);
    if (previousHandler && !(lost && waylandLostSaid.exchange(true)))
        previousHandler(type, context, message);
    if (type == QtFatalMsg || lost)
        finishRecords();
}

// A crash: given back to the handler before (a sanitizer's, a test
// framework's), which reports it.
constexpr int crashSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};
// Signals that end the program by default, when no one handles them.
// SIGTERM, SIGINT and SIGHUP are then taken over to end it as 終了 does
// (quitsignals.h), which hands a second one, that ends it at once, to this.
constexpr int endingSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2,
                                 SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR, SIGSTKFLT};

struct sigaction previousActions[NSIG];
std::atomic<bool> ending{false};
static_assert(std::atomic<bool>::is_always_lock_free, "touched from a signal handler");

// Only what a signal handler may do: the record's writer threads are asked
// to finish and waited for, for a few seconds at most, since the thread that
// crashed may hold what they need. The first signal does it; one that comes
// while it is done (a crash in the middle of it, another thread's) goes on
// at once.
void onEndingSignal(int number, siginfo_t* info, void*)
{
    const int savedErrno = errno;
    if (!ending.exchange(true))
        finishRecords();
    ::sigaction(number, &previousActions[number], nullptr);
    // A fault the processor raised comes again when the handler returns,
    // to the handler before, with what it knows of the fault; anything else
    // is raised again, and taken once this handler returns.
    const bool fault = info && info->si_code > 0
                       && (number == SIGSEGV || number == SIGBUS || number == SIGFPE || number == SIGILL);
    if (!fault)
        ::raise(number);
    errno = savedErrno;
}

void handle(int number, bool evenIfHandled)
{
    struct sigaction before {};
    if (::sigaction(number, nullptr, &before) != 0 || before.sa_handler == SIG_IGN
        || (!evenIfHandled && before.sa_handler != SIG_DFL))
        return;
    previousActions[number] = before;
    struct sigaction action {};
    action.sa_sigaction = onEndingSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    ::sigaction(number, &action, nullptr);
}

} // namespace

void finishRecordsOnEveryEnding()
{
    static bool installed = false;
    if (std::exchange(installed, true))
        return;
    // Registered once the application is made, so that this runs before
    // what was made until then is torn down.
    std::atexit(atExit);
    std::at_quick_exit(atExit);
    previousHandler = qInstallMessageHandler(onMessage);
    for (const int number : crashSignals)
        handle(number, true);
    for (const int number : endingSignals)
        handle(number, false);
}

} // namespace programme
