// What a screen reader reads from the window: a name and a role for every
// control, and labels as text with the colour they are drawn in. (The
// announcements of changes need a platform with an accessibility bridge; the
// desktop test sees them over AT-SPI.)
#include "clockfixture.h"

#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Asks the label's text interface for the attributes at offset 0 and returns them as one string,
// such as "color:rgb(0,255,0);". The start and end of the run are required outputs that nothing
// here uses. The widget must have a text interface; labelsReadAsText checks that for the labels
// passed in.
QString colourAttribute(QWidget* label)
{
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(label);
    int start = 0;
    int end = 0;
    return reader->textInterface()->attributes(0, &start, &end);
}

} // namespace

// Each test function builds its own ClockFixture, so no row inherits a clock that an earlier row
// left running or coloured.
class AccessibilityTest : public QObject {
    Q_OBJECT
private slots:
    void everyControlHasNameAndRole_data();
    void everyControlHasNameAndRole();
    void labelsReadAsText();
    void colourIsReadAsAttribute_data();
    void colourIsReadAsAttribute();
};

void AccessibilityTest::everyControlHasNameAndRole_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("role");
    // The names are Qt object names, looked up at run time with findChild. Renaming a control's
    // object in the window therefore breaks its row here without a compile error.
    const std::pair<const char16_t*, QAccessible::Role> controls[] = {
        {u"Form1", QAccessible::Window},        {u"Button1", QAccessible::Button},
        {u"Button4", QAccessible::Button},      {u"Label15", QAccessible::StaticText},
        {u"Label17", QAccessible::StaticText},  {u"Label18", QAccessible::StaticText},
        {u"SpinButton7", QAccessible::SpinBox}, {u"ProgressBar1", QAccessible::ProgressBar},
        {u"panel", QAccessible::Grouping},      {u"SpinButton1", QAccessible::SpinBox},
        {u"CheckBox1", QAccessible::CheckBox},  {u"CheckBox2", QAccessible::CheckBox},
        {u"Button2", QAccessible::Button},      {u"Button3", QAccessible::Button},
    };
    for (const auto& [name, role] : controls)
        QTest::newRow(QString::fromUtf16(name).toUtf8().constData())
            << QString::fromUtf16(name) << int(role);
}

void AccessibilityTest::everyControlHasNameAndRole()
{
    QFETCH(QString, control);
    QFETCH(int, role);
    ClockFixture clock;
    // findChild searches only below the form and never returns the form itself, so the row for the
    // window needs its own case.
    QWidget* widget = control == u"Form1" ? clock.form.get() : clock->findChild<QWidget*>(control);
    QVERIFY(widget);
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(reader);
    QCOMPARE(int(reader->role()), role);
    QVERIFY2(!reader->text(QAccessible::Name).isEmpty(), "no accessible name");
    // No control anywhere in the window is left without a name or a role.
    for (QWidget* child : widget->findChildren<QWidget*>()) {
        // Client is the role Qt gives a plain widget that has nothing more specific, so finding it
        // means that the child was never described to a reader. For the Form1 row this loop covers
        // the whole window; for the others, only what lies inside the control.
        QAccessibleInterface* childReader = QAccessible::queryAccessibleInterface(child);
        QVERIFY2(!childReader->text(QAccessible::Name).isEmpty(), qPrintable(child->objectName()));
        QVERIFY2(childReader->role() != QAccessible::Client, qPrintable(child->objectName()));
    }
}

void AccessibilityTest::labelsReadAsText()
{
    ClockFixture clock;
    for (TLabel* label : {clock->Label15, clock->Label17, clock->Label18}) {
        QAccessibleTextInterface* text =
            QAccessible::queryAccessibleInterface(label)->textInterface();
        QVERIFY2(text, qPrintable(label->objectName()));
        // The range from 0 to characterCount() is the whole text, which must equal the caption
        // with nothing added or cut.
        QCOMPARE(text->text(0, text->characterCount()), label->Caption());
    }
    // The two halves of a spin button are controls of their own, so the upper one needs a spoken
    // name of its own.
    QCOMPARE(QAccessible::queryAccessibleInterface(clock->SpinButton1->upHalf())
                 ->text(QAccessible::Name),
             u"増やす"_s);
}

void AccessibilityTest::colourIsReadAsAttribute_data()
{
    QTest::addColumn<int>("ticks");
    QTest::addColumn<QString>("colour");
    QTest::newRow("before the bells, the window text colour") << 0 << u"color:rgb(0,0,0);"_s;
    // Talk 0:04, bell 1 at 0:01, bell 2 at 0:02.
    QTest::newRow("bell 1 turns the digits lime") << 1 << u"color:rgb(0,255,0);"_s;
    QTest::newRow("bell 2 turns them yellow") << 2 << u"color:rgb(255,255,0);"_s;
    // The fourth tick uses up the whole talk of 0:04, so the digits take the overtime colour.
    QTest::newRow("the end turns them red") << 4 << u"color:rgb(255,0,0);"_s;
}

void AccessibilityTest::colourIsReadAsAttribute()
{
    QFETCH(int, ticks);
    QFETCH(QString, colour);
    ClockFixture clock;
    clock.setTalk(4);
    clock.setBell1(1);
    clock.setBell2(2);
    // The clock must be started even for the row with 0 ticks: ticks are ignored before a start,
    // and that row then shows that starting alone does not colour the digits.
    clock.pressStart();
    clock.ticks(ticks);
    QCOMPARE(colourAttribute(clock->Label17), colour);
    QCOMPARE(colourAttribute(clock->Label18), colour);
}

QTEST_MAIN(AccessibilityTest)
#include "tst_accessibility.moc"
