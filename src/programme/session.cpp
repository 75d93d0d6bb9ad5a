#include "session.h"

#include "Unit1.h"
#include "lastrows.h"
#include "programme.h"
#include "record.h"

#include <QCoreApplication>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace programme {

void install(TForm1& form, std::optional<Talks> talks, const std::optional<QString>& recordPath)
{
    if (talks)
        new Programme(form, std::move(*talks));
    if (recordPath) {
        auto* record = new Record(form, *recordPath);
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, record, &Record::finish);
        finishRecordsOnEveryEnding();
    }
}

Notes notesOf(const TForm1& form)
{
    Notes notes;
    if (const Programme* programme = programmeOf(form)) {
        notes.title = programme->title();
        notes.next = programme->nextTitle();
    }
    if (const Record* record = recordOf(form); record && !record->problem().isEmpty()) {
        notes.record = u"the record %1 cannot be written (%2); rows kept back: %3"_s.arg(
            record->path(), record->problem(), QString::number(record->kept()));
        notes.recordShown = u"記録を書き込めません：%1（未保存 %2 件）"_s.arg(
            QFileInfo(record->path()).fileName(), QString::number(record->kept()));
    }
    return notes;
}

} // namespace programme
