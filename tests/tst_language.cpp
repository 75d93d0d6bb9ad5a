// The speaker's words in every language there is: each translation in the
// tree finished and whole, for every text the code marks (as lupdate finds
// them anywhere in src/ now, so that a new one without a translation
// fails here), with the same placeholders as the Japanese; and the program
// reading each of them.
#include "language/language.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

using namespace Qt::StringLiterals;

namespace {

// One message of a .ts file, as a translator leaves it.
struct Entry {
    QString context, source, translation, type; // type: "", "unfinished", "vanished", "obsolete"
};

struct Translation {
    QString language, sourceLanguage;
    QList<Entry> entries;
    QString error; // why it could not be read
};

Translation readTs(const QString& path)
{
    Translation read;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        read.error = file.errorString();
        return read;
    }
    QXmlStreamReader xml(&file);
    QString context;
    Entry entry;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == u"TS") {
            read.language = xml.attributes().value(u"language"_s).toString();
            read.sourceLanguage = xml.attributes().value(u"sourcelanguage"_s).toString();
        } else if (xml.name() == u"name") {
            context = xml.readElementText();
        } else if (xml.name() == u"message") {
            entry = Entry{context, {}, {}, {}};
        } else if (xml.name() == u"source") {
            entry.source = xml.readElementText();
        } else if (xml.name() == u"translation") {
            entry.type = xml.attributes().value(u"type"_s).toString();
            entry.translation = xml.readElementText(QXmlStreamReader::IncludeChildElements);
            read.entries << entry;
        }
    }
    if (xml.hasError())
        read.error = xml.errorString();
    return read;
}

QStringList translationFiles()
{
    return QStringLiteral(KELNA_TRANSLATIONS).split(u'|', Qt::SkipEmptyParts);
}

// The language of translations/kelna_LANG.ts.
QString languageOf(const QString& path)
{
    return QFileInfo(path).completeBaseName().mid(6);
}

// What is wrong with a translation's entries, one line each.
QStringList unfinished(const Translation& translation)
{
    static const QRegularExpression placeholder(u"%\\d"_s);
    const auto placeholders = [](const QString& text) {
        QStringList found;
        for (const QRegularExpressionMatch& match : placeholder.globalMatch(text))
            found << match.captured();
        found.sort();
        return found;
    };
    QStringList wrong;
    for (const Entry& entry : translation.entries) {
        const QString where = entry.context + u": "_s + entry.source;
        if (!entry.type.isEmpty())
            wrong << where + u" is "_s + entry.type;
        else if (entry.translation.trimmed().isEmpty())
            wrong << where + u" has no translation"_s;
        else if (placeholders(entry.translation) != placeholders(entry.source))
            wrong << where + u" has other placeholders than its translation, "_s + entry.translation;
    }
    return wrong;
}

// Every source file of the program, as lupdate is given them.
QStringList programSources()
{
    QStringList files;
    QDirIterator it(QStringLiteral(KELNA_SOURCE_DIR "/src"), {u"*.cpp"_s, u"*.h"_s}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    return files;
}

} // namespace

class tst_Language : public QObject {
    Q_OBJECT
private slots:
    void translationsAreFinished_data();
    void translationsAreFinished();
    void translationsHaveEveryMarkedText_data();
    void translationsHaveEveryMarkedText();
    void theProgramReadsEveryTranslation();
};

void tst_Language::translationsAreFinished_data()
{
    QTest::addColumn<QString>("file");
    for (const QString& file : translationFiles())
        QTest::newRow(qPrintable(QFileInfo(file).fileName())) << file;
    if (translationFiles().isEmpty())
        QSKIP("no translation in translations/");
}

// Each entry of each .ts translated, marked finished, with the source's
// placeholders; and the file says the language its name says.
void tst_Language::translationsAreFinished()
{
    QFETCH(QString, file);
    const Translation translation = readTs(file);
    QVERIFY2(translation.error.isEmpty(), qPrintable(translation.error));
    QCOMPARE(translation.language, languageOf(file));
    QCOMPARE(translation.sourceLanguage, language::source);
    QVERIFY(!translation.entries.isEmpty());
    const QStringList wrong = unfinished(translation);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(u'\n')));
}

void tst_Language::translationsHaveEveryMarkedText_data()
{
    translationsAreFinished_data();
}

// lupdate run over the program's sources now, into a copy of the .ts:
// nothing comes out unfinished (a text marked in the code that the .ts
// lacks) or vanished (one the .ts has that the code no longer marks).
void tst_Language::translationsHaveEveryMarkedText()
{
    QFETCH(QString, file);
    QTemporaryDir folder;
    const QString copy = folder.filePath(QFileInfo(file).fileName());
    QVERIFY(QFile::copy(file, copy));
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
    const QStringList sources = programSources();
    QVERIFY(sources.size() > 10);
    QFile list(folder.filePath(u"sources.lst"_s));
    QVERIFY(list.open(QIODevice::WriteOnly));
    list.write(sources.join(u'\n').toUtf8());
    list.close();
    QProcess lupdate;
    lupdate.start(QStringLiteral(KELNA_LUPDATE),
                  {u"-silent"_s, u"-locations"_s, u"none"_s, u"-source-language"_s, language::source,
                   u"@"_s + list.fileName(), u"-ts"_s, copy});
    QVERIFY2(lupdate.waitForFinished(60'000), "lupdate did not finish within 60 s");
    QVERIFY2(lupdate.exitStatus() == QProcess::NormalExit && lupdate.exitCode() == 0,
             lupdate.readAllStandardError().constData());
    const Translation updated = readTs(copy);
    QVERIFY2(updated.error.isEmpty(), qPrintable(updated.error));
    const QStringList wrong = unfinished(updated);
    QVERIFY2(wrong.isEmpty(), qPrintable(u"translate these in "_s + file + u":\n"_s + wrong.join(u'\n')));
    QCOMPARE(updated.entries.size(), readTs(file).entries.size());
}

// The program knows each language of the tree, and has every text the
// speaker can read in it.
void tst_Language::theProgramReadsEveryTranslation()
{
    QStringList expected{language::source};
    for (const QString& file : translationFiles())
        expected << languageOf(file);
    expected.sort();
    QCOMPARE(language::languages(), expected);
    QVERIFY(language::isLanguage(u"en"_s));
    QVERIFY(!language::isLanguage(u"xx"_s) && !language::isLanguage(QString()));
    for (const QString& code : language::languages()) {
        const language::Words& words = language::Words::of(code);
        QCOMPARE(words.language(), code);
        QStringList missing;
        for (const language::Text& text : language::speakerTexts())
            if (!words.translates(text))
                missing << QString::fromUtf8(text.context) + u": "_s + QString::fromUtf8(text.source);
        QVERIFY2(missing.isEmpty(), qPrintable(code + u" lacks:\n"_s + missing.join(u'\n')));
    }
    // Whatever it is not given, the speaker reads in Japanese.
    QCOMPARE(language::Words::of(QString()).language(), language::source);
    QCOMPARE(language::Words::of(u"xx"_s).message(u"まとめてください"_s), u"まとめてください"_s);
    QCOMPARE(language::Words::of(u"en"_s).message(u"まとめてください"_s), u"Please wrap up"_s);
    QCOMPARE(language::Words::of(u"en"_s).message(u"まとめて"_s), u"まとめて"_s);
}

QTEST_GUILESS_MAIN(tst_Language)
#include "tst_language.moc"
