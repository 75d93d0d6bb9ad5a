// A start that fails says why in one line on stderr and exits with status 1,
// instead of the platform plugins' talk and an abort: no display to connect
// to (naming the variable tried), or a platform plugin that is missing or
// would not load (naming it, Qt's reason and the Debian package).
#include "desktopsession.h"
#include "kelnarun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// How the Qt install looks to the program. A broken one is made beside a
// copy of the program, whose qt.conf points Qt at a plugin folder of its own.
enum Install {
    AsInstalled,
    NoPlugins,       // the plugin folder is empty
    XcbPluginBroken, // the xcb plugin is there, but a library it needs is not
    NoClockModule,   // the program without the window's module beside it
};

QString systemXcbPlugin()
{
    return QLibraryInfo::path(QLibraryInfo::PluginsPath) + u"/platforms/libqxcb.so"_s;
}

// Copies the program and the window's module into `folder` with its own
// plugin folder; returns the copy.
QString brokenInstall(const QString& folder, Install install)
{
    const QString program = folder + u"/kelna"_s;
    const QString plugins = folder + u"/plugins"_s;
    if (!QDir().mkpath(plugins + u"/platforms"_s) || !QFile::copy(QStringLiteral(KELNA_PROGRAM), program))
        return {};
    const QString module = QFileInfo(QStringLiteral(KELNA_PROGRAM)).absolutePath() + u"/kelna-clock.so"_s;
    if (install != NoClockModule && !QFile::copy(module, folder + u"/kelna-clock.so"_s))
        return {};
    QFile config(folder + u"/qt.conf"_s);
    if (!config.open(QIODevice::WriteOnly) || config.write("[Paths]\nPlugins=" + plugins.toUtf8() + '\n') < 0)
        return {};
    if (install == XcbPluginBroken) {
        // The same plugin, asking for a library of a name nobody has.
        QFile original(systemXcbPlugin());
        QFile copy(plugins + u"/platforms/libqxcb.so"_s);
        if (!original.open(QIODevice::ReadOnly) || !copy.open(QIODevice::WriteOnly))
            return {};
        QByteArray bytes = original.readAll();
        if (!bytes.contains("libQt6XcbQpa.so.6"))
            return {};
        copy.write(bytes.replace("libQt6XcbQpa.so.6", "libQt6XcbQpX.so.6"));
    }
    return program;
}

} // namespace

class tst_Startup : public QObject {
    Q_OBJECT
private slots:
    void failedStart_data();
    void failedStart();
};

void tst_Startup::failedStart_data()
{
    QTest::addColumn<QStringList>("set");
    QTest::addColumn<QStringList>("unset");
    QTest::addColumn<int>("install");
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QStringList>("named");

    const QString noDisplay = u"kelna: cannot start: no display can be opened"_s;
    // Display 987 is one no test machine runs a server on.
    QTest::newRow("DISPLAY unset") << QStringList{} << QStringList{u"DISPLAY"_s} << int(AsInstalled) << noDisplay
                                   << QStringList{u"DISPLAY is not set"_s};
    QTest::newRow("X server not running") << QStringList{u"DISPLAY=:987"_s} << QStringList{} << int(AsInstalled)
                                          << noDisplay << QStringList{u"DISPLAY=:987"_s};
    QTest::newRow("xcb asked for, DISPLAY unset")
        << QStringList{u"QT_QPA_PLATFORM=xcb"_s} << QStringList{u"DISPLAY"_s} << int(AsInstalled) << noDisplay
        << QStringList{u"DISPLAY is not set"_s};
    QTest::newRow("wayland asked for, no compositor")
        << QStringList{u"QT_QPA_PLATFORM=wayland"_s, u"WAYLAND_DISPLAY=kelna-none"_s} << QStringList{u"DISPLAY"_s}
        << int(AsInstalled) << noDisplay << QStringList{u"WAYLAND_DISPLAY=kelna-none"_s};
    // Qt looks in its own plugin folder after these, so the display is what fails.
    QTest::newRow("plugin paths at an empty folder, X server not running")
        << QStringList{u"QT_PLUGIN_PATH=@empty"_s, u"QT_QPA_PLATFORM_PLUGIN_PATH=@empty"_s, u"DISPLAY=:987"_s}
        << QStringList{} << int(AsInstalled) << noDisplay << QStringList{u"DISPLAY=:987"_s};
    QTest::newRow("unknown platform")
        << QStringList{u"QT_QPA_PLATFORM=eglfs_nonexistent"_s, u"DISPLAY=:987"_s} << QStringList{} << int(AsInstalled)
        << u"kelna: cannot start: the Qt platform plugin \"eglfs_nonexistent\" cannot be found"_s
        << QStringList{u"no such plugin"_s, u"xcb"_s};
    QTest::newRow("no platform plugins installed")
        << QStringList{u"DISPLAY=:987"_s} << QStringList{} << int(NoPlugins)
        << u"kelna: cannot start: the Qt platform plugin \"xcb\" cannot be found"_s
        << QStringList{u"package libqt6gui6"_s};
    QTest::newRow("xcb plugin missing a library")
        << QStringList{u"DISPLAY=:987"_s} << QStringList{} << int(XcbPluginBroken)
        << u"kelna: cannot start: the Qt platform plugin \"xcb\" cannot be loaded"_s
        << QStringList{u"libQt6XcbQpX.so.6: cannot open shared object file"_s, u"package libqt6gui6"_s};
    QTest::newRow("the window's module missing")
        << QStringList{u"DISPLAY=:987"_s} << QStringList{} << int(NoClockModule)
        << u"kelna: cannot start: the clock's window cannot be loaded"_s
        << QStringList{u"kelna-clock.so is not installed beside it"_s};
}

void tst_Startup::failedStart()
{
    QFETCH(QStringList, set);
    QFETCH(QStringList, unset);
    QFETCH(int, install);
    QFETCH(QString, cause);
    QFETCH(QStringList, named);

    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString empty = scratch.filePath(u"empty"_s);
    QVERIFY(QDir().mkpath(empty));

    QString program = QStringLiteral(KELNA_PROGRAM);
    if (install != AsInstalled) {
        if (install == XcbPluginBroken && !QFile::exists(systemXcbPlugin()))
            QSKIP("Qt's xcb platform plugin is not installed (package libqt6gui6)");
        program = brokenInstall(scratch.filePath(u"install"_s), Install(install));
        QVERIFY2(!program.isEmpty(), "could not lay out the broken install");
    }

    // A session with neither display nor bus: only what the row sets.
    TestSession session;
    QProcessEnvironment environment = session.environment();
    for (const QString& name : {u"QT_PLUGIN_PATH"_s, u"QT_QPA_PLATFORM_PLUGIN_PATH"_s,
                                u"QT_DEBUG_PLUGINS"_s, u"QT_LOGGING_RULES"_s})
        environment.remove(name);
    for (const QString& name : unset)
        environment.remove(name);
    for (const QString& pair : set)
        environment.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1).replace(u"@empty"_s, empty));

    RunningKelna started(session, program, {}, environment);
    KELNA_REACHED(started.ended());
    QCOMPARE(started.endingSignal(), 0); // no abort, no core dump
    QCOMPARE(started.exitCode(), 1);

    const QString stderrText = QString::fromLocal8Bit(started.errorOutput());
    const QStringList lines = stderrText.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith(cause), qPrintable(lines.first()));
    for (const QString& part : named)
        QVERIFY2(lines.first().contains(part), qPrintable(lines.first()));
    QVERIFY(started.output().isEmpty());
}

QTEST_GUILESS_MAIN(tst_Startup)
#include "tst_startup.moc"
