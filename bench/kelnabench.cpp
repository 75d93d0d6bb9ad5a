// The clock's benchmark: tick phase and truth of the display (in this
// process, on the offscreen platform), start-up, memory and the cost of a
// running clock (in spawned programs, under the display given by DISPLAY or
// else offscreen), each against its reference and its goal.
#include "Unit1.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <ctime>
#include <future>
#include <map>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Prints Markdown tables and a PASS or FAIL line per goal; any failure counted on the way turns
// the exit status to 1. The program figures come first: they spawn the probed clock and the bare
// window, read the lines these print through a pipe, and take peak memory from wait4. For the cost
// runs, each round starts its own buses and, on X11, its own X servers, and runs its programs side
// by side on threads. The tick figures then run the real form in this process, with a coarse
// QTimer beside it on the same event loop.
extern char** environ;

using namespace Qt::StringLiterals;

namespace {

// Times are kept as 64-bit nanosecond counts and turned into floating point only for the figures.
constexpr std::int64_t msNs = 1'000'000;
constexpr std::int64_t secondNs = 1000 * msNs;

// The defaults of a full run; parseOptions() keeps each number at or above a small minimum, which
// later code relies on.
struct Options {
    int tickSeconds = 120;
    int startupRuns = 15;
    int costSeconds = 20;
    int costRounds = 5;
    bool ticks = true;
    bool programs = true;
};

// Callers pass CLOCK_REALTIME to judge the digits against the wall clock, and CLOCK_MONOTONIC for
// time limits and for the spawn time that the child subtracts from its own reading.
std::int64_t clockNs(clockid_t id)
{
    timespec now{};
    clock_gettime(id, &now);
    return std::int64_t(now.tv_sec) * secondNs + now.tv_nsec;
}

// Divides as floating point, so that fractions survive: 1,500,000 ns gives 1.5.
double toMs(std::int64_t ns)
{
    return double(ns) / double(msNs);
}

// Decides the exit status. programFigures() also raises it directly where it gives up before
// reaching a verdict.
int verdictsFailed = 0;
void verdict(const char* figure, bool pass, const std::string& detail)
{
    std::printf("\n**%s: %s** — %s\n\n", figure, pass ? "PASS" : "FAIL", detail.c_str());
    if (!pass)
        ++verdictsFailed;
}

// Declared apart from its definition to carry the attribute, with which GCC and Clang check the
// arguments against the pattern at compile time.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...)
{
    // vsnprintf cuts the text to the buffer, so at most 511 characters come back.
    char buffer[512];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(buffer, sizeof buffer, pattern, args);
    va_end(args);
    return buffer;
}

// ---------------------------------------------------------------------------
// Load: one busy process per core, started and stopped by the benchmark.

class BusyLoad {
public:
    // Forks the given number of children, each of which stays in the loop below and never returns
    // to the caller's code. With 0 nothing is started, which is the idle run. A fork that fails is
    // passed over, leaving one busy process fewer.
    explicit BusyLoad(int processes)
    {
        for (int i = 0; i < processes; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                // Volatile makes every increment a real memory access; without it the compiler
                // could reduce the endless loop to nothing.
                volatile unsigned long spin = 0;
                for (;;)
                    spin = spin + 1;
            }
            if (pid > 0)
                m_pids.push_back(pid);
        }
    }
    ~BusyLoad()
    {
        // All are signalled before the first is waited for, so the load ends at once. The children
        // have no exit of their own, hence SIGKILL.
        for (const pid_t pid : m_pids)
            kill(pid, SIGKILL);
        // Reaps each child, so that none stays behind as a zombie during the runs that follow.
        for (const pid_t pid : m_pids)
            waitpid(pid, nullptr, 0);
    }
    // A copy would hold the same process ids and signal them a second time, when they may belong
    // to other processes.
    BusyLoad(const BusyLoad&) = delete;
    BusyLoad& operator=(const BusyLoad&) = delete;

private:
    std::vector<pid_t> m_pids;
};

// ---------------------------------------------------------------------------
// Figures 1 and 2: tick phase and the truth of the large digits.

struct PhaseStats {
    // Ticks that arrived, to be compared with expectedTicks, the whole seconds that passed: a
    // missing or an extra tick makes the two differ.
    std::size_t ticks = 0;
    std::int64_t expectedTicks = 0;
    // The median, earliest and last errors keep their sign, where negative means too early. The
    // 99th percentile and the maximum are of magnitudes, so an early tick counts as much as a late
    // one.
    double medianMs = 0, p99Ms = 0, maxMs = 0, earliestMs = 0, lastMs = 0;
};

// Takes the errors in order of arrival, since the last one shows whether the error has grown over
// the run. With no ticks all figures stay 0 and only the two counts tell of it.
PhaseStats phaseStats(const std::vector<std::int64_t>& errorsNs, std::int64_t expectedTicks)
{
    PhaseStats stats;
    stats.ticks = errorsNs.size();
    stats.expectedTicks = expectedTicks;
    if (errorsNs.empty())
        return stats;
    // Sorted as a copy: errorsNs.back() below must still be the last tick, not the largest error.
    std::vector<std::int64_t> sorted = errorsNs;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::int64_t> magnitudes;
    for (const std::int64_t error : errorsNs)
        magnitudes.push_back(std::abs(error));
    std::sort(magnitudes.begin(), magnitudes.end());
    // Nearest rank, made zero-based. For 120 ticks, 0.99 × 120 = 118.8 rounds up to 119, so index
    // 118, the second largest. For 10 ticks it is index 9, the largest itself.
    const std::size_t p99 = std::size_t(std::ceil(0.99 * double(magnitudes.size()))) - 1;
    // With an even count this takes the upper of the two middle values: of 120 errors, the one at
    // index 60.
    stats.medianMs = toMs(sorted[sorted.size() / 2]);
    stats.p99Ms = toMs(magnitudes[p99]);
    stats.maxMs = toMs(magnitudes.back());
    stats.earliestMs = toMs(sorted.front());
    stats.lastMs = toMs(errorsNs.back());
    return stats;
}

// How far the seconds a clock shows are from the wall-clock seconds that
// have passed: ahead is never allowed, behind by one tick at most.
struct Truth {
    // The counts and worst values build up over all checks; the two end values are overwritten by
    // each, so the last check decides what the table shows as the end.
    std::int64_t checks = 0;
    std::int64_t aheadChecks = 0;
    double worstAheadMs = 0;  // shown seconds beyond the elapsed time
    std::int64_t worstBehind = 0; // whole seconds elapsed but not shown
    std::int64_t endShown = 0;
    double endElapsedS = 0;

    // Compares whole shown seconds with the exact elapsed time. Showing 5 after 4.9 s is 100 ms
    // ahead; showing 4 after 5.2 s is one second behind, as 5 whole seconds have passed.
    void check(std::int64_t shownSeconds, std::int64_t elapsedNs)
    {
        ++checks;
        // Compared in nanoseconds, not whole seconds, so that even a digit changed a fraction of a
        // millisecond early is counted.
        const std::int64_t aheadNs = shownSeconds * secondNs - elapsedNs;
        if (aheadNs > 0) {
            ++aheadChecks;
            worstAheadMs = std::max(worstAheadMs, toMs(aheadNs));
        }
        // The division drops the part of a second still running. A clock that is ahead gives zero
        // or less here and leaves the worst value alone, as that starts at 0.
        worstBehind = std::max(worstBehind, elapsedNs / secondNs - shownSeconds);
        endShown = shownSeconds;
        endElapsedS = double(elapsedNs) / double(secondNs);
    }
    // One second behind is allowed because the digits change only with a tick, so just before it
    // is handled they still show the second before.
    bool holds() const { return aheadChecks == 0 && worstBehind <= 1; }
};

// The clock and its reference are measured in the same run, so both meet the same load and the
// same event loop.
struct TickRun {
    PhaseStats clock, reference;
    Truth clockTruth, referenceTruth;
};

// Seconds of the talk the large digits show as passed.
std::int64_t shownElapsed(const TForm1& form)
{
    // The digits are minutes and seconds: 9 and 57 make 597, so with a limit of 600 three seconds
    // have passed.
    const std::int64_t digits = std::int64_t(StrToInt(form.Label17->Caption())) * 60 + StrToInt(form.Label18->Caption());
    // In the state "over" the digits count up past the limit: with a limit of 600, 0 and 05 mean
    // 605 seconds passed.
    return form.timerState == u"over" ? form.limitTime + digits : form.limitTime - digits;
}

// Runs the form and the reference for the given seconds on a nested event loop, and collects one
// phase error and one truth check per tick of each. The handlers hold references to locals of this
// function, so they must not be called after it returns.
TickRun runTicks(int seconds, int loadProcesses)
{
    // Declared first, so it is destroyed last: the load lasts over the whole measurement,
    // including the end checks.
    const BusyLoad load(loadProcesses);
    TickRun run;
    TForm1 form;
    form.show();
    // Handles what show() has queued before the clock starts, to keep that work out of the first
    // tick.
    QCoreApplication::processEvents();

    std::vector<std::int64_t> clockErrors, referenceErrors;
    // Room for every expected tick and a few more, so that no handler has to reallocate while it
    // is being timed.
    clockErrors.reserve(std::size_t(seconds) + 8);
    referenceErrors.reserve(std::size_t(seconds) + 8);

    // The form's own handler is kept and called from a wrapper put in its place, so the clock
    // works as usual while each tick is measured.
    const TNotifyEvent tick = form.Timer1->OnTimer;
    std::int64_t wallStart = 0;
    form.Timer1->OnTimer = [&] {
        // Read before anything else in the handler, so that the error holds the timer's lateness
        // and not the work of redrawing.
        const std::int64_t now = TTimer::steadyNowNs();
        const std::int64_t n = form.Timer1->ticksDelivered();
        // Tick n is due n seconds after the timer was enabled, whatever earlier ticks did. With n
        // = 3, a handler entered 3.002 s after enabling gives +2 ms, and a delay that carries over
        // from tick to tick would show as a growing error.
        clockErrors.push_back(now - (form.Timer1->enabledAtNs() + n * secondNs));
        tick();
        // Checked after the form's handler, to judge the digits it leaves behind rather than those
        // of the second before.
        run.clockTruth.check(shownElapsed(form), clockNs(CLOCK_REALTIME) - wallStart);
    };

    // The reference: a plain QTimer of the default (coarse) kind that counts
    // its ticks as a naive clock would.
    QTimer reference;
    // No timer type is set, which leaves Qt's default, the coarse timer.
    reference.setInterval(1000);
    std::int64_t referenceStart = 0, referenceTicks = 0;
    QObject::connect(&reference, &QTimer::timeout, [&] {
        const std::int64_t now = TTimer::steadyNowNs();
        // Counted before it is used, so that the first tick is expected one second after the
        // start.
        ++referenceTicks;
        referenceErrors.push_back(now - (referenceStart + referenceTicks * secondNs));
        run.referenceTruth.check(referenceTicks, clockNs(CLOCK_REALTIME) - wallStart);
    });

    // Taken before the click, so that the elapsed time includes the handling of the click. Taken
    // after it, the elapsed time would come out short and a correct clock could seem to be ahead.
    wallStart = clockNs(CLOCK_REALTIME);
    form.Button1->click(); // "スタート"
    // The reference has its own starting point for phase errors, taken right before start(); its
    // truth is judged from wallStart like the clock's.
    referenceStart = TTimer::steadyNowNs();
    reference.start();

    // Stop half-way between two ticks, where a drifting clock shows it most.
    QEventLoop loop;
    // 120 seconds give 120,500 ms. It must be precise: a coarse timer may miss by some percent,
    // which at this length is seconds and would lose the half-second position.
    QTimer::singleShot(seconds * 1000 + 500, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
    // One reading serves both end checks, so the clock and the reference are judged at the same
    // moment.
    const std::int64_t endWall = clockNs(CLOCK_REALTIME) - wallStart;
    const std::int64_t endSteady = TTimer::steadyNowNs();
    // A check that no tick has prompted: it also catches a clock whose ticks have stopped coming,
    // which the handler above could not.
    run.clockTruth.check(shownElapsed(form), endWall);
    run.referenceTruth.check(referenceTicks, endWall);

    // Whole seconds since enabling: 120.5 s give 120 expected ticks. The extra half second keeps
    // this division well away from the point where it would jump to the next number.
    run.clock = phaseStats(clockErrors, (endSteady - form.Timer1->enabledAtNs()) / secondNs);
    run.reference = phaseStats(referenceErrors, (endSteady - referenceStart) / secondNs);
    return run;
}

// The columns that carry a sign are printed with one, so that early and late can be told apart;
// the two magnitudes are not.
void printPhaseRow(const char* name, const char* load, const PhaseStats& s)
{
    std::printf("| %s | %s | %zu of %lld | %+.3f | %.3f | %.3f | %+.3f | %+.3f |\n", name, load, s.ticks,
                (long long)s.expectedTicks, s.medianMs, s.p99Ms, s.maxMs, s.earliestMs, s.lastMs);
}

// The end column sets the seconds shown at the last check beside the exact time elapsed then.
void printTruthRow(const char* name, const char* load, const Truth& t)
{
    std::printf("| %s | %s | %lld | %lld s in %.3f s | %lld (worst %.1f ms) | %lld |\n", name, load,
                (long long)t.checks, (long long)t.endShown, t.endElapsedS, (long long)t.aheadChecks,
                t.worstAheadMs, (long long)t.worstBehind);
}

// Makes both runs before printing a table, as figures 1 and 2 come from the same runs.
void tickFigures(const Options& options)
{
    // The standard allows 0 here when the number of cores is unknown; the second run then has no
    // load.
    const int cores = int(std::thread::hardware_concurrency());
    std::printf("Running the tick phase for %d s idle, then %d s with %d busy processes...\n",
                options.tickSeconds, options.tickSeconds, cores);
    // Both runs pass in silence, so the notice has to be out before they start, even when stdout
    // is a pipe or a file.
    std::fflush(stdout);
    const TickRun idle = runTicks(options.tickSeconds, 0);
    const TickRun loaded = runTicks(options.tickSeconds, cores);
    const std::string loadText = format("%d busy", cores);

    std::printf("\n### 1. Tick phase (error of tick n against enable + n × 1000 ms, %d s)\n\n", options.tickSeconds);
    std::printf("| timer | load | ticks | median ms | p99 ms | max ms | earliest ms | last tick ms |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    printPhaseRow("Timer1 (TForm1)", "idle", idle.clock);
    printPhaseRow("Timer1 (TForm1)", loadText.c_str(), loaded.clock);
    printPhaseRow("reference: QTimer, coarse", "idle", idle.reference);
    printPhaseRow("reference: QTimer, coarse", loadText.c_str(), loaded.reference);
    // The last tick has a limit of its own, as tight as the one for the 99th percentile, because a
    // small drift per tick adds up there. The number of ticks must match exactly.
    const auto phaseHolds = [](const PhaseStats& s) {
        return s.p99Ms <= 5 && s.maxMs <= 20 && std::abs(s.lastMs) <= 5
               && std::int64_t(s.ticks) == s.expectedTicks;
    };
    // Both runs must hold, though the text quotes the loaded one. The reference is printed for
    // comparison and has no part in the result.
    verdict("Tick phase", phaseHolds(idle.clock) && phaseHolds(loaded.clock),
            format("loaded p99 %.3f ms (goal ≤ 5), max %.3f ms (goal ≤ 20), last tick %+.3f ms and %zu of %lld "
                   "ticks (no accumulation); reference coarse QTimer loaded: p99 %.1f ms, max %.1f ms",
                   loaded.clock.p99Ms, loaded.clock.maxMs, loaded.clock.lastMs, loaded.clock.ticks,
                   (long long)loaded.clock.expectedTicks, loaded.reference.p99Ms, loaded.reference.maxMs));

    std::printf("### 2. Truth at the end (seconds shown against wall-clock time elapsed)\n\n");
    std::printf("| clock | load | checks | at the end | checks ahead | most seconds behind |\n");
    std::printf("|---|---|---|---|---|---|\n");
    printTruthRow("large digits (Label17:Label18)", "idle", idle.clockTruth);
    printTruthRow("large digits (Label17:Label18)", loadText.c_str(), loaded.clockTruth);
    printTruthRow("reference: count of coarse QTimer ticks", "idle", idle.referenceTruth);
    printTruthRow("reference: count of coarse QTimer ticks", loadText.c_str(), loaded.referenceTruth);
    // The text gives the checks ahead of both runs together and the worse of their two delays.
    verdict("Truth", idle.clockTruth.holds() && loaded.clockTruth.holds(),
            format("never ahead (%lld checks ahead), at most %lld tick behind (goal: never ahead, ≤ 1 behind)",
                   (long long)(idle.clockTruth.aheadChecks + loaded.clockTruth.aheadChecks),
                   (long long)std::max(idle.clockTruth.worstBehind, loaded.clockTruth.worstBehind)));
}

// ---------------------------------------------------------------------------
// Figures 3 to 5: spawned programs.

struct Spawned {
    // The stored value is the whole line, its first word included; this is how field() finds
    // "firstframe_ns=" in the line kept under that key.
    std::map<std::string, std::string> report; // first word of each line -> rest
    // On Linux wait4 gives the peak resident size in kilobytes.
    long peakRssKb = 0;
    // True only after a normal exit with status 0, so a program stopped for taking too long stays
    // false.
    bool ok = false;
};

// Returns the text between "key=" and the next space. The key is searched for as plain text and
// the first match wins: "voluntary" also occurs inside "involuntary", so it is found rightly only
// because the probe prints voluntary first.
std::optional<std::string> field(const std::string& line, const std::string& key)
{
    const std::size_t at = line.find(key + "=");
    if (at == std::string::npos)
        return std::nullopt;
    const std::size_t from = at + key.size() + 1;
    // On the last field no space is found; the length is then huge and substr stops at the end of
    // the line.
    return line.substr(from, line.find(' ', from) - from);
}

// The environment for a spawned program, on the session bus and X display
// given (or ours).
std::vector<std::string> environmentOn(const std::string& busAddress, const std::string& display = {})
{
    // Copies our environment without the entries that are to be replaced, so that no name stands
    // in it twice. An empty bus address or display leaves the inherited one in place.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        // The numbers are the lengths of the prefixes compared. All KELNA_BENCH_ settings are
        // dropped, so a program started here sees just those the caller adds, and a follower sees
        // none.
        if (std::strncmp(*entry, "QT_QPA_PLATFORM=", 16) != 0 && std::strncmp(*entry, "KELNA_BENCH_", 12) != 0
            && (busAddress.empty() || std::strncmp(*entry, "DBUS_SESSION_BUS_ADDRESS=", 25) != 0)
            && (display.empty() || std::strncmp(*entry, "DISPLAY=", 8) != 0))
            environment.emplace_back(*entry);
    }
    if (!busAddress.empty())
        environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress);
    if (!display.empty())
        environment.push_back("DISPLAY=" + display);
    return environment;
}

// The pointers lead into the strings passed in, which must outlive them and must not be changed or
// added to afterwards. The null at the end is what the spawn functions need to find the end of the
// list.
std::vector<char*> pointersTo(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& each : strings)
        pointers.push_back(each.data());
    pointers.push_back(nullptr);
    return pointers;
}

// A server of its own for one program of a round: the first line it prints
// on the descriptor given, read as its address. Stopped with the round.
class PrivateServer {
public:
    // Starts the server and waits until it has printed a full line, so that once the constructor
    // returns with an address the server can be used. On failure the address stays empty, which is
    // what callers test.
    PrivateServer(std::vector<std::string> arguments, int printsOn, const std::string& prefix)
    {
        int pipeFds[2];
        if (pipe(pipeFds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], printsOn);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        if (pipeFds[1] != printsOn)
            posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
        // Its complaints (file limits, fonts) are no figure of ours.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        // A server that reports on another descriptor gets its stdout silenced; one that reports
        // on stdout must keep it, as that is the pipe.
        if (printsOn != STDOUT_FILENO)
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        std::vector<char*> argv = pointersTo(arguments);
        // The variant that searches PATH, since the servers are given by bare name.
        const bool spawned = posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        // Our copy of the writing end has to go, or read would never report the end of the pipe
        // when a server quits without an address.
        close(pipeFds[1]);
        char buffer[512];
        std::string line;
        pollfd readable{pipeFds[0], POLLIN, 0};
        // The line may come in pieces, so reading goes on until a newline is there. Each wait
        // lasts 10 s at most.
        while (spawned && line.find('\n') == std::string::npos && poll(&readable, 1, 10000) > 0) {
            const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
            // Zero means that the server has closed its end, and a negative value an error;
            // neither will bring an address.
            if (got <= 0)
                break;
            line.append(buffer, std::size_t(got));
        }
        close(pipeFds[0]);
        // Only a finished line counts; what follows it is dropped. With the prefix ":" a printed 5
        // becomes the display ":5".
        if (const std::size_t end = line.find('\n'); end != std::string::npos)
            address = prefix + line.substr(0, end);
    }
    ~PrivateServer()
    {
        // The id is 0 when nothing was started, and kill with 0 would signal our own process
        // group.
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            // Waits for the end, so that no server of one round is still running in the next.
            waitpid(m_pid, nullptr, 0);
        }
    }
    // Two copies would both stop the same process.
    PrivateServer(const PrivateServer&) = delete;
    PrivateServer& operator=(const PrivateServer&) = delete;

    std::string address; // empty when the server did not start

private:
    pid_t m_pid = 0;
};

// A session bus of its own for one clock, so that two clocks can run side by
// side, each owning the program's name on its bus.
struct PrivateBus : PrivateServer {
    // Without --nofork the daemon would carry on under another process id than the one the
    // destructor stops. The printed address is complete, so it needs no prefix.
    PrivateBus()
        : PrivateServer({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"},
                        STDOUT_FILENO, "")
    {
    }
};

// An X server of its own for one program: on a shared one, the programs of a
// round wait for each other's replies at every tick, since they tick together.
struct PrivateDisplay : PrivateServer {
    // With -displayfd the server picks a free display number itself and writes it to descriptor 3,
    // so several can start at once without agreeing on numbers. With -noreset it does not start
    // afresh when its last client leaves.
    PrivateDisplay()
        : PrivateServer({"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten",
                         "tcp", "-noreset"},
                        3, ":")
    {
    }
};

// kelna --status --follow --json on a clock's bus, as a panel runs it; its
// lines go to a file, to be counted once the clock has ended.
struct Follower {
    // Stays 0 when no follower could be kept running; endFollower() then does nothing and the
    // final judgement fails.
    pid_t pid = 0;
    std::string lines;
    // -1 stands for no normal exit, be it never started or ended by a signal.
    int exitStatus = -1;
    double cpuUs = 0;
    std::int64_t startedNs = 0, endedNs = 0;
    // Voluntary context switches, counted as wake-ups just as the probe does for the programs.
    long wakeUps = 0;
};

// Started again until the clock holds its name and the follower stays.
Follower startFollower(const QString& program, const std::string& busAddress, const std::string& out)
{
    // Returns as soon as a follower has stayed up for 300 ms. With 100 attempts that is about 30 s
    // for the clock to appear on its bus.
    Follower follower;
    std::vector<std::string> environment = environmentOn(busAddress);
    std::vector<char*> envp = pointersTo(environment);
    std::vector<std::string> arguments{program.toStdString(), "--status", "--follow", "--json"};
    std::vector<char*> argv = pointersTo(arguments);
    for (int attempt = 0; attempt < 100; ++attempt) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Truncated at each attempt, so that lines from an earlier, failed one are not counted.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        // Set anew each time: the follower's lifetime, by which its CPU time is divided, must not
        // include failed attempts.
        follower.startedNs = clockNs(CLOCK_MONOTONIC);
        const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        // A program that cannot be started at all is not tried again; only one that starts and
        // then quits is.
        if (failed)
            return follower;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Zero means that the child is still running. Otherwise it has quit and this call has
        // reaped it, so the next attempt leaves nothing behind.
        if (waitpid(pid, nullptr, WNOHANG) == 0) {
            follower.pid = pid;
            return follower;
        }
    }
    return follower;
}

// Waits for a follower to end with its clock.
void endFollower(Follower& follower, const std::string& out)
{
    // Both wait4 and kill take 0 to mean the whole process group, so a follower that never started
    // must not get further.
    if (follower.pid <= 0)
        return;
    int status = 0;
    rusage usage{};
    // It ends by itself once its clock has left the bus; a stuck one is stopped.
    for (int waited = 0; waited < 100 && wait4(follower.pid, &status, WNOHANG, &usage) == 0; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Signal 0 only asks whether the process exists. If the loop has reaped it, it is gone; if it
    // is still there after some 10 s, it is stopped by force.
    if (kill(follower.pid, 0) == 0) {
        kill(follower.pid, SIGKILL);
        wait4(follower.pid, &status, 0, &usage);
    }
    follower.endedNs = clockNs(CLOCK_MONOTONIC);
    // A follower that had to be killed gets -1 here, which later fails the verdict.
    follower.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // User and system time together, in microseconds: 1 s and 250,000 µs make 1,250,000.
    follower.cpuUs = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6
                     + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    follower.wakeUps = usage.ru_nvcsw;
    // Read only now that the writer has ended, so the file is complete.
    QFile file(QString::fromStdString(out));
    if (file.open(QIODevice::ReadOnly))
        follower.lines = file.readAll().toStdString();
}

// Runs one program to its end and returns its report lines, peak memory and success. It blocks all
// that time, which is why the cost runs call it from threads. For a start-up probe costSeconds is
// 0.
Spawned spawnProbe(const QString& program, const char* probe, const QByteArray& platform, int costSeconds,
                   const std::string& busAddress = {}, const std::string& display = {})
{
    std::vector<std::string> environment = environmentOn(busAddress, display);
    environment.push_back("QT_QPA_PLATFORM=" + platform.toStdString());
    environment.push_back(std::string("KELNA_BENCH_PROBE=") + probe);
    environment.push_back("KELNA_BENCH_SECONDS=" + std::to_string(costSeconds));

    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);

    const std::string path = program.toStdString();
    // The spawn interface takes char* without const but does not write through it.
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    // The clock starts now: the child subtracts this from its first frame.
    environment.push_back("KELNA_BENCH_SPAWN_NS=" + std::to_string(clockNs(CLOCK_MONOTONIC)));
    // Built only after the last push_back, because a growing vector moves its strings and would
    // leave earlier pointers dangling.
    std::vector<char*> envp = pointersTo(environment);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // As long as we held the writing end too, the loop below would never see the end of the
    // output.
    close(pipeFds[1]);
    Spawned result;
    if (failed) {
        close(pipeFds[0]);
        return result;
    }

    std::string output;
    // For 20 s this gives 90 s, while a cost probe takes about 1.5 + 20 + 12.5 + 20 = 54 s. A
    // start-up probe, with 0, gets 30 s.
    const std::int64_t giveUpAt = clockNs(CLOCK_MONOTONIC) + std::int64_t(costSeconds * 3 + 30) * secondNs;
    for (;;) {
        pollfd readable{pipeFds[0], POLLIN, 0};
        // Worked out anew before each wait, so the limit covers the whole run and a program that
        // keeps printing cannot extend it.
        const int left = int((giveUpAt - clockNs(CLOCK_MONOTONIC)) / msNs);
        if (left <= 0 || poll(&readable, 1, left) <= 0) {
            // The wait4 below then reports an end by signal, which leaves ok false; lines received
            // so far are still parsed.
            kill(pid, SIGKILL);
            break;
        }
        char buffer[4096];
        const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        output.append(buffer, std::size_t(got));
    }
    close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    // Gives the usage of just this child; the totals for all children would mix in programs of
    // other runs.
    wait4(pid, &status, 0, &usage);
    result.peakRssKb = usage.ru_maxrss;
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::size_t from = 0;
    while (from < output.size()) {
        const std::size_t end = output.find('\n', from);
        const std::string line = output.substr(from, end - from);
        const std::size_t space = line.find(' ');
        const std::size_t equals = line.find('=');
        // The key ends at the first space or equals sign: "alone seconds=20.001" is kept under
        // "alone", "firstframe_ns=81 application_ns=60" under "firstframe_ns". A sign that is
        // missing gives the largest value and so loses the comparison.
        const std::string key = line.substr(0, std::min(space, equals));
        result.report[key] = line;
        // A last line without a newline is still taken, and the loop then ends.
        from = end == std::string::npos ? output.size() : end + 1;
    }
    return result;
}

// Takes its values by copy, so sorting leaves the caller's order alone. An even count gives the
// mean of the middle two: 1, 2, 4, 9 gives 3. No values give 0.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct CostRow {
    // medianCost() fills this struct by position, so the order of the fields must match there.
    // statMs is the sum over the window, unlike its neighbours, which are per second.
    double seconds = 0, cpuUsPerSecond = 0, statMs = 0, wakeUpsPerSecond = 0, involuntaryPerSecond = 0;
    double paintsPerSecond = 0, pixelsPerSecond = 0;
};

// Turns a phase's report line into rates. A phase that was not reported, or one without a length,
// gives no row instead of a division by zero.
std::optional<CostRow> costRow(const Spawned& spawned, const std::string& phase)
{
    const auto found = spawned.report.find(phase);
    if (found == spawned.report.end())
        return std::nullopt;
    const std::string& line = found->second;
    CostRow row;
    row.seconds = std::stod(field(line, "seconds").value_or("0"));
    if (row.seconds <= 0)
        return std::nullopt;
    // The kernel counts stat times in ticks of this rate: at 100 a second, 7 ticks are 70 ms.
    const double clockTicks = double(sysconf(_SC_CLK_TCK));
    // Nanoseconds to microseconds, then per second: 30,000,000 ns over 20 s are 1500 µs/s.
    row.cpuUsPerSecond = std::stod(field(line, "cpu_ns").value_or("0")) / 1000.0 / row.seconds;
    row.statMs = std::stod(field(line, "stat_ticks").value_or("0")) * 1000.0 / clockTicks;
    row.wakeUpsPerSecond = std::stod(field(line, "voluntary").value_or("0")) / row.seconds;
    row.involuntaryPerSecond = std::stod(field(line, "involuntary").value_or("0")) / row.seconds;
    row.paintsPerSecond = std::stod(field(line, "paints").value_or("0")) / row.seconds;
    row.pixelsPerSecond = std::stod(field(line, "painted_px").value_or("0")) / row.seconds;
    return row;
}

// Each figure the median over the runs, taken on its own.
std::optional<CostRow> medianCost(const std::vector<Spawned>& runs, const std::string& phase)
{
    std::vector<double> seconds, cpu, stat, wakeUps, preemptions, paints, pixels;
    for (const Spawned& run : runs) {
        if (const std::optional<CostRow> row = costRow(run, phase)) {
            seconds.push_back(row->seconds);
            cpu.push_back(row->cpuUsPerSecond);
            stat.push_back(row->statMs);
            wakeUps.push_back(row->wakeUpsPerSecond);
            preemptions.push_back(row->involuntaryPerSecond);
            paints.push_back(row->paintsPerSecond);
            pixels.push_back(row->pixelsPerSecond);
        }
    }
    // One run without this phase voids the whole row, so that a median never rests on fewer runs
    // than the table claims.
    if (seconds.size() != runs.size())
        return std::nullopt;
    return CostRow{median(seconds), median(cpu),    median(stat),  median(wakeUps),
                   median(preemptions), median(paints), median(pixels)};
}

// Measures start-up first and cost second, and prints tables 3 to 5 only when both are done. If a
// program fails to start up or a private server is lacking, it counts a failure and returns with
// no table.
void programFigures(const Options& options, const QByteArray& platform)
{
    const QString folder = QCoreApplication::applicationDirPath();
    const QString clock = folder + u"/kelna_probed"_s;
    const QString bare = folder + u"/kelna_bare_window"_s;
    std::printf("Starting each program %d times, then measuring their cost for 2 × %d s (platform %s)...\n",
                options.startupRuns, options.costSeconds, platform.constData());
    std::fflush(stdout);

    std::vector<double> clockStart, bareStart, clockRss, bareRss;
    std::vector<double> clockLoaded, bareLoaded; // spawn to QApplication built
    // Alternate the two, so that a passing disturbance hits both alike.
    for (int run = 0; run < options.startupRuns + 1; ++run) {
        for (const bool isClock : {true, false}) {
            const Spawned spawned = spawnProbe(isClock ? clock : bare, "startup", platform, 0);
            const auto frame = spawned.report.find("firstframe_ns");
            if (!spawned.ok || frame == spawned.report.end()) {
                std::printf("%s did not report a first frame\n", isClock ? "kelna" : "bare window");
                // No verdict is printed on this way out, so the failure is counted by hand to
                // reach the exit status.
                ++verdictsFailed;
                return;
            }
            if (run == 0)
                continue; // the first start warms the disk cache
            const double ms = std::stod(field(frame->second, "firstframe_ns").value()) / 1e6;
            (isClock ? clockStart : bareStart).push_back(ms);
            (isClock ? clockLoaded : bareLoaded).push_back(std::stod(field(frame->second, "application_ns").value_or("0")) / 1e6);
            (isClock ? clockRss : bareRss).push_back(double(spawned.peakRssKb) / 1024.0);
        }
    }
    // The cost runs go side by side, so that all meet the same machine;
    // five rounds, and the median of each figure. Each clock has a session
    // bus of its own: one with nobody listening, one followed as a panel
    // follows it (kelna --status --follow --json). On X11 each program has an
    // X server of its own too.
    std::vector<Spawned> clockCosts, followedCosts, bareCosts;
    std::vector<Follower> followers;
    const QString followerProgram = QDir(folder).filePath(u"../kelna"_s);
    // One file serves all rounds: each follower has ended and been read before the next round
    // truncates it.
    const std::string followerOut = QDir::temp().filePath(u"kelna-bench-follower.jsonl"_s).toStdString();
    const bool onX11 = platform == "xcb";
    for (int round = 0; round < options.costRounds; ++round) {
        // These live for one round and are stopped at its end, after the programs and the follower
        // that use them have finished.
        PrivateBus alone, followed;
        // Optional, because constructing one already starts an X server, which the offscreen
        // platform does not need. Index 0 is the clock's, 1 the followed clock's, 2 the bare
        // window's.
        std::optional<PrivateDisplay> displays[3];
        if (onX11)
            for (auto& display : displays)
                display.emplace();
        // The empty string off X11 makes environmentOn() leave DISPLAY as it is.
        const auto displayOf = [&](int program) { return onX11 ? displays[program]->address : std::string(); };
        if (alone.address.empty() || followed.address.empty()
            || (onX11 && (displayOf(0).empty() || displayOf(1).empty() || displayOf(2).empty()))) {
            std::printf("no private session bus (dbus-daemon) or X server (Xvfb) for the cost runs\n");
            ++verdictsFailed;
            return;
        }
        // The async policy forces a thread for each; without it the library could put a run off
        // until get() and the three would not overlap.
        auto clockRun = std::async(std::launch::async, [&] {
            return spawnProbe(clock, "cost", platform, options.costSeconds, alone.address, displayOf(0));
        });
        auto followedRun = std::async(std::launch::async, [&] {
            return spawnProbe(clock, "cost", platform, options.costSeconds, followed.address, displayOf(1));
        });
        auto bareRun = std::async(std::launch::async, [&] {
            return spawnProbe(bare, "cost", platform, options.costSeconds, {}, displayOf(2));
        });
        // Called while the clock is still starting up, hence the repeated attempts inside.
        Follower follower = startFollower(followerProgram, followed.address, followerOut);
        clockCosts.push_back(clockRun.get());
        followedCosts.push_back(followedRun.get());
        bareCosts.push_back(bareRun.get());
        // The followed clock has ended by now, but its bus lives until the round closes, so the
        // follower has to notice the clock leaving rather than the bus.
        endFollower(follower, followerOut);
        followers.push_back(follower);
    }
    std::remove(followerOut.c_str());
    const auto peakOf = [](const std::vector<Spawned>& runs) {
        std::vector<double> peaks;
        for (const Spawned& run : runs)
            peaks.push_back(double(run.peakRssKb) / 1024.0);
        return median(peaks);
    };
    const auto allOk = [](const std::vector<Spawned>& runs) {
        return std::all_of(runs.begin(), runs.end(), [](const Spawned& run) { return run.ok; });
    };

    // Needs at least one value. parseOptions() allows no fewer than one start-up run, and the
    // warming start comes on top of that.
    const auto minOf = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
    const auto maxOf = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
    std::printf("\n### 3. Start-up (spawn to first painted frame, %zu runs each, %s)\n\n", clockStart.size(),
                platform.constData());
    std::printf("| program | median ms | fastest ms | slowest ms | of which up to QApplication, median ms |\n"
                "|---|---|---|---|---|\n");
    std::printf("| kelna | %.1f | %.1f | %.1f | %.1f |\n", median(clockStart), minOf(clockStart), maxOf(clockStart),
                median(clockLoaded));
    std::printf("| reference: bare Qt window | %.1f | %.1f | %.1f | %.1f |\n", median(bareStart), minOf(bareStart),
                maxOf(bareStart), median(bareLoaded));
    const double startRatio = median(clockStart) / median(bareStart);
    verdict("Start-up", startRatio <= 1.2, format("%.1f ms against %.1f ms, ratio %.2f (goal ≤ 1.2)",
                                                   median(clockStart), median(bareStart), startRatio));

    // The worse of the two clocks, so being followed may not cost extra memory unnoticed.
    const double clockPeak = std::max(peakOf(clockCosts), peakOf(followedCosts));
    const double barePeak = peakOf(bareCosts);
    std::printf("### 4. Memory (peak RSS)\n\n");
    std::printf("| program | at first frame, median MB | after %d s alone and %d s counting, median of %d MB |\n"
                "|---|---|---|\n",
                options.costSeconds, options.costSeconds, options.costRounds);
    std::printf("| kelna | %.1f | %.1f |\n", median(clockRss), peakOf(clockCosts));
    std::printf("| kelna, followed by kelna --status --follow | | %.1f |\n", peakOf(followedCosts));
    std::printf("| reference: bare Qt window | %.1f | %.1f |\n", median(bareRss), barePeak);
    // The worse of two ratios, at the peak of the cost runs and at the first frame. The verdict's
    // text quotes the megabytes of the former only, so its ratio can come from the other pair.
    const double rssRatio = std::max(clockPeak / barePeak, median(clockRss) / median(bareRss));
    verdict("Memory", allOk(clockCosts) && allOk(followedCosts) && allOk(bareCosts) && rssRatio <= 1.2,
            format("%.1f MB against %.1f MB, ratio %.2f (goal ≤ 1.2)", clockPeak, barePeak, rssRatio));

    const std::optional<CostRow> alone = medianCost(clockCosts, "alone");
    const std::optional<CostRow> counting = medianCost(clockCosts, "counting");
    // The bare window counts from its start, so only the phase that lines up with the counting
    // clock is used.
    const std::optional<CostRow> reference = medianCost(bareCosts, "counting");
    const std::optional<CostRow> followedAlone = medianCost(followedCosts, "alone");
    const std::optional<CostRow> followedCounting = medianCost(followedCosts, "counting");
    std::printf("### 5. Cost of a running clock (whole process, all threads; median of %d side-by-side runs; "
                "counting measured from 12.5 s after the start, once every digit has been drawn)\n\n",
                options.costRounds);
    std::printf("| program | state | seconds | CPU µs/s (one tick a second) | CPU ms (/proc/self/stat) | "
                "wake-ups/s | preemptions/s | paint events/s | pixels painted/s |\n"
                "|---|---|---|---|---|---|---|---|---|\n");
    // A figure that could not be gathered leaves its row out of the table; judge() then fails on
    // it.
    const auto printCost = [](const char* name, const char* state, const std::optional<CostRow>& row) {
        if (row)
            std::printf("| %s | %s | %.1f | %.0f | %.0f | %.2f | %.2f | %.1f | %.0f |\n", name, state, row->seconds,
                        row->cpuUsPerSecond, row->statMs, row->wakeUpsPerSecond, row->involuntaryPerSecond,
                        row->paintsPerSecond, row->pixelsPerSecond);
    };
    printCost("kelna", "\"start\" (nothing running)", alone);
    printCost("kelna", "\"valid\" (counting down)", counting);
    printCost("kelna, one follower", "\"start\" (nothing running)", followedAlone);
    printCost("kelna, one follower", "\"valid\" (counting down)", followedCounting);
    printCost("reference: bare Qt window", "its label redrawn each second", reference);

    // The follower itself, over its whole life: a line and a wake-up a tick.
    std::vector<double> followerCpu, followerWakeUps, followerLines;
    bool followersOk = !followers.empty();
    for (const Follower& follower : followers) {
        const double seconds = double(follower.endedNs - follower.startedNs) / double(secondNs);
        // One follower that did not start, was killed or ended with an error spoils the result for
        // all rounds.
        followersOk = followersOk && follower.pid > 0 && follower.exitStatus == 0 && seconds > 0;
        followerCpu.push_back(seconds > 0 ? follower.cpuUs / seconds : 0);
        followerWakeUps.push_back(seconds > 0 ? double(follower.wakeUps) / seconds : 0);
        // Counts newlines, so a last line that was cut short is left out.
        followerLines.push_back(double(std::count(follower.lines.begin(), follower.lines.end(), '\n')));
    }
    std::printf("\nThe follower (kelna --status --follow --json), over its whole life, median of %zu: "
                "%.0f µs CPU/s, %.2f wake-ups/s, %.0f lines, %s\n\n",
                followers.size(), median(followerCpu), median(followerWakeUps), median(followerLines),
                followersOk ? "each ended by itself with its clock" : "NOT every one ended by itself with its clock");

    // The guard: within a tenth of the bare window's CPU per tick and
    // wake-ups, as the median of each round's own ratio, for a round meets
    // one state of the shared machine.
    const auto ratios = [&](const std::vector<Spawned>& clocks, double CostRow::*figure) {
        std::vector<double> each;
        for (std::size_t round = 0; round < clocks.size(); ++round) {
            const std::optional<CostRow> mine = costRow(clocks[round], "counting");
            const std::optional<CostRow> bares = costRow(bareCosts[round], "counting");
            // Also passes over a reference of zero, by which nothing can be divided.
            if (mine && bares && (*bares).*figure > 0)
                each.push_back((*mine).*figure / (*bares).*figure);
        }
        return each;
    };
    const auto listed = [](const std::vector<double>& values) {
        std::string text;
        for (double value : values)
            text += (text.empty() ? "" : ", ") + format("%.2f", value);
        return text;
    };
    // Three conditions meet here: both medians of the per-round ratios at most 1.1, an idle clock
    // waking less than once in two seconds, and whatever the caller adds as alsoOk.
    const auto judge = [&](const char* name, const std::vector<Spawned>& clocks, const std::optional<CostRow>& idle,
                           bool alsoOk) {
        const std::vector<double> cpu = ratios(clocks, &CostRow::cpuUsPerSecond);
        const std::vector<double> wakeUps = ratios(clocks, &CostRow::wakeUpsPerSecond);
        // Tested ahead of everything that reads idle, both in the condition and in the text, so an
        // absent row is never dereferenced.
        const bool complete = idle && cpu.size() == clocks.size() && wakeUps.size() == clocks.size();
        verdict(name, alsoOk && complete && median(cpu) <= 1.1 && median(wakeUps) <= 1.1 && idle->wakeUpsPerSecond < 0.5,
                complete ? format("counting, per round against the bare window beside it: CPU per tick %s (median "
                                  "%.2f), wake-ups %s (median %.2f); nothing running: %.2f wake-ups/s (goal: medians "
                                  "≤ 1.1; fewer than one wake-up in 2 s idle)",
                                  listed(cpu).c_str(), median(cpu), listed(wakeUps).c_str(), median(wakeUps),
                                  idle->wakeUpsPerSecond)
                         : std::string("a program did not report its cost"));
    };
    judge("Cost, nobody listening", clockCosts, alone, true);
    // The followed clock also answers for its followers: if one did not end by itself, the verdict
    // fails however low the cost.
    judge("Cost, one follower", followedCosts, followedAlone, followersOk);
}

Options parseOptions(const QStringList& arguments)
{
    Options options;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // Steps i on to the option's value. A missing value or one that is no number gives 0,
        // which the callers raise to their minimum: "--seconds abc" runs for 3 s.
        const auto next = [&] { return i + 1 < arguments.size() ? arguments[++i].toInt() : 0; };
        if (argument == u"--seconds")
            options.tickSeconds = std::max(3, next());
        else if (argument == u"--startup-runs")
            options.startupRuns = std::max(1, next());
        else if (argument == u"--cost-seconds")
            options.costSeconds = std::max(2, next());
        else if (argument == u"--cost-rounds")
            options.costRounds = std::max(1, next());
        else if (argument == u"--quick") {
            // Options apply in the order given: "--quick --seconds 30" ticks for 30 s, the other
            // way round for 10. The number of cost rounds is not touched.
            options.tickSeconds = 10;
            options.startupRuns = 5;
            options.costSeconds = 5;
        } else if (argument == u"--only-ticks")
            options.programs = false;
        else if (argument == u"--only-programs")
            options.ticks = false;
        else {
            std::fprintf(stderr,
                         "usage: kelna_bench [--quick] [--seconds N (tick runs, default 120)] [--startup-runs N "
                         "(default 15)] [--cost-seconds N (default 20)] [--cost-rounds N (default 5)] "
                         "[--only-ticks | --only-programs]\n");
            // Kept apart from 1, which means that a goal was missed.
            std::exit(2);
        }
    }
    return options;
}

} // namespace

int main(int argc, char* argv[])
{
    // The programs run on the display we were given; this process ticks offscreen.
    const QByteArray childPlatform = qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb";
    // Has to be set before QApplication is built, as that is when Qt loads its platform plugin.
    // environmentOn() drops it again for the programs, which get childPlatform instead.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    setBeepHandler([] {});
    // Read after QApplication has taken out the options meant for Qt, which would otherwise end in
    // the usage message.
    const Options options = parseOptions(QCoreApplication::arguments());

    std::printf("## kelna benchmark\n\n%u cores; Qt %s\n\n", std::thread::hardware_concurrency(), qVersion());
    if (options.programs)
        programFigures(options, childPlatform);
    if (options.ticks)
        tickFigures(options);
    std::printf("%s\n", verdictsFailed ? "Some goals were missed." : "Every goal is met.");
    // Lets a script tell a missed goal from success without reading the tables.
    return verdictsFailed ? 1 : 0;
}
