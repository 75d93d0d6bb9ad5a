#pragma once
// What the speaker and the audience read, in the language of the talk: the
// speaker's display, the browser view's page and the chair's fixed
// messages. The program is written in Japanese; every other language is a
// translation of these texts in translations/kelna_LANG.ts, compiled at
// build time into the program's resources. The chair's and the organisers'
// windows and pages stay Japanese, and so does everything read by scripts
// (the status, the bus, the record, the command line).
//
// Nothing is installed application-wide: each language's translator is
// read for these texts alone, so that the main window never changes. So a
// new text the speaker reads goes into language.cpp's lists, marked with
// QT_TRANSLATE_NOOP, and is read through Words; a tr() would stay Japanese.
#include <QHash>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

namespace language {

// The language the program is written in, and a talk's without another.
inline const QString source = QStringLiteral("ja");

// Every language a talk may be given: the source and each one translated,
// sorted ("en", "ja").
QStringList languages();
bool isLanguage(const QString& code);
// "en and ja", for a message that lists them.
QString languageList();

// One text as the program has it, and what it is for (the context a
// translator sees it in).
struct Text {
    const char* context;
    const char* source;
};
// Every text the speaker or the audience can read, as marked for translation.
const std::vector<Text>& speakerTexts();

// The speaker's display's own texts that are not made of others: its
// window's title, and what a screen reader reads for its bar and the
// chair's message ("メッセージ：%1" with the message).
extern const Text stageWindowTitle;
extern const Text progressName;
extern const Text messageDescription;
extern const Text noMessage;
extern const Text messageName;

// The chair's fixed messages, in Japanese, in the order the chair's page offers them.
QStringList fixedMessages();

// The browser view page's own words, by the name the page gives each
// (index.html's {{name}}), with the page's language as "lang".
using PageWords = std::vector<std::pair<QString, QString>>;

// The speaker's texts in one language, read once from its translation and
// never changed after: safe to read from any thread. A text it has no
// translation for (or any text in Japanese) is given as it is.
class Words {
public:
    // Those of a language (empty: the source), made on first use and kept
    // to the program's end; an unknown language gives the source's.
    static const Words& of(const QString& language);

    const QString& language() const { return m_language; }

    // A text of the speaker's, by its context and source.
    QString text(const char* context, const char* source) const;
    QString text(const Text& text) const { return this->text(text.context, text.source); }
    // The main window's heading (講演残り時間, 超過時間 - 中断中, ...) and
    // its units (分, 秒), as the speaker reads them.
    QString heading(const QString& caption) const;
    QString unit(const QString& caption) const;
    // A message to the speaker: one of the fixed messages in this language;
    // any other as it is, which is the chair's own.
    QString message(const QString& text) const;
    // The speaker's display's line of the talk's title and the next one's
    // ("Ada　　次：Invited talk"); empty with neither.
    QString titles(const QString& title, const QString& next) const;
    // Its line when the record cannot be written.
    QString recordProblem(const QString& file, int rowsKept) const;
    PageWords pageWords() const;

    // Whether this language has its own text for that one (the source always has).
    bool translates(const Text& text) const;

private:
    explicit Words(const QString& language);

    QString m_language;
    QHash<QByteArray, QString> m_texts; // by context and source, those translated
};

} // namespace language
