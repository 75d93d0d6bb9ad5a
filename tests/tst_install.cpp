// What `cmake --install` puts in place: the program, its launcher entry, its
// AppStream record and its icons in the hicolor theme, each where desktops
// look for it and each agreeing with what the running program calls itself.
#include "toolkit/application.h"
#include "waiting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>
#include <map>

using namespace Qt::StringLiterals;

namespace {

// Most paths are built from this literal, while the expected values in desktopEntry_data() and
// metainfo_data() come from QGuiApplication::desktopFileName(), so a program that announces
// another id fails there.
const QString appId = u"io.github.kelna.Kelna"_s;

// The keys of a desktop entry's group (the main one unless named),
// untranslated ones and [ja] ones.
std::map<QString, QString> readDesktopEntry(const QString& path,
                                            const QString& group = u"Desktop Entry"_s)
{
    // An unreadable file and an absent group both give an empty map, so callers look for a key
    // before they read it. A key repeated within the group keeps its last value.
    std::map<QString, QString> keys;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return keys;
    bool inMainGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(u'[')) {
            // True only inside the group asked for. With "Desktop Action web", the header
            // "[Desktop Action web]" switches it on and the next header of another name switches
            // it off again, so the Name of one action is not mistaken for that of another.
            inMainGroup = line == u'[' + group + u']';
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        // A line without "=" gives -1 and one with an empty key gives 0, and both are skipped.
        // Only the first "=" splits, so a value may hold more of them. "Name[ja]=..." starts with
        // a letter, so it is not taken for a header and keeps its brackets in the key.
        if (inMainGroup && equals > 0 && !line.startsWith(u'#'))
            keys[line.left(equals).trimmed()] = line.mid(equals + 1).trimmed();
    }
    return keys;
}

// The untranslated texts of the AppStream record's leaf elements, by path:
// "component/id"; an element with a type also as "component/launchable@desktop-id".
std::map<QString, QString> readMetainfo(const QString& path)
{
    // Built with a stack of open elements: a start tag pushes one, text goes to the innermost, and
    // an end tag pops it and records what it gathered.
    std::map<QString, QString> texts;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return texts;
    // An element whose end tag has not been read yet. Its key is the full path from the root, and
    // translated also covers elements nested in a translated one.
    struct Open {
        QString key;
        QString type;
        bool translated;
        QString text;
    };
    std::vector<Open> open;
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            // The parent's key already holds the whole path above it, so "binary" inside
            // "component/provides" becomes "component/provides/binary". The root has no parent and
            // gets no slash.
            const QString parent = open.empty() ? QString() : open.back().key + u'/';
            const bool translated = (!open.empty() && open.back().translated)
                                    || xml.attributes().hasAttribute(u"xml:lang"_s);
            open.push_back({parent + xml.name().toString(),
                            xml.attributes().value(u"type"_s).toString(), translated, QString()});
        } else if (xml.isCharacters() && !open.empty()) {
            // The reader may deliver one text in several pieces, so they are appended rather than
            // assigned.
            open.back().text += xml.text();
        } else if (xml.isEndElement() && !open.empty()) {
            // Copied, not referenced, because pop_back() destroys the entry it comes from.
            const Open element = open.back();
            open.pop_back();
            // An element that only holds others gathers just the white space between them, which
            // is why none but those with text of their own reach the map.
            if (element.translated || element.text.trimmed().isEmpty())
                continue;
            // emplace() leaves an existing key alone, so of several elements with the same path
            // the first one counts. simplified() folds line breaks and indentation inside a text
            // to single spaces.
            texts.emplace(element.key, element.text.simplified());
            if (!element.type.isEmpty())
                texts.emplace(element.key + u'@' + element.type, element.text.simplified());
        }
    }
    // Malformed XML also ends the loop, with the texts read so far still in the map. A file that
    // cannot be opened leaves no "error" entry and shows up as a missing element instead.
    if (xml.hasError())
        texts[u"error"_s] = xml.errorString();
    return texts;
}

} // namespace

// Qt Test runs initTestCase() first and skips the rest if it fails, so the other tests can rely on
// a finished install. Each function with a _data() partner runs once per row of that table. The
// tests only read the installed tree, which lets them share it.
class TstInstall : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void installedFiles_data();
    void installedFiles();
    void desktopEntry_data();
    void desktopEntry();
    void launcherActions_data();
    void launcherActions();
    void manualPageHasEveryOption();
    void metainfo_data();
    void metainfo();
    void validators_data();
    void validators();

private:
    // The tables hold paths relative to the prefix; this resolves them inside the temporary tree.
    QString installed(const QString& relative) const { return m_prefix.filePath(relative); }

    // Owns the installed tree and deletes it when the test object goes, so it must outlive each
    // use of m_prefix, which is only a path into it.
    QTemporaryDir m_root;
    QDir m_prefix;
};

void TstInstall::initTestCase()
{
    QVERIFY(m_root.isValid());
    m_prefix.setPath(m_root.filePath(u"usr"_s));
    QProcess install;
    // Merged so that readAll() below shows the error output along with the rest when the install
    // fails.
    install.setProcessChannelMode(QProcess::MergedChannels);
    // --prefix overrides the prefix the build was configured with, so the files land in the
    // temporary directory instead of the system's.
    install.start(
        QStringLiteral(KELNA_CMAKE_COMMAND),
        {u"--install"_s, QStringLiteral(KELNA_BUILD_DIR), u"--prefix"_s, m_prefix.path()});
    // Also false when cmake could not be started at all.
    QVERIFY2(install.waitForFinished(120000), "cmake --install did not finish");
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    QVERIFY2(install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0,
             install.readAll().constData());
}

void TstInstall::installedFiles_data()
{
    QTest::addColumn<QString>("path");
    // A default QSize() is invalid, which makes installedFiles() skip the image checks for that
    // row; an empty sameImageAs skips only the pixel comparison.
    QTest::addColumn<QSize>("imageSize");     // for the PNG icons
    QTest::addColumn<QString>("sameImageAs"); // a source image it must equal pixel for pixel

    QTest::newRow("program") << u"bin/kelna"_s << QSize() << QString();
    QTest::newRow("launcher entry")
        << u"share/applications/%1.desktop"_s.arg(appId) << QSize() << QString();
    QTest::newRow("AppStream record")
        << u"share/metainfo/%1.metainfo.xml"_s.arg(appId) << QSize() << QString();
    QTest::newRow("licence") << u"share/doc/kelna/copyright"_s << QSize() << QString();
    QTest::newRow("changelog") << u"share/doc/kelna/changelog.gz"_s << QSize() << QString();
    QTest::newRow("manual page") << u"share/man/man1/kelna.1.gz"_s << QSize() << QString();
    QTest::newRow("scalable icon")
        << u"share/icons/hicolor/scalable/apps/%1.svg"_s.arg(appId) << QSize() << QString();
    QTest::newRow("32x32 icon is the hand-drawn pixmap")
        << u"share/icons/hicolor/32x32/apps/%1.png"_s.arg(appId) << QSize(32, 32)
        << QStringLiteral(KELNA_SOURCE_DIR "/data/icons/kelna.xpm");
    for (int size : {48, 64, 128, 256}) {
        // arg() replaces both "%1" marks at once: 48 gives "48x48".
        const QString folder = u"%1x%1"_s.arg(size);
        QTest::addRow("%dx%d icon", size, size)
            << u"share/icons/hicolor/%1/apps/%2.png"_s.arg(folder, appId) << QSize(size, size)
            << QString();
    }
}

void TstInstall::installedFiles()
{
    QFETCH(QString, path);
    QFETCH(QSize, imageSize);
    QFETCH(QString, sameImageAs);

    const QFileInfo file(installed(path));
    QVERIFY2(file.isFile(), qPrintable(path + u" is not installed"_s));
    QVERIFY(file.size() > 0);
    // Rows under bin/ must also carry the execute permission, not just exist.
    if (path.startsWith(u"bin/"_s))
        QVERIFY(file.isExecutable());
    if (imageSize.isValid()) {
        QImage image;
        QVERIFY(image.load(file.filePath(), "PNG"));
        // The theme folder names the size; a launcher trusts it.
        QCOMPARE(image.size(), imageSize);
        QVERIFY(image.hasAlphaChannel());
        if (!sameImageAs.isEmpty()) {
            QImage source;
            QVERIFY(source.load(sameImageAs));
            // Exactly, on any machine: both are decoded without arithmetic
            // (the pixmap's palette, the PNG's 8 bits a channel), and a
            // pixmap's pixels are opaque or clear, so no conversion rounds.
            QCOMPARE(image.convertToFormat(QImage::Format_ARGB32),
                     source.convertToFormat(QImage::Format_ARGB32));
        }
    }
}

void TstInstall::desktopEntry_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");

    // A dock matches a window to its launcher by its class, which Qt takes
    // from the application name, and on Wayland by the desktop file name.
    QTest::newRow("StartupWMClass is the program's window class")
        << u"StartupWMClass"_s << QCoreApplication::applicationName();
    QTest::newRow("Icon is the program's desktop file name")
        << u"Icon"_s << QGuiApplication::desktopFileName();
    QTest::newRow("Exec starts the installed program by name") << u"Exec"_s << u"kelna"_s;
    QTest::newRow("Name") << u"Name"_s << u"ケルナ"_s;
    QTest::newRow("Type") << u"Type"_s << u"Application"_s;
    QTest::newRow("Categories Utility and Clock") << u"Categories"_s << u"Utility;Clock;"_s;
    QTest::newRow("no terminal") << u"Terminal"_s << u"false"_s;
    // Compared as one string, so order and the closing semicolon count. A new action has to be
    // added here and as a row in launcherActions_data(), which checks its group.
    QTest::newRow("the running clock's actions, the speaker's display, the programme's steps, the browser view "
                  "and its control")
        << u"Actions"_s << u"toggle;reset;show;stage;next;previous;web;web-control;"_s;
}

void TstInstall::desktopEntry()
{
    QFETCH(QString, key);
    QFETCH(QString, value);

    // The entry is found by the desktop file name the program announces.
    const QString path =
        installed(u"share/applications/%1.desktop"_s.arg(QGuiApplication::desktopFileName()));
    const auto keys = readDesktopEntry(path);
    QVERIFY2(!keys.empty(), qPrintable(path + u" has no [Desktop Entry]"_s));
    // at() throws on an absent key, so this check has to return from the test before the
    // comparison.
    QVERIFY2(keys.count(key), qPrintable(key + u" is missing"_s));
    QCOMPARE(keys.at(key), value);
    // The whole value is used as a file name under bin/. That works while Exec is the bare
    // "kelna"; with an argument added, this line would look for a file whose name includes it.
    if (key == u"Exec"_s)
        QVERIFY(QFileInfo(installed(u"bin/"_s + value)).isExecutable());
    // Icon holds a theme name without folder or extension, so the scalable file is looked up by
    // adding both.
    if (key == u"Icon"_s)
        QVERIFY(
            QFileInfo::exists(installed(u"share/icons/hicolor/scalable/apps/%1.svg"_s.arg(value))));
}

// Each launcher action runs the installed program with the option of that
// action, named in English and in Japanese; those that serve print no
// address, since a launcher's output goes to the session's log.
void TstInstall::launcherActions_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("japaneseName");
    // Starts with its own space because it is appended directly: "kelna --" + "web" + " --quiet"
    // gives "kelna --web --quiet".
    QTest::addColumn<QString>("more"); // after the action's option
    QTest::newRow("toggle") << u"toggle"_s << u"スタート・停止・再開"_s << QString();
    QTest::newRow("reset") << u"reset"_s << u"リセット"_s << QString();
    QTest::newRow("show") << u"show"_s << u"時計を表示"_s << QString();
    QTest::newRow("start with the speaker's display") << u"stage"_s << u"スピーカー表示付きで起動"_s << QString();
    QTest::newRow("the programme's next talk") << u"next"_s << u"次の講演"_s << QString();
    QTest::newRow("the programme's previous talk") << u"previous"_s << u"前の講演"_s << QString();
    QTest::newRow("serve the browser view") << u"web"_s << u"ブラウザ表示を開始"_s << u" --quiet"_s;
    QTest::newRow("serve it with the chair's control") << u"web-control"_s << u"操作を許可して配信"_s << u" --quiet"_s;
}

void TstInstall::launcherActions()
{
    QFETCH(QString, action);
    QFETCH(QString, japaneseName);
    QFETCH(QString, more);
    const auto keys = readDesktopEntry(installed(u"share/applications/%1.desktop"_s.arg(appId)),
                                       u"Desktop Action "_s + action);
    QVERIFY2(keys.count(u"Exec"_s), qPrintable(action + u" has no Exec"_s));
    QCOMPARE(keys.at(u"Exec"_s), u"kelna --"_s + action + more);
    // The untranslated name only has to be there; the Japanese one is compared word for word.
    QVERIFY(keys.count(u"Name"_s) && keys.count(u"Name[ja]"_s));
    QCOMPARE(keys.at(u"Name[ja]"_s), japaneseName);
}

// The manual page is made from --help: every option, with its words, is on it.
void TstInstall::manualPageHasEveryOption()
{
    QProcess gunzip;
    // -dc writes the unpacked page to standard output and leaves the installed file as it is.
    gunzip.start(u"gzip"_s, {u"-dc"_s, installed(u"share/man/man1/kelna.1.gz"_s)});
    QVERIFY2(gunzip.waitForFinished(waiting::readyMs), qPrintable(waiting::overran(u"gzip did not end"_s)));
    QCOMPARE(gunzip.exitCode(), 0);
    const QString page = QString::fromUtf8(gunzip.readAllStandardOutput());
    QVERIFY2(page.startsWith(u".TH KELNA 1 "_s), qPrintable(page.left(80)));

    QProcess help;
    help.start(installed(u"bin/kelna"_s), {u"--help"_s});
    QVERIFY2(help.waitForFinished(waiting::readyMs),
             qPrintable(waiting::overran(u"the installed kelna --help did not end"_s)));
    QCOMPARE(help.exitCode(), 0);
    // The page writes hyphens as "\-", so the help text is escaped the same way before it is
    // searched for. The parameter is a copy because replace() changes the string in place.
    const auto roff = [](QString text) { return text.replace(u'-', u"\\-"_s); };
    int options = 0;
    // Matches a line indented by two spaces that starts with a dash. The names run up to the first
    // gap of two or more spaces, so single spaces inside them are kept, and the rest is the
    // description. Other lines of the help are passed over.
    static const QRegularExpression option(uR"(^  (-\S.*?\S)  +(\S.*)$)"_s);
    for (const QString& line : QString::fromUtf8(help.readAllStandardOutput()).split(u'\n')) {
        const QRegularExpressionMatch match = option.match(line);
        if (!match.hasMatch())
            continue;
        ++options;
        QString names = roff(match.captured(1));
        // Placeholders are in italics on the page: "--talk <time>" has become "\-\-talk <time>"
        // above and is now "\-\-talk \fItime\fR". The page must hold that after ".B ", with the
        // description on the very next line.
        names.replace(QRegularExpression(u"<([^>]+)>"_s), u"\\fI\\1\\fR"_s);
        QVERIFY2(page.contains(u".B "_s + names + u'\n' + roff(match.captured(2))),
                 qPrintable(line));
    }
    // Without a minimum, a help layout that the pattern no longer matches would pass with nothing
    // compared.
    QVERIFY(options >= 10);
}

void TstInstall::metainfo_data()
{
    QTest::addColumn<QString>("element");
    QTest::addColumn<QString>("value");

    QTest::newRow("id is the desktop file name")
        << u"component/id"_s << QGuiApplication::desktopFileName();
    // The "@desktop-id" key exists only if the element has that type, so this row checks the
    // attribute as well as the text.
    QTest::newRow("launches the installed desktop entry")
        << u"component/launchable@desktop-id"_s
        << QGuiApplication::desktopFileName() + u".desktop"_s;
    QTest::newRow("provides the installed program") << u"component/provides/binary"_s << u"kelna"_s;
    QTest::newRow("project licence") << u"component/project_license"_s << u"MIT"_s;
    QTest::newRow("metadata licence") << u"component/metadata_license"_s << u"CC0-1.0"_s;
    QTest::newRow("name") << u"component/name"_s << u"ケルナ"_s;
}

void TstInstall::metainfo()
{
    QFETCH(QString, element);
    QFETCH(QString, value);

    const auto texts = readMetainfo(installed(u"share/metainfo/%1.metainfo.xml"_s.arg(appId)));
    // Checked before the element, so that broken XML is reported as such and not as a missing
    // element. The condition in the message keeps at() from throwing when there is no error to
    // print.
    QVERIFY2(!texts.count(u"error"_s),
             texts.count(u"error"_s) ? qPrintable(texts.at(u"error"_s)) : "");
    QVERIFY2(texts.count(element), qPrintable(element + u" is missing"_s));
    QCOMPARE(texts.at(element), value);
    if (element == u"component/launchable@desktop-id"_s)
        QVERIFY(QFileInfo::exists(installed(u"share/applications/"_s + value)));
}

void TstInstall::validators_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("arguments");
    // Used only in the message shown when the tool is absent.
    QTest::addColumn<QString>("package");

    QTest::newRow("desktop-file-validate on the launcher entry")
        << u"desktop-file-validate"_s << QStringList{u"share/applications/%1.desktop"_s.arg(appId)}
        << u"desktop-file-utils"_s;
    // Offline: the record names no web addresses to check anyway.
    QTest::newRow("appstreamcli validate on the AppStream record")
        << u"appstreamcli"_s
        << QStringList{u"validate"_s, u"--no-net"_s, u"share/metainfo/%1.metainfo.xml"_s.arg(appId)}
        << u"appstream"_s;
}

void TstInstall::validators()
{
    QFETCH(QString, tool);
    QFETCH(QStringList, arguments);
    QFETCH(QString, package);

    const QString program = QStandardPaths::findExecutable(tool);
    // A machine without the tool skips the row instead of failing it.
    if (program.isEmpty())
        QSKIP(qPrintable(tool + u" is not installed (Debian package "_s + package
                         + u"; scripts/setup.sh installs it)"_s));
    QProcess validator;
    // The file paths in the arguments are relative to the prefix, so the tool has to run from
    // there.
    validator.setWorkingDirectory(m_prefix.path());
    validator.setProcessChannelMode(QProcess::MergedChannels);
    validator.start(program, arguments);
    QVERIFY2(validator.waitForFinished(60000), qPrintable(tool + u" did not finish"_s));
    const QByteArray output = validator.readAll();
    QVERIFY2(validator.exitStatus() == QProcess::NormalExit && validator.exitCode() == 0,
             output.constData());
}

int main(int argc, char* argv[])
{
    // The program's own application object, so that the names it announces
    // to the desktop are the ones checked against the installed files.
    TApplication application(argc, argv);
    TstInstall test;
    // The application above must already exist here, because the data functions ask it for its
    // names. The result becomes the exit status, which is 0 only if no test failed.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_install.moc"
