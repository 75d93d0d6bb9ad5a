#include "programmefile.h"

#include <QFile>
#include <QStringDecoder>
#include <csv.h>

using namespace Qt::StringLiterals;

namespace programme {

namespace {

// A row as the file has it: its fields' bytes and the line it starts on.
struct Row {
    int line = 0;
    std::vector<QByteArray> fields;
};

// What libcsv's callbacks fill in while the bytes go through.
struct Rows {
    std::vector<Row> rows;
    Row current;
    int line = 1;        // the line of the byte being read
    bool inRow = false;  // a byte of the current row has been read
};

void fieldEnded(void* data, std::size_t size, void* rows)
{
    static_cast<Rows*>(rows)->current.fields.emplace_back(static_cast<const char*>(data),
                                                          qsizetype(size));
}

void rowEnded(int, void* data)
{
    Rows& rows = *static_cast<Rows*>(data);
    rows.rows.push_back(std::move(rows.current));
    rows.current = Row();
    rows.inRow = false;
}

// A caller's text in a message, shortened so that one line stays one line.
QString quoted(const QString& text)
{
    const QString flat = text.simplified();
    QString shown = flat.left(40);
    if (shown.size() < flat.size())
        shown += u"…"_s;
    return u'"' + shown + u'"';
}

// The rows of the file, split as RFC 4180 has it; nullopt and why when it is not CSV.
std::optional<std::vector<Row>> splitRows(const QByteArray& bytes, const QString& name, QString* why)
{
    QByteArrayView text(bytes);
    if (text.startsWith("\xEF\xBB\xBF"))
        text = text.sliced(3); // a byte-order mark, as spreadsheets write UTF-8
    csv_parser parser;
    if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI) != 0) {
        *why = name + u": cannot be read (no memory)"_s;
        return std::nullopt;
    }
    Rows rows;
    bool parsed = true;
    // A byte at a time, so that every row is known by the line it starts on.
    for (qsizetype i = 0; i < text.size() && parsed; ++i) {
        const char c = text[i];
        if (!rows.inRow && c != '\r' && c != '\n') {
            rows.inRow = true;
            rows.current.line = rows.line;
        }
        parsed = csv_parse(&parser, &c, 1, fieldEnded, rowEnded, &rows) == 1;
        if (!parsed)
            *why = u"%1:%2: a stray quote (a field with a quote in it is quoted whole, and the quote doubled)"_s
                       .arg(name)
                       .arg(rows.line);
        if (c == '\n' || (c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')))
            ++rows.line;
    }
    if (parsed && csv_fini(&parser, fieldEnded, rowEnded, &rows) != 0) {
        parsed = false;
        *why = u"%1:%2: a quoted field is not closed"_s.arg(name).arg(rows.current.line);
    }
    csv_free(&parser);
    if (!parsed)
        return std::nullopt;
    return std::move(rows.rows);
}

// A field's text; nullopt when its bytes are not UTF-8.
std::optional<QString> textOf(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

bool blank(const Row& row)
{
    for (const QByteArray& field : row.fields)
        if (!field.trimmed().isEmpty())
            return false;
    return true;
}

const char16_t* const columnNames[] = {u"title", u"talk", u"bell1", u"bell2"};
enum Column { Title, TalkLength, Bell1, Bell2, columnCount };

} // namespace

std::optional<Talks> parseProgramme(const QByteArray& bytes, const QString& name, QString* why)
{
    std::optional<std::vector<Row>> rows = splitRows(bytes, name, why);
    if (!rows)
        return std::nullopt;
    // Spreadsheets write the rows a sheet's range ends with as empty fields.
    rows->erase(std::remove_if(rows->begin(), rows->end(), blank), rows->end());
    if (rows->empty()) {
        *why = name + u": no header row naming the columns title, talk, bell1 and bell2"_s;
        return std::nullopt;
    }

    const auto fail = [&](int line, const QString& problem) {
        *why = u"%1:%2: %3"_s.arg(name).arg(line).arg(problem);
        return std::nullopt;
    };
    const Row& header = rows->front();
    int where[columnCount] = {-1, -1, -1, -1}; // each column's field in a row
    for (std::size_t i = 0; i < header.fields.size(); ++i) {
        const std::optional<QString> text = textOf(header.fields[i]);
        if (!text)
            return fail(header.line, u"not UTF-8 text (save the file as CSV in UTF-8)"_s);
        const QString column = text->trimmed().toLower();
        if (column.isEmpty())
            continue; // a column a sheet's range took in, with nothing in its header
        int known = 0;
        while (known < columnCount && column != QStringView(columnNames[known]))
            ++known;
        if (known == columnCount)
            return fail(header.line, u"unknown column %1; the columns are title, talk, bell1 and bell2"_s
                                         .arg(quoted(*text)));
        if (where[known] >= 0)
            return fail(header.line, u"the column %1 is named twice"_s.arg(quoted(column)));
        where[known] = int(i);
    }
    for (const Column needed : {Title, TalkLength})
        if (where[needed] < 0)
            return fail(header.line, u"no column %1; the header names title, talk, bell1 and bell2"_s.arg(
                                         quoted(QString::fromUtf16(columnNames[needed]))));
    if (rows->size() == 1) {
        *why = name + u": no talks, only the header"_s;
        return std::nullopt;
    }

    Talks talks;
    talks.reserve(rows->size() - 1);
    for (auto row = rows->cbegin() + 1; row != rows->cend(); ++row) {
        if (row->fields.size() != header.fields.size())
            return fail(row->line, u"%1 fields where the header has %2"_s.arg(row->fields.size())
                                       .arg(header.fields.size()));
        QString fields[columnCount];
        for (int column = 0; column < columnCount; ++column) {
            if (where[column] < 0)
                continue;
            const std::optional<QString> text = textOf(row->fields[std::size_t(where[column])]);
            if (!text)
                return fail(row->line, u"not UTF-8 text (save the file as CSV in UTF-8)"_s);
            fields[column] = text->trimmed();
        }
        Talk talk;
        talk.title = fields[Title].simplified();
        QString problem;
        if (fields[TalkLength].isEmpty())
            return fail(row->line, u"no talk length"_s);
        const std::optional<std::int32_t> length = desktop::parseTime(fields[TalkLength], &problem);
        if (!length)
            return fail(row->line, u"talk %1: %2"_s.arg(quoted(fields[TalkLength]), problem));
        talk.talk = *length;
        for (const auto& [column, bell] : {std::pair{Bell1, &talk.bell1}, {Bell2, &talk.bell2}}) {
            const QString& value = fields[column];
            if (value.isEmpty() || value.compare(u"off", Qt::CaseInsensitive) == 0)
                continue; // no bell
            const std::optional<std::int32_t> at = desktop::parseTime(value, &problem);
            if (!at) {
                if (!value.startsWith(u'-') && problem.startsWith(u"a time is"))
                    problem = u"a bell is at M minutes, M:SS, empty or off"_s;
                return fail(row->line, u"%1 %2: %3"_s.arg(QString::fromUtf16(columnNames[column]),
                                                          quoted(value), problem));
            }
            *bell = desktop::BellPreset{true, *at};
        }
        talks.push_back(std::move(talk));
    }
    return talks;
}

std::optional<Talks> readProgramme(const QString& path, QString* why)
{
    // A thousand talks take some 30 kB; past this it is no programme (a
    // device, a pipe that never ends, the wrong file), and it is not read on.
    constexpr qint64 largest = 4 << 20;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = path + u": cannot be read: "_s + file.errorString();
        return std::nullopt;
    }
    const QByteArray bytes = file.read(largest + 1);
    if (file.error() != QFileDevice::NoError) {
        *why = path + u": cannot be read: "_s + file.errorString();
        return std::nullopt;
    }
    if (bytes.size() > largest) {
        *why = path + u": cannot be read: larger than a programme can be (4 MB)"_s;
        return std::nullopt;
    }
    return parseProgramme(bytes, path, why);
}

} // namespace programme
