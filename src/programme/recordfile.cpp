#include "recordfile.h"

#include <QFile>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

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
        if (file.st_size == 0)
            return append(m_header);
        // A file edited by hand may lack its last line break; a line of
        // ours never starts on the end of someone else's.
        char last = '\n';
        if (::pread(m_fd, &last, 1, file.st_size - 1) != 1)
            return failed(errorText(errno));
        m_lineBreakFirst = last != '\n';
        return QString();
    }

    // One line, in one write(), durable once this returns "". A write cut
    // short (a full disk) is taken back, so that no half line stays.
    QString append(QByteArray line)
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

private:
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

} // namespace

struct RecordFile::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<QByteArray> lines; // waiting to be written, in order
    bool closing = false;
    bool finished = false;
    Report report;
};

namespace {

void writeLines(std::shared_ptr<RecordFile::Shared> shared, QString path, QByteArray header)
{
    RecordFile::Shared& s = *shared;
    Appender file(path, header);
    QString problem;
    int reportedKept = 0;
    std::unique_lock lock(s.mutex);
    for (;;) {
        lock.unlock();
        QString failure = file.ready();
        lock.lock();
        while (failure.isEmpty() && !s.lines.empty()) {
            const QByteArray line = s.lines.front();
            lock.unlock();
            failure = file.ready();
            if (failure.isEmpty())
                failure = file.append(line);
            lock.lock();
            if (failure.isEmpty())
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
            if (s.report)
                s.report(problem, kept);
        }
        if (s.closing)
            break;
        if (problem.isEmpty())
            s.wake.wait(lock, [&] { return s.closing || !s.lines.empty(); });
        else
            s.wake.wait_for(lock, retryEvery, [&] { return s.closing || int(s.lines.size()) != kept; });
    }
    s.finished = true;
    s.wake.notify_all();
}

} // namespace

RecordFile::RecordFile(const QString& path, const QByteArray& header, Report report)
    : m_path(path), m_shared(std::make_shared<Shared>())
{
    m_shared->report = std::move(report);
    m_thread = std::thread(writeLines, m_shared, path, header);
}

RecordFile::~RecordFile()
{
    if (!m_closed)
        close(std::chrono::seconds(5));
}

void RecordFile::append(const QByteArray& line)
{
    const std::lock_guard lock(m_shared->mutex);
    m_shared->lines.push_back(line);
    m_shared->wake.notify_all();
}

std::vector<QByteArray> RecordFile::close(std::chrono::milliseconds wait)
{
    if (m_closed)
        return {};
    m_closed = true;
    std::unique_lock lock(m_shared->mutex);
    m_shared->closing = true;
    m_shared->wake.notify_all();
    const bool finished = m_shared->wake.wait_for(lock, wait, [this] { return m_shared->finished; });
    m_shared->report = nullptr;
    std::vector<QByteArray> left(m_shared->lines.begin(), m_shared->lines.end());
    lock.unlock();
    // A disk that hangs keeps its thread; the program ends all the same.
    if (finished)
        m_thread.join();
    else
        m_thread.detach();
    return left;
}

} // namespace programme
