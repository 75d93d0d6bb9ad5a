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
#include <QByteArray>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace programme {

class RecordFile {
public:
    // Called on the writer thread whenever the problem or the number of
    // lines kept back changes: why the file cannot be written ("" once it
    // can again), and how many lines wait.
    using Report = std::function<void(const QString& problem, int kept)>;

    // Opens (and creates) path at once, on the writer thread, and writes
    // header into it when it is new or empty.
    RecordFile(const QString& path, const QByteArray& header, Report report);
    // close() with a wait of a few seconds, unless it was closed already.
    ~RecordFile();
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    // A whole line, ending in '\n'. Never blocks on the disk.
    void append(const QByteArray& line);
    // Writes what is left, waiting for the disk at most wait; gives back the
    // lines still not written then. Nothing is reported after it.
    std::vector<QByteArray> close(std::chrono::milliseconds wait);

    const QString& path() const { return m_path; }

    struct Shared;

private:
    QString m_path;
    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
    bool m_closed = false;
};

} // namespace programme
