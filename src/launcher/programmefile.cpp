#include "programmefile.h"

#include "language/language.h"

#include <QFile>
#include <QStringDecoder>
#include <algorithm>
#include <csv.h>
#include <utility>

using namespace Qt::StringLiterals;

namespace programme {

namespace {

// What is kept while a file is read is held to these, so that a file of
// 4 MB of commas or of rows takes no more memory than a programme does:
// one row's fields at a time (rows left empty are passed over as they
// come), and the talks read so far.
constexpr std::size_t mostFields = 64;  // a row's: the columns, and empty ones a sheet's range took in
constexpr std::size_t mostTalks = 10000;

// A caller's text in a message, shortened so that one line stays one line.
QString quoted(const QString& text)
{
    const QString flat = text.simplified();
    QString shown = flat.left(40);
    if (shown.size() < flat.size())
        shown += u"…"_s;
    return u'"' + shown + u'"';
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

const char16_t* const columnNames[] = {u"title", u"talk", u"bell1", u"bell2", u"start", u"language"};
enum Column { Title, TalkLength, Bell1, Bell2, Start, Language, columnCount };

// A planned start, "HH:MM" (or "H:MM") of a day's clock, as seconds after
// midnight; nullopt and why when it is not one.
std::optional<std::int64_t> startOf(const QString& text, QString* why)
{
    const qsizetype colon = text.indexOf(u':');
    const QStringView hours = QStringView(text).left(colon);
    const QStringView minutes = QStringView(text).mid(colon + 1);
    const auto digits = [](QStringView part) {
        return std::all_of(part.begin(), part.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    };
    if (colon < 1 || hours.size() > 2 || minutes.size() != 2 || !digits(hours) || !digits(minutes)) {
        *why = u"a start is HH:MM, as 9:30 or 14:05"_s;
        return std::nullopt;
    }
    if (hours.toInt() >= 24) {
        *why = u"hours must be below 24"_s;
        return std::nullopt;
    }
    if (minutes.toInt() >= 60) {
        *why = u"minutes must be below 60"_s;
        return std::nullopt;
    }
    return (hours.toInt() * 60 + minutes.toInt()) * 60;
}

// A row as the file has it: its fields' bytes and the line it starts on.
struct Row {
    int line = 0;
    std::vector<QByteArray> fields;
};

// The talks of a file, read row by row as libcsv ends them: the first row
// that is not empty names the columns, every later one is a talk. The first
// problem stops it.
class Reader {
public:
    explicit Reader(const QString& name) : m_name(name) {}

    bool failed() const { return !m_why.isEmpty(); }
    const QString& why() const { return m_why; }

    // The byte about to be read starts a row unless a row is under way.
    void byteRead(char c)
    {
        if (!m_inRow && c != '\r' && c != '\n') {
            m_inRow = true;
            m_current.line = m_line;
        }
    }
    void lineEnded() { ++m_line; }
    int line() const { return m_line; }
    int rowLine() const { return m_current.line; }

    void fieldEnded(const char* data, std::size_t size)
    {
        if (failed())
            return;
        if (m_current.fields.size() == mostFields) {
            fail(m_current.line, u"more than %1 fields in a row"_s.arg(mostFields));
            return;
        }
        m_current.fields.emplace_back(data, qsizetype(size));
    }

    void rowEnded()
    {
        const Row row = std::exchange(m_current, Row());
        m_inRow = false;
        // Spreadsheets write the rows a sheet's range ends with as empty fields.
        if (failed() || blank(row))
            return;
        if (!m_columns)
            readHeader(row);
        else
            readTalk(row);
    }

    // The talks, once the whole file is read without a problem.
    std::optional<Talks> finished()
    {
        if (!failed() && !m_columns)
            m_why = m_name + u": no header row naming the columns title, talk, bell1 and bell2"_s;
        else if (!failed() && m_talks.empty())
            m_why = m_name + u": no talks, only the header"_s;
        if (failed())
            return std::nullopt;
        return std::move(m_talks);
    }

    void fail(int line, const QString& problem)
    {
        if (!failed())
            m_why = u"%1:%2: %3"_s.arg(m_name).arg(line).arg(problem);
    }

private:
    static bool blank(const Row& row)
    {
        for (const QByteArray& field : row.fields)
            if (!field.trimmed().isEmpty())
                return false;
        return true;
    }

    void readHeader(const Row& header)
    {
        m_columns = header.fields.size();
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
                return fail(header.line, u"unknown column %1; the columns are title, talk, bell1, bell2, start and language"_s
                                             .arg(quoted(*text)));
            if (m_where[known] >= 0)
                return fail(header.line, u"the column %1 is named twice"_s.arg(quoted(column)));
            m_where[known] = int(i);
        }
        for (const Column needed : {Title, TalkLength})
            if (m_where[needed] < 0)
                return fail(header.line, u"no column %1; the header names title, talk, bell1 and bell2"_s.arg(
                                             quoted(QString::fromUtf16(columnNames[needed]))));
    }

    void readTalk(const Row& row)
    {
        if (row.fields.size() != *m_columns)
            return fail(row.line,
                        u"%1 fields where the header has %2"_s.arg(row.fields.size()).arg(*m_columns));
        if (m_talks.size() == mostTalks)
            return fail(row.line, u"more than %1 talks"_s.arg(mostTalks));
        QString fields[columnCount];
        for (int column = 0; column < columnCount; ++column) {
            if (m_where[column] < 0)
                continue;
            const std::optional<QString> text = textOf(row.fields[std::size_t(m_where[column])]);
            if (!text)
                return fail(row.line, u"not UTF-8 text (save the file as CSV in UTF-8)"_s);
            fields[column] = text->trimmed();
        }
        Talk talk;
        talk.title = fields[Title].simplified();
        QString problem;
        if (fields[TalkLength].isEmpty())
            return fail(row.line, u"no talk length"_s);
        const std::optional<std::int32_t> length = desktop::parseTime(fields[TalkLength], &problem);
        if (!length)
            return fail(row.line, u"talk %1: %2"_s.arg(quoted(fields[TalkLength]), problem));
        talk.talk = *length;
        for (const auto& [column, bell] : {std::pair{Bell1, &talk.bell1}, {Bell2, &talk.bell2}}) {
            const QString& value = fields[column];
            if (value.isEmpty() || value.compare(u"off", Qt::CaseInsensitive) == 0)
                continue; // no bell
            const std::optional<std::int32_t> at = desktop::parseTime(value, &problem);
            if (!at) {
                if (!value.startsWith(u'-') && problem.startsWith(u"a time is"))
                    problem = u"a bell is at M minutes, M:SS, empty or off"_s;
                return fail(row.line, u"%1 %2: %3"_s.arg(QString::fromUtf16(columnNames[column]),
                                                         quoted(value), problem));
            }
            *bell = desktop::BellPreset{true, *at};
        }
        if (!fields[Start].isEmpty()) {
            talk.start = startOf(fields[Start], &problem);
            if (!talk.start)
                return fail(row.line, u"start %1: %2"_s.arg(quoted(fields[Start]), problem));
        } else if (!m_talks.empty() && m_talks.back().start) {
            // Planned to begin as the one before it was planned to end.
            talk.start = *m_talks.back().start + m_talks.back().talk;
        }
        if (!fields[Language].isEmpty()) {
            // As the file has it, or in small letters ("EN").
            const QString& given = fields[Language];
            talk.language = language::isLanguage(given) ? given : given.toLower();
            if (!language::isLanguage(talk.language))
                return fail(row.line, u"language %1: the languages are %2"_s.arg(quoted(given),
                                                                                language::languageList()));
        }
        m_talks.push_back(std::move(talk));
    }

    QString m_name;
    QString m_why;
    Row m_current;
    int m_line = 1;       // the line of the byte being read
    bool m_inRow = false; // a byte of the current row has been read
    std::optional<std::size_t> m_columns; // the header's fields, once it is read
    int m_where[columnCount] = {-1, -1, -1, -1, -1, -1}; // each column's field in a row
    Talks m_talks;
};

void fieldEnded(void* data, std::size_t size, void* reader)
{
    static_cast<Reader*>(reader)->fieldEnded(static_cast<const char*>(data), size);
}

void rowEnded(int, void* reader)
{
    static_cast<Reader*>(reader)->rowEnded();
}

// What libcsv found wrong, in the file's terms; c is the byte it stopped at.
QString parseProblem(int error, char c)
{
    const QString hint = u" (a field with a quote in it is quoted whole, and the quote doubled)"_s;
    switch (error) {
    case CSV_EPARSE:
        // Strict: a quote in a field that does not begin with one, or
        // anything but a comma or a line end after a closing quote.
        return c == '"' ? u"a quote inside a field that is not quoted"_s + hint
                        : u"text after a field's closing quote"_s + hint;
    case CSV_ENOMEM:
        return u"not enough memory to read it"_s;
    case CSV_ETOOBIG:
        return u"a field too large to be read"_s;
    default:
        return u"cannot be read ("_s + QString::fromLatin1(csv_strerror(error)) + u')';
    }
}

} // namespace

std::optional<Talks> parseProgramme(const QByteArray& bytes, const QString& name, QString* why)
{
    QByteArrayView text(bytes);
    if (text.startsWith("\xEF\xBB\xBF"))
        text = text.sliced(3); // a byte-order mark, as spreadsheets write UTF-8
    csv_parser parser;
    if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI) != 0) {
        *why = name + u": cannot be read (no memory)"_s;
        return std::nullopt;
    }
    Reader reader(name);
    // A byte at a time, so that every row is known by the line it starts on.
    for (qsizetype i = 0; i < text.size() && !reader.failed(); ++i) {
        const char c = text[i];
        reader.byteRead(c);
        if (csv_parse(&parser, &c, 1, fieldEnded, rowEnded, &reader) != 1)
            reader.fail(reader.line(), parseProblem(csv_error(&parser), c));
        if (c == '\n' || (c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')))
            reader.lineEnded();
    }
    if (!reader.failed() && csv_fini(&parser, fieldEnded, rowEnded, &reader) != 0) {
        const int error = csv_error(&parser);
        reader.fail(reader.rowLine(),
                    error == CSV_EPARSE ? u"a quoted field is not closed"_s : parseProblem(error, 0));
    }
    csv_free(&parser);
    std::optional<Talks> talks = reader.finished();
    if (!talks)
        *why = reader.why();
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
