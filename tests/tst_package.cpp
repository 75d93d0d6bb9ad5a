// The Debian package CPack makes: its control fields, with the library
// dependencies read off the program, and its contents, all under /usr with
// the modes and owner dpkg will give them.
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <map>

using namespace Qt::StringLiterals;

namespace {

// exitCode alone does not prove success: after a timeout the process is still running and has no
// exit code of its own yet, so callers check finished as well.
struct Run {
    bool finished = false;
    int exitCode = -1;
    QByteArray output;
};

// Blocks until the program ends or timeoutMs passes. A program still running then is killed when
// process goes out of scope.
Run run(const QString& program, const QStringList& arguments, int timeoutMs = 60000)
{
    QProcess process;
    process.start(program, arguments);
    Run result;
    result.finished = process.waitForFinished(timeoutMs);
    // The exit code means nothing after a crash, so a crash is recorded as -1 and cannot pass for
    // 0.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = process.readAllStandardOutput();
    // Standard error is added only on failure, where it explains the failed check; after a success
    // the callers parse output, and a stray warning would be taken for data.
    if (result.exitCode != 0)
        result.output += process.readAllStandardError();
    return result;
}

} // namespace

class TstPackage : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void controlFields_data();
    void controlFields();
    void contents_data();
    void contents();
    void everythingUnderUsrOwnedByRoot();
    void lintianFindsNothing();

private:
    // Holds the built package for all the tests; the directory and its contents are removed with
    // this object.
    QTemporaryDir m_dir;
    QString m_package;
    // Both maps are filled once by initTestCase and only read afterwards.
    std::map<QString, QString> m_fields;  // control field -> value, continuation lines joined
    std::map<QString, QString> m_entries; // path -> "mode owner/group"
};

// Builds the package once and parses its fields and file list. A skip or failure here keeps every
// other test from running on empty maps.
void TstPackage::initTestCase()
{
    for (const auto& [tool, package] :
         {std::pair{u"dpkg-deb"_s, u"dpkg"_s}, std::pair{u"dpkg-shlibdeps"_s, u"dpkg-dev"_s},
          std::pair{u"file"_s, u"file"_s}}) {
        if (QStandardPaths::findExecutable(tool).isEmpty())
            QSKIP(qPrintable(tool + u" is not installed (Debian package "_s + package
                             + u"; scripts/setup.sh installs it), so no package is made"_s));
    }
    QVERIFY(m_dir.isValid());
    // -B sends the package to the temporary directory, so the search below cannot pick up one left
    // by an earlier build.
    const Run cpack =
        run(QStringLiteral(KELNA_CPACK_COMMAND),
            {u"-G"_s, u"DEB"_s, u"--config"_s, QStringLiteral(KELNA_BUILD_DIR "/CPackConfig.cmake"),
             u"-B"_s, m_dir.path()},
            240000);
    QVERIFY2(cpack.finished && cpack.exitCode == 0, cpack.output.constData());
    const QStringList debs = QDir(m_dir.path()).entryList({u"*.deb"_s}, QDir::Files);
    // With none, first() below would have nothing to return; with several, it would be unclear
    // which one is tested.
    QCOMPARE(debs.size(), 1);
    m_package = QDir(m_dir.path()).filePath(debs.first());

    const Run fields = run(u"dpkg-deb"_s, {u"--field"_s, m_package});
    QVERIFY2(fields.finished && fields.exitCode == 0, fields.output.constData());
    QString current;
    for (const QString& line : QString::fromUtf8(fields.output).split(u'\n')) {
        // Tested before the colon, since a continuation line may contain one: "Description: A
        // clock" followed by " Note: small" is stored as "A clock", a newline and "Note: small".
        if (line.startsWith(u' ') && !current.isEmpty()) {
            m_fields[current] += u'\n' + line.mid(1);
        } else if (const qsizetype colon = line.indexOf(u':'); colon > 0) {
            // Splits at the first colon only, so a value that has colons itself stays whole.
            current = line.left(colon);
            m_fields[current] = line.mid(colon + 1).trimmed();
        }
    }

    const Run listing = run(u"dpkg-deb"_s, {u"--contents"_s, m_package});
    QVERIFY2(listing.finished && listing.exitCode == 0, listing.output.constData());
    // "-rwxr-xr-x root/root  165024 2026-12-22 02:28 ./usr/bin/kelna"
    static const QRegularExpression entry(uR"(^(\S+)\s+(\S+)\s+\d+\s+\S+\s+\S+\s+(\S+)$)"_s);
    // The listing ends in a newline; without SkipEmptyParts the empty last piece would fail the
    // match.
    for (const QString& line : QString::fromUtf8(listing.output).split(u'\n', Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = entry.match(line);
        // A line of another shape, such as a symbolic link with its "->" target, stops the setup
        // instead of being left out of the checks.
        QVERIFY2(match.hasMatch(), qPrintable(line));
        // The example line above becomes "./usr/bin/kelna" with the value "-rwxr-xr-x root/root".
        m_entries[match.captured(3)] = match.captured(1) + u' ' + match.captured(2);
    }
}

void TstPackage::controlFields_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("pattern");

    // Asking dpkg keeps the expected architecture right on whichever machine runs the test.
    const Run architecture = run(u"dpkg"_s, {u"--print-architecture"_s});
    QTest::newRow("package name") << u"Package"_s << u"^kelna$"_s;
    // Escaping makes the dots literal, so 1.2 would not accept 1x2.
    QTest::newRow("version is the project's")
        << u"Version"_s << u"^%1$"_s.arg(QRegularExpression::escape(QStringLiteral(KELNA_VERSION)));
    QTest::newRow("architecture of this machine")
        << u"Architecture"_s << u"^%1$"_s.arg(QString::fromUtf8(architecture.output).trimmed());
    QTest::newRow("maintainer with an address")
        << u"Maintainer"_s << uR"(^\S.* <[^@\s<>]+@[^@\s<>]+>$)"_s;
    QTest::newRow("section") << u"Section"_s << u"^utils$"_s;
    QTest::newRow("priority") << u"Priority"_s << u"^optional$"_s;
    // Read off the program by dpkg-shlibdeps: versioned, and the Qt widget
    // library among them, not a hand-written list.
    QTest::newRow("depends on the Qt widgets library")
        << u"Depends"_s << uR"((^|, )libqt6widgets6 \(>= 6\.[0-9.]+\)(,|$))"_s;
    QTest::newRow("depends on the C library")
        << u"Depends"_s << uR"((^|, )libc6 \(>= [0-9.]+\)(,|$))"_s;
    QTest::newRow("depends on the sound library")
        << u"Depends"_s << uR"((^|, )libcanberra0 \(>= [0-9.]+\)(,|$))"_s;
    // Loaded, not linked, when the browser view starts: named by hand.
    QTest::newRow("depends on the HTTP library of the browser view")
        << u"Depends"_s << uR"((^|, )libmicrohttpd12 \(>= [0-9.]+\)(,|$))"_s;
    QTest::newRow("recommends a Japanese font")
        << u"Recommends"_s << uR"(fonts-ipafont-gothic \| fonts-noto-cjk)"_s;
    QTest::newRow("installed size in KiB") << u"Installed-Size"_s << uR"(^[1-9][0-9]*$)"_s;
    // The summary may have 1 to 80 characters: one that is not a space, then up to 79 more. The
    // newline is the one initTestCase puts between joined lines.
    QTest::newRow("summary and a longer description")
        << u"Description"_s << uR"(^\S[^\n]{0,79}\n\S)"_s;
}

void TstPackage::controlFields()
{
    QFETCH(QString, field);
    QFETCH(QString, pattern);

    // Checked first because at() throws for a missing key.
    QVERIFY2(m_fields.count(field), qPrintable(field + u" is missing"_s));
    const QString value = m_fields.at(field);
    QVERIFY2(QRegularExpression(pattern).match(value).hasMatch(),
             qPrintable(field + u": "_s + value + u" does not match "_s + pattern));
}

void TstPackage::contents_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("mode");

    const QString appId = u"io.github.kelna.Kelna"_s;
    const QString file = u"-rw-r--r--"_s;
    QTest::newRow("program") << u"./usr/bin/kelna"_s << u"-rwxr-xr-x"_s;
    QTest::newRow("launcher entry") << u"./usr/share/applications/%1.desktop"_s.arg(appId) << file;
    QTest::newRow("AppStream record")
        << u"./usr/share/metainfo/%1.metainfo.xml"_s.arg(appId) << file;
    QTest::newRow("copyright") << u"./usr/share/doc/kelna/copyright"_s << file;
    QTest::newRow("changelog") << u"./usr/share/doc/kelna/changelog.gz"_s << file;
    QTest::newRow("manual page") << u"./usr/share/man/man1/kelna.1.gz"_s << file;
    QTest::newRow("scalable icon")
        << u"./usr/share/icons/hicolor/scalable/apps/%1.svg"_s.arg(appId) << file;
    // One arg() fills both places of %1, so 32 gives "32x32"; the next one fills %2.
    for (int size : {32, 48, 64, 128, 256})
        QTest::addRow("%dx%d icon", size, size)
            << u"./usr/share/icons/hicolor/%1x%1/apps/%2.png"_s.arg(size).arg(appId) << file;
}

void TstPackage::contents()
{
    QFETCH(QString, path);
    QFETCH(QString, mode);

    QVERIFY2(m_entries.count(path), qPrintable(path + u" is not in the package"_s));
    // Compares only the part before the first space, the mode; the owner is checked for all
    // entries in everythingUnderUsrOwnedByRoot.
    QCOMPARE(m_entries.at(path).section(u' ', 0, 0), mode);
}

void TstPackage::everythingUnderUsrOwnedByRoot()
{
    // With no entries the loop would pass without checking anything.
    QVERIFY(!m_entries.empty());
    for (const auto& [path, modeAndOwner] : m_entries) {
        // A package installs to /usr; /usr/local belongs to the administrator.
        QVERIFY2(path == u"./"_s
                     || (path.startsWith(u"./usr/"_s) && !path.startsWith(u"./usr/local"_s)),
                 qPrintable(path));
        // The leading space makes root the whole user name, not just the end of a longer one.
        QVERIFY2(modeAndOwner.endsWith(u" root/root"_s), qPrintable(path + u": "_s + modeAndOwner));
    }
}

// Debian's own checks: no error and no warning (notes for information are fine).
void TstPackage::lintianFindsNothing()
{
    // Looked for here and not in initTestCase, so that a missing lintian skips this test alone.
    if (QStandardPaths::findExecutable(u"lintian"_s).isEmpty())
        QSKIP("lintian is not installed (Debian package lintian; scripts/setup.sh installs it)");
    QProcess lintian;
    lintian.start(u"lintian"_s, {u"--no-tag-display-limit"_s, m_package});
    QVERIFY2(lintian.waitForFinished(240000), "lintian did not finish");
    const QString report = QString::fromUtf8(lintian.readAllStandardOutput());
    QStringList findings;
    for (const QString& line : report.split(u'\n', Qt::SkipEmptyParts))
        if (line.startsWith(u"E:") || line.startsWith(u"W:"))
            findings << line;
    // Comes before the exit code check, so that a failure lists just the errors and warnings and
    // not the whole report.
    QVERIFY2(findings.isEmpty(), qPrintable(findings.join(u'\n')));
    // 0, or 2 for findings only below warnings; anything else is lintian failing.
    QVERIFY2(lintian.exitCode() == 0 || lintian.exitCode() == 2,
             qPrintable(report + QString::fromUtf8(lintian.readAllStandardError())));
}

// The test runs without a display: it needs only a core application.
QTEST_GUILESS_MAIN(TstPackage)
#include "tst_package.moc"
