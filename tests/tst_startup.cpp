// Started where no display can be opened, the program says so in one line
// on stderr and exits with status 1, instead of the platform plugins' talk
// and an abort.
#include "desktopsession.h"

#include <QProcess>
#include <QTest>

using namespace Qt::StringLiterals;

class tst_Startup : public QObject {
    Q_OBJECT
private slots:
    void noDisplay_data();
    void noDisplay();
};

void tst_Startup::noDisplay_data()
{
    QTest::addColumn<QStringList>("set");
    QTest::addColumn<QStringList>("unset");
    QTest::addColumn<QString>("named");

    // Display 987 is one no test machine runs a server on.
    QTest::newRow("DISPLAY unset") << QStringList{} << QStringList{u"DISPLAY"_s} << u"DISPLAY is not set"_s;
    QTest::newRow("X server not running")
        << QStringList{u"DISPLAY=:987"_s} << QStringList{} << u"DISPLAY=:987"_s;
    QTest::newRow("xcb asked for, DISPLAY unset")
        << QStringList{u"QT_QPA_PLATFORM=xcb"_s} << QStringList{u"DISPLAY"_s} << u"DISPLAY is not set"_s;
    QTest::newRow("wayland asked for, no compositor")
        << QStringList{u"QT_QPA_PLATFORM=wayland"_s, u"WAYLAND_DISPLAY=kelna-none"_s}
        << QStringList{u"DISPLAY"_s} << u"WAYLAND_DISPLAY=kelna-none"_s;
}

void tst_Startup::noDisplay()
{
    QFETCH(QStringList, set);
    QFETCH(QStringList, unset);
    QFETCH(QString, named);

    // A session with neither display nor bus: only what the row sets.
    TestSession session;
    QProcessEnvironment environment = session.environment();
    for (const QString& name : unset)
        environment.remove(name);
    for (const QString& pair : set)
        environment.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));

    QProcess program;
    session.prepare(program);
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(KELNA_PROGRAM), {});
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit); // no abort, no core dump
    QCOMPARE(program.exitCode(), 1);

    const QString stderrText = QString::fromLocal8Bit(program.readAllStandardError());
    const QStringList lines = stderrText.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith(u"kelna: cannot start: no display can be opened"),
             qPrintable(lines.first()));
    QVERIFY2(lines.first().contains(named), qPrintable(lines.first()));
    QVERIFY(program.readAllStandardOutput().isEmpty());
}

QTEST_GUILESS_MAIN(tst_Startup)
#include "tst_startup.moc"
