#include "language.h"

#include <QDir>
#include <QTranslator>
#include <map>
#include <memory>
#include <mutex>

using namespace Qt::StringLiterals;

namespace language {

namespace {

// Where the build puts each language's compiled translation, kelna_LANG.qm.
const QString translations = u":/language"_s;

// The texts, each marked where it is written so that lupdate finds it and
// translators see it in its context. The headings and units are the main
// window's own captions (Unit1.cpp), word for word, which the speaker's
// display and the view copy and look up here.
constexpr Text headings[] = {
    {"Heading", QT_TRANSLATE_NOOP("Heading", "講演時間")},
    {"Heading", QT_TRANSLATE_NOOP("Heading", "講演残り時間")},
    {"Heading", QT_TRANSLATE_NOOP("Heading", "講演残り時間 - 中断中")},
    {"Heading", QT_TRANSLATE_NOOP("Heading", "超過時間")},
    {"Heading", QT_TRANSLATE_NOOP("Heading", "超過時間 - 中断中")},
};
constexpr Text units[] = {
    //: Of the large digits, as in "9 分 59 秒"; a longer word is drawn smaller.
    {"Units", QT_TRANSLATE_NOOP("Units", "分")},
    {"Units", QT_TRANSLATE_NOOP("Units", "秒")},
};
// The chair's page offers these, in this order.
constexpr Text messages[] = {
    {"Message", QT_TRANSLATE_NOOP("Message", "あと1分です")},
    {"Message", QT_TRANSLATE_NOOP("Message", "まとめてください")},
    {"Message", QT_TRANSLATE_NOOP("Message", "時間です")},
    {"Message", QT_TRANSLATE_NOOP("Message", "質疑応答に移ってください")},
};
// The speaker's display's own.
//: %1 is the talk's title, %2 the next talk's; the wide spaces keep them apart.
constexpr Text titleAndNext{"Display", QT_TRANSLATE_NOOP("Display", "%1　　次：%2")};
//: %1 is the next talk's title.
constexpr Text nextAlone{"Display", QT_TRANSLATE_NOOP("Display", "次：%1")};
//: %1 is the record's file name, %2 how many of its rows wait to be written.
constexpr Text recordLine{"Display", QT_TRANSLATE_NOOP("Display", "記録を書き込めません：%1（未保存 %2 件）")};

} // namespace

const Text stageWindowTitle{"Display", QT_TRANSLATE_NOOP("Display", "スピーカー表示 - ケルナ")};
const Text progressName{"Display", QT_TRANSLATE_NOOP("Display", "残り時間の割合")};
const Text messageDescription{"Display", QT_TRANSLATE_NOOP("Display", "司会者から講演者へのメッセージ")};
const Text noMessage{"Display", QT_TRANSLATE_NOOP("Display", "メッセージなし")};
//: What a screen reader reads for the chair's message; %1 is the message.
const Text messageName{"Display", QT_TRANSLATE_NOOP("Display", "メッセージ：%1")};

namespace {

const Text display[] = {
    stageWindowTitle, titleAndNext, nextAlone, recordLine, progressName, messageDescription, noMessage, messageName,
};
// The browser view page's own, by the names its index.html gives them.
constexpr std::pair<const char*, Text> page[] = {
    {"title", {"Page", QT_TRANSLATE_NOOP("Page", "ケルナ")}},
    {"waiting", {"Page", QT_TRANSLATE_NOOP("Page", "時計に接続しています…")}},
    {"lost", {"Page", QT_TRANSLATE_NOOP("Page", "時計から応答がありません")}},
    {"lostDetail", {"Page", QT_TRANSLATE_NOOP("Page", "いまの残り時間はわかりません。再接続しています…")}},
    //: Before the next talk's title.
    {"next", {"Page", QT_TRANSLATE_NOOP("Page", "次: ")}},
};

QByteArray keyOf(const char* context, const char* source)
{
    return QByteArray(context) + '\x04' + source;
}

} // namespace

QStringList languages()
{
    // The resources do not change while the program runs.
    static const QStringList codes = [] {
        QStringList found{source};
        const QStringList files = QDir(translations).entryList({u"kelna_*.qm"_s}, QDir::Files);
        for (const QString& file : files)
            found << file.mid(6).chopped(3);
        found.sort();
        found.removeDuplicates();
        return found;
    }();
    return codes;
}

bool isLanguage(const QString& code)
{
    return languages().contains(code);
}

QString languageList()
{
    QStringList codes = languages();
    const QString last = codes.takeLast();
    return codes.isEmpty() ? last : codes.join(u", "_s) + u" and "_s + last;
}

const std::vector<Text>& speakerTexts()
{
    static const std::vector<Text> all = [] {
        std::vector<Text> texts;
        texts.insert(texts.end(), std::begin(headings), std::end(headings));
        texts.insert(texts.end(), std::begin(units), std::end(units));
        texts.insert(texts.end(), std::begin(messages), std::end(messages));
        texts.insert(texts.end(), std::begin(display), std::end(display));
        for (const auto& [name, text] : page)
            texts.push_back(text);
        return texts;
    }();
    return all;
}

QStringList fixedMessages()
{
    QStringList texts;
    for (const Text& message : messages)
        texts << QString::fromUtf8(message.source);
    return texts;
}

Words::Words(const QString& language) : m_language(language.isEmpty() ? source : language)
{
    if (m_language == source)
        return;
    QTranslator translator;
    if (!translator.load(translations + u"/kelna_"_s + m_language + u".qm"_s))
        return;
    for (const Text& text : speakerTexts()) {
        const QString translated = translator.translate(text.context, text.source);
        if (!translated.isEmpty())
            m_texts.insert(keyOf(text.context, text.source), translated);
    }
}

const Words& Words::of(const QString& language)
{
    static std::mutex mutex;
    static std::map<QString, std::unique_ptr<const Words>> made;
    const QString code = isLanguage(language) ? language : source;
    const std::lock_guard<std::mutex> lock(mutex);
    std::unique_ptr<const Words>& words = made[code];
    if (!words)
        words.reset(new Words(code));
    return *words;
}

QString Words::text(const char* context, const char* sourceText) const
{
    const auto found = m_texts.constFind(keyOf(context, sourceText));
    return found != m_texts.constEnd() ? *found : QString::fromUtf8(sourceText);
}

bool Words::translates(const Text& text) const
{
    return m_language == source || m_texts.contains(keyOf(text.context, text.source));
}

QString Words::heading(const QString& caption) const
{
    return text("Heading", caption.toUtf8().constData());
}

QString Words::unit(const QString& caption) const
{
    return text("Units", caption.toUtf8().constData());
}

QString Words::message(const QString& message) const
{
    return text("Message", message.toUtf8().constData());
}

QString Words::titles(const QString& title, const QString& next) const
{
    if (next.isEmpty())
        return title;
    if (title.isEmpty())
        return text(nextAlone.context, nextAlone.source).arg(next);
    // Both in one go, so that a title with "%2" in it stays as it is.
    return text(titleAndNext.context, titleAndNext.source).arg(title, next);
}

QString Words::recordProblem(const QString& file, int rowsKept) const
{
    return text(recordLine.context, recordLine.source).arg(file, QString::number(rowsKept));
}

PageWords Words::pageWords() const
{
    // The units of the main window's digits, as the display has them.
    PageWords words{{u"lang"_s, m_language},
                    {u"minutes"_s, text(units[0].context, units[0].source)},
                    {u"seconds"_s, text(units[1].context, units[1].source)}};
    for (const auto& [name, entry] : page)
        words.emplace_back(QString::fromLatin1(name), text(entry.context, entry.source));
    return words;
}

} // namespace language
