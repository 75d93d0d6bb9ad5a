#pragma once
// A file that is only ever appended to, one whole line at a time, each made
// durable before the next: opened with O_APPEND, one write() a line, fsync
// after it. The writing is done on a thread of its own, so that a slow or
// failing disk never holds up the clock; lines that cannot be written (no
// folder, a read-only file, a full disk) are kept, in order, and written as
// soon as the file takes them again, tried every second.
//
// Each line goes to the file that is at the path when it is written: one
// that was replaced (an editor or a sync client saves by renaming a new file
// over the old one) or deleted since the last line is let go, and the file
// now at the path is opened, or made, with the header if it is new or empty.
//
// However the program ends, short of SIGKILL, the file can be finished from
// anywhere (finishAll()): its writer adds the line under way and writes what
// is left, while whoever asked waits for it a bounded time.
#include <QByteArray>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace programme {

class RecordFile {
public:
    // Called on the writer thread whenever the problem or the number of
    // lines kept back changes: why the file cannot be written ("" once it
    // can again), and how many lines wait.
    using Report = std::function<void(const QString& problem, int kept)>;
    // The time of the moment it is called, as the line under way takes it;
    // called on the writer thread.
    using Stamp = std::function<QByteArray()>;

    // Opens (and creates) path at once, on the writer thread, and writes
    // header into it when it is new or empty.
    RecordFile(const QString& path, const QByteArray& header, Report report, Stamp stamp);
    // close() with a wait of a few seconds, unless it was closed already.
    ~RecordFile();
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    // A whole line, ending in '\n'; it takes the place of the line under
    // way, if there is one. Never blocks on the disk.
    void append(const QByteArray& line);
    // The line the file ends with if it is finished before the next
    // append(): before, the time of finishing, after. Never blocks on the disk.
    void setLineUnderWay(QByteArray before, QByteArray after);

    // Finishes the file (the line under way, then what is left), waiting for
    // the disk at most wait; lines still not written then are printed on
    // stderr, as they would have been written. Nothing is reported after it.
    void close(std::chrono::milliseconds wait);

    // Finishes every RecordFile of the program as close() does, waiting at
    // most wait for all of them: for a way out of the program that is not
    // close(). Safe in a signal handler and on any thread: it only asks each
    // file's writer thread and waits for the answer, and never takes a lock.
    static void finishAll(std::chrono::milliseconds wait) noexcept;

    const QString& path() const { return m_path; }

    struct Shared;

private:
    QString m_path;
    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
    bool m_closed = false;
};

} // namespace programme
