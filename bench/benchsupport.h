#pragma once
// What the benchmarks that start real programs share: the monotonic clock
// that the probe reports on too, the verdicts as they are printed, the
// quantiles, and a spawned program read line by line.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace bench {

inline constexpr std::int64_t msNs = 1'000'000;
inline constexpr std::int64_t secondNs = 1000 * msNs;

inline std::int64_t nowNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * secondNs + now.tv_nsec;
}

inline std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
inline std::string format(const char* pattern, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(buffer, sizeof buffer, pattern, args);
    va_end(args);
    return buffer;
}

// Each verdict printed as the benchmarks print them; the misses counted for the exit status.
inline int verdictsFailed = 0;
inline void verdict(const char* figure, bool pass, const std::string& detail)
{
    std::printf("\n**%s: %s** — %s\n\n", figure, pass ? "PASS" : "FAIL", detail.c_str());
    std::fflush(stdout);
    if (!pass)
        ++verdictsFailed;
}

inline double quantile(std::vector<double> values, double q)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t at = std::size_t(std::ceil(q * double(values.size()))) - (q > 0 ? 1 : 0);
    return values[std::min(at, values.size() - 1)];
}

inline double median(const std::vector<double>& values)
{
    return quantile(values, 0.5);
}

// A program spawned with our environment (less the probe's settings, with
// the ones given in their place), its standard output read line by line.
class Child {
public:
    // quiet: its standard error to /dev/null (a server's chatter), else ours.
    Child(const std::string& program, const std::vector<std::string>& arguments,
          const std::vector<std::string>& extraEnvironment = {}, bool quiet = false)
    {
        // Ours, less the probe's settings, with the ones given in their place.
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry) {
            const std::string variable(*entry);
            const std::string name = variable.substr(0, variable.find('=') + 1);
            const bool given = std::any_of(extraEnvironment.begin(), extraEnvironment.end(),
                                           [&](const std::string& extra) { return extra.rfind(name, 0) == 0; });
            if (!given && name.rfind("KELNA_BENCH_", 0) != 0)
                environment.push_back(variable);
        }
        environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        if (quiet)
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> all{program};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv, envp;
        for (std::string& argument : all)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        for (std::string& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        m_out = pipeFds[0];
    }
    ~Child()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0)
            ::close(m_out);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return m_pid; }
    // Whether it has ended (and then it is waited for).
    bool exited()
    {
        int status = 0;
        if (m_pid > 0 && ::waitpid(m_pid, &status, WNOHANG) == m_pid)
            m_pid = -1;
        return m_pid < 0;
    }
    // Asks it to end, and reads what it says until it has.
    void terminate(int timeoutMs)
    {
        if (m_pid > 0)
            ::kill(m_pid, SIGTERM);
        finish(timeoutMs);
    }

    // The next line, or nullopt at the end or when the time is up.
    std::optional<std::string> line(int timeoutMs)
    {
        const std::int64_t end = nowNs() + std::int64_t(timeoutMs) * msNs;
        for (;;) {
            if (const std::size_t at = m_buffer.find('\n'); at != std::string::npos) {
                std::string line = m_buffer.substr(0, at);
                m_buffer.erase(0, at + 1);
                m_lines.push_back(line);
                return line;
            }
            // With no time left, still what has come already.
            const std::int64_t left = std::max<std::int64_t>(0, (end - nowNs()) / msNs);
            pollfd readable{m_out, POLLIN, 0};
            if (::poll(&readable, 1, int(left)) <= 0)
                return std::nullopt;
            char bytes[4096];
            const ssize_t n = ::read(m_out, bytes, sizeof bytes);
            if (n <= 0) {
                m_ended = true;
                return std::nullopt;
            }
            m_buffer.append(bytes, std::size_t(n));
        }
    }
    // Reads to the end and waits for the program; its peak memory in KiB.
    long finish(int timeoutMs)
    {
        while (line(timeoutMs)) {
        }
        rusage usage{};
        int status = 0;
        if (m_pid > 0 && ::wait4(m_pid, &status, 0, &usage) == m_pid) {
            m_pid = -1;
            m_succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            m_end = WIFEXITED(status)     ? "status " + std::to_string(WEXITSTATUS(status))
                    : WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                          : "?";
        }
        return usage.ru_maxrss;
    }
    // How it ended, once finished: "status 0", "signal 11"; empty before.
    const std::string& end() const { return m_end; }
    // Whether its output has ended: it closed it, or it ended.
    bool ended() const { return m_ended; }
    // Whether it ended by itself with status 0, once finished.
    bool succeeded() const { return m_succeeded; }
    // Its output so far, without waiting.
    void take()
    {
        while (line(0)) {
        }
    }
    // The last line that starts with key.
    std::string report(const std::string& key) const
    {
        for (auto it = m_lines.rbegin(); it != m_lines.rend(); ++it)
            if (it->rfind(key, 0) == 0)
                return *it;
        return {};
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    bool m_succeeded = false;
    bool m_ended = false;
    std::string m_end;
    std::string m_buffer;
    std::vector<std::string> m_lines;
};

// The number after " key=" in a report line, or 0.
inline double field(const std::string& line, const std::string& key)
{
    const std::size_t at = line.find(" " + key + "=");
    if (at == std::string::npos)
        return 0;
    return std::atof(line.c_str() + at + key.size() + 2);
}

} // namespace bench
