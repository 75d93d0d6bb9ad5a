#include "quitsignals.h"

#include "Unit1.h"

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int quitSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The handler may run on any thread, between any two instructions: it only
// writes a byte for the window's thread to read (the self-pipe), or, asked a
// second time, lets the signal end the program.
int wakePipe[2] = {-1, -1};
std::atomic<bool> asked{false};
static_assert(std::atomic<bool>::is_always_lock_free, "touched from a signal handler");
// What each signal did before, for a second one: its default, or a handler
// put there first (the record's, which writes its last rows, then lets the
// default end the program).
struct sigaction before[NSIG];

void onQuitSignal(int number)
{
    if (asked.exchange(true)) {
        ::sigaction(number, &before[number], nullptr);
        std::raise(number);
        return;
    }
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakePipe[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

void closeOnQuitSignals(TForm1* form)
{
    if (wakePipe[0] >= 0 || ::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(wakePipe[0], QSocketNotifier::Read, form);
    QObject::connect(notifier, &QSocketNotifier::activated, form, [form, notifier] {
        notifier->setEnabled(false);
        form->Button4Click();
    });
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : quitSignals) {
        // One the program was started to ignore (nohup, a background job)
        // stays ignored.
        if (::sigaction(number, nullptr, &before[number]) != 0 || before[number].sa_handler == SIG_IGN)
            continue;
        ::sigaction(number, &action, nullptr);
    }
}
