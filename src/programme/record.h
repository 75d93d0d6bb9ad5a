#pragma once
// The record of a session: every talk that was started, appended to a CSV
// file as one row when it ends (at リセット, at 終了 or a quitting signal),
// with the title, the planned length, when it was first started and when it
// ended, the time counted (pauses left out), the overtime, the pauses and
// the seconds the paused-clock adjuster added (+) or took away (-).
//
// It reads the clock's fields after every change (TForm1::changed()) and
// never writes them; why the file cannot be written, while it cannot, is
// offered in the window's ClockHooks. The file is written by a RecordFile,
// never on the clock's thread.
#include "recordfile.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class TForm1;

namespace programme {

// How long quitting waits for the disk to take the last rows, whichever way
// the program ends.
inline constexpr std::chrono::seconds lastRowsWait{5};

class Record : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    // A child of the form; opens the file at once, from its own thread.
    Record(TForm1& form, const QString& path, Clock now = &QDateTime::currentDateTime);
    ~Record() override;

    // The talk under way ends now and has its row; then every row is made
    // durable, or, when the file does not take it within a few seconds,
    // printed on stderr. At quit; any other way out of the program finishes
    // the file in the same way (RecordFile::finishAll()).
    void finish();

    // Why the file cannot be written now, "" when it can; and how many rows wait.
    const QString& problem() const { return m_problem; }
    int kept() const { return m_kept; }
    const QString& path() const { return m_path; }

    static const QByteArray header;

private:
    struct TalkUnderWay {
        QString title;
        std::int32_t planned = 0;
        QDateTime started;
        std::int64_t talked = 0;    // ticks that counted
        std::int64_t corrected = 0; // seconds added to the clock while paused (taken: negative)
        int pauses = 0;
    };

    void clockChanged();
    QByteArray rowBeforeTheEnd() const;
    QByteArray rowAfterTheEnd() const;
    void endTalk();
    void reported(const QString& problem, int kept);

    TForm1& m_form;
    QString m_path;
    Clock m_now;
    std::unique_ptr<RecordFile> m_file;
    std::optional<TalkUnderWay> m_talk;
    QString m_state;            // timerState at the last change
    std::int64_t m_position = 0; // the seconds into the talk the clock showed then
    QString m_problem;
    int m_kept = 0;
    bool m_finished = false;
};

// The record of a form, if it keeps one.
Record* recordOf(const TForm1& form);

} // namespace programme
