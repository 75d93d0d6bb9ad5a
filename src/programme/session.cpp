/*
 * Builds what was asked for, the programme before the record; with neither of them and no language
 * the form is left as it was.
 */
#include "session.h"

#include "Unit1.h"
#include "lastrows.h"
#include "programme.h"
#include "record.h"
#include "remote/remote.h"

#include <QCoreApplication>

namespace programme {

void install(TForm1& form, std::optional<Talks> talks, const std::optional<QString>& recordPath,
             const QString& language)
{
    if (talks)
        new Programme(form, std::move(*talks), &QDateTime::currentDateTime, language);
    else if (!language.isEmpty())
        desktop::ClockHooks::of(form).language = [language] { return language; };
    if (recordPath) {
        // The form, as its parent, deletes the record, so the pointer is not kept here.
        auto* record = new Record(form, *recordPath);
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, record, &Record::finish);
        finishRecordsOnEveryEnding();
    }
}

} // namespace programme
