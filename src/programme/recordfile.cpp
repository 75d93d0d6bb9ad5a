#include "recordfile.h"

#include <QFile>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace programme {

namespace {

// How long a line that could not be written waits before it is tried again.
constexpr std::chrono::seconds retryEvery{1};

QString errorText(int error)
{
    char buffer[256];
    return QString::fromLocal8Bit(strerror_r(error, buffer, sizeof buffer));
}

void say(const QString& line)
{
    const QByteArray text = (u"kelna: "_s + line + u'\n').toUtf8();
    std::fwrite(text.constData(), 1, std::size_t(text.size()), stderr);
    std::fflush(stderr);
}

// The file itself, on the writer thread only. Each call gives "" when it
// went through, or why not; after a failure the file is opened afresh.
class Appender {
public:
    Appender(const QString& path, const QByteArray& header) : m_path(QFile::encodeName(path)), m_header(header) {}
    ~Appender() { shut(); }

    // Open, with the header in it: the file that is at the path now. One
    // replaced or deleted since is let go, and nothing of it is touched.
    QString ready()
    {
        if (m_fd >= 0) {
            struct stat there {};
            struct stat open {};
            if (::stat(m_path.constData(), &there) == 0 && ::fstat(m_fd, &open) == 0
                && there.st_dev == open.st_dev && there.st_ino == open.st_ino)
                return QString();
            shut();
        }
        m_fd = ::open(m_path.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (m_fd < 0)
            return errorText(errno);
        struct stat file {};
        if (::fstat(m_fd, &file) != 0)
            return failed(errorText(errno));
        m_lineBreakFirst = false;
        if (file.st_size == 0)
            return write(m_header);
        // A file edited by hand may lack its last line break; a line of
        // ours never starts on the end of someone else's.
        char last = '\n';
        if (::pread(m_fd, &last, 1, file.st_size - 1) != 1)
            return failed(errorText(errno));
        m_lineBreakFirst = last != '\n';
        return QString();
    }

    // One line, to the file at the path now (ready()).
    QString append(const QByteArray& line)
    {
        if (QString why = ready(); !why.isEmpty())
            return why;
        return write(line);
    }

private:
    // One line, in one write(), durable once this returns "". A write cut
    // short (a full disk) is taken back, so that no half line stays.
    QString write(QByteArray line)
    {
        if (m_lineBreakFirst)
            line.prepend('\n');
        struct stat before {};
        if (::fstat(m_fd, &before) != 0)
            return failed(errorText(errno));
        ssize_t written;
        do
            written = ::write(m_fd, line.constData(), std::size_t(line.size()));
        while (written < 0 && errno == EINTR);
        int error = written < 0 ? errno : ENOSPC; // a short write means the disk is full
        if (written == line.size()) {
            if (::fsync(m_fd) == 0) {
                m_lineBreakFirst = false;
                return QString();
            }
            error = errno;
        }
        // Not on the disk, or not all of it: the file goes back to what it was.
        if (written > 0 && ::ftruncate(m_fd, before.st_size) != 0)
            return failed(errorText(error) + u"; and a part of a line could not be taken back: "_s
                          + errorText(errno));
        return failed(errorText(error));
    }

    QString failed(const QString& why)
    {
        shut();
        return why;
    }
    void shut()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    QByteArray m_path;
    QByteArray m_header;
    int m_fd = -1;
    bool m_lineBreakFirst = false;
};

// The rows never written, where the program's messages go, as they would
// have been written.
void printLeft(const QString& path, const std::vector<QByteArray>& lines)
{
    if (lines.empty())
        return;
    QByteArray text = "kelna: the record " + path.toUtf8() + " could not be written; "
                      + QByteArray::number(qsizetype(lines.size())) + " of its rows follow\n";
    for (const QByteArray& line : lines)
        text += line;
    std::fwrite(text.constData(), 1, std::size_t(text.size()), stderr);
    std::fflush(stderr);
}

// The writer is woken, and answers, through eventfds, which a signal
// handler may write to and wait on.
void notify(int fd)
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
}

std::int64_t monotonicMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// Whether fd was notified, or flag set, by the deadline (-1: none). Without
// an fd (none could be made) it looks at flag every tenth of a second, and a
// wait with no deadline ends after one look.
bool waitFor(int fd, std::int64_t deadlineMs, const std::atomic<bool>* flag = nullptr)
{
    for (;;) {
        if (flag && flag->load())
            return true;
        const std::int64_t left = deadlineMs < 0 ? -1 : std::max<std::int64_t>(0, deadlineMs - monotonicMs());
        const std::int64_t most = fd < 0 ? 100 : 60'000;
        pollfd wait{fd, POLLIN, 0}; // poll() passes over a negative fd
        if (::poll(&wait, 1, int(left < 0 ? most : std::min(left, most))) > 0)
            return true;
        if (fd < 0 && deadlineMs < 0)
            return false;
        if (deadlineMs >= 0 && monotonicMs() >= deadlineMs)
            return flag && flag->load();
    }
}

} // namespace

struct RecordFile::Shared {
    Shared()
        : wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), done(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
    }
    ~Shared()
    {
        ::close(wake);
        ::close(done);
    }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    std::mutex mutex;
    std::deque<QByteArray> lines;                          // waiting to be written, in order
    std::optional<std::pair<QByteArray, QByteArray>> underWay; // the line under way, less its time
    Report report;
    Stamp stamp;
    bool abandoned = false; // close() has taken what is left, to print it

    // Asked without the mutex, so that a signal handler can ask.
    std::atomic<bool> finishing{false};
    std::atomic<bool> finished{false};
    std::atomic<pid_t> writer{0};
    const int wake; // a line to write, or finishing
    const int done; // signalled once, when the writer has finished
};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free,
              "touched from a signal handler");

namespace {

// Every file open, for finishAll(); plain atomics, so that nothing of it is
// made or torn down at the program's start or end.
std::atomic<RecordFile::Shared*> openFiles[16];

void ask(RecordFile::Shared& s)
{
    s.finishing.store(true);
    notify(s.wake);
}

void writeLines(std::shared_ptr<RecordFile::Shared> shared, QString path, QByteArray header)
{
    RecordFile::Shared& s = *shared;
    s.writer.store(::gettid());
    Appender file(path, header);
    QString problem;
    int reportedKept = 0;
    std::unique_lock lock(s.mutex, std::defer_lock);
    for (;;) {
        const bool finishing = s.finishing.load();
        lock.lock();
        if (finishing && s.underWay) {
            s.lines.push_back(s.underWay->first + s.stamp() + s.underWay->second);
            s.underWay.reset();
        }
        lock.unlock();
        // Opened at once, with its header; tried again while it fails.
        QString failure = file.ready();
        lock.lock();
        while (failure.isEmpty() && !s.lines.empty()) {
            const QByteArray line = s.lines.front();
            lock.unlock();
            failure = file.append(line);
            lock.lock();
            if (failure.isEmpty() && !s.lines.empty())
                s.lines.pop_front();
        }
        const int kept = int(s.lines.size());
        if (failure != problem || kept != reportedKept) {
            if (failure != problem) {
                if (!failure.isEmpty())
                    say(u"the record %1 cannot be written (%2); its rows are kept and written as soon as it can be"_s
                            .arg(path, failure));
                else
                    say(u"the record %1 is written again; no row is kept back"_s.arg(path));
            }
            problem = failure;
            reportedKept = kept;
            if (s.report && !finishing)
                s.report(problem, kept);
        }
        if (finishing)
            break;
        lock.unlock();
        const std::int64_t retry = monotonicMs() + std::chrono::milliseconds(retryEvery).count();
        waitFor(s.wake, problem.isEmpty() ? -1 : retry);
        std::uint64_t count;
        [[maybe_unused]] const ssize_t read = ::read(s.wake, &count, sizeof count);
    }
    std::vector<QByteArray> left;
    if (!s.abandoned)
        left.assign(std::make_move_iterator(s.lines.begin()), std::make_move_iterator(s.lines.end()));
    s.lines.clear();
    lock.unlock();
    printLeft(path, left);
    s.finished.store(true);
    notify(s.done);
}

} // namespace

RecordFile::RecordFile(const QString& path, const QByteArray& header, Report report, Stamp stamp)
    : m_path(path), m_shared(std::make_shared<Shared>())
{
    m_shared->report = std::move(report);
    m_shared->stamp = std::move(stamp);
    // The writer takes no signal sent to the program: one that ends it
    // (lastrows.h) waits for the writer, which it cannot do on the writer's
    // own thread. The thread starts with them blocked, as it inherits them.
    sigset_t sent;
    sigfillset(&sent);
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT})
        sigdelset(&sent, fault);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &sent, &before);
    m_thread = std::thread(writeLines, m_shared, path, header);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    for (auto& slot : openFiles) {
        Shared* none = nullptr;
        if (slot.compare_exchange_strong(none, m_shared.get()))
            break;
    }
}

RecordFile::~RecordFile()
{
    if (!m_closed)
        close(std::chrono::seconds(5));
    for (auto& slot : openFiles) {
        Shared* mine = m_shared.get();
        slot.compare_exchange_strong(mine, nullptr);
    }
}

void RecordFile::append(const QByteArray& line)
{
    {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->lines.push_back(line);
        m_shared->underWay.reset();
    }
    notify(m_shared->wake);
}

void RecordFile::setLineUnderWay(QByteArray before, QByteArray after)
{
    const std::lock_guard lock(m_shared->mutex);
    m_shared->underWay.emplace(std::move(before), std::move(after));
}

void RecordFile::close(std::chrono::milliseconds wait)
{
    if (m_closed)
        return;
    m_closed = true;
    Shared& s = *m_shared;
    {
        const std::lock_guard lock(s.mutex);
        s.report = nullptr;
    }
    ask(s);
    const bool finished = waitFor(s.done, monotonicMs() + wait.count(), &s.finished);
    // What the writer did not take: lines appended after it finished, or,
    // when the disk hangs, all it has not written yet.
    std::vector<QByteArray> left;
    {
        const std::lock_guard lock(s.mutex);
        s.abandoned = true;
        left.assign(s.lines.begin(), s.lines.end());
        if (s.underWay)
            left.push_back(s.underWay->first + s.stamp() + s.underWay->second);
        s.underWay.reset();
        if (finished)
            s.lines.clear();
    }
    printLeft(m_path, left);
    // A disk that hangs keeps its thread; the program ends all the same.
    if (finished)
        m_thread.join();
    else
        m_thread.detach();
}

void RecordFile::finishAll(std::chrono::milliseconds wait) noexcept
{
    const int savedErrno = errno;
    const std::int64_t deadline = monotonicMs() + wait.count();
    for (auto& slot : openFiles)
        if (Shared* s = slot.load())
            ask(*s);
    // A writer thread that asks cannot wait for itself.
    const pid_t self = ::gettid();
    for (auto& slot : openFiles)
        if (Shared* s = slot.load(); s && s->writer.load() != self)
            waitFor(s->done, deadline, &s->finished);
    errno = savedErrno;
}

} // namespace programme
