// The about box: which double clicks open it, how it closes, where it
// appears, and the clock ticking behind it. The modal dialog is driven from
// inside its own loop.
#include "clockfixture.h"

#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <functional>

using namespace Qt::StringLiterals;

namespace {

// Runs `inside` from within the about box's modal loop, once it is open;
// should a test leave it open, a guard closes it so that no run hangs.
class InsideModal {
public:
    explicit InsideModal(std::function<void()> inside)
    {
        QTimer::singleShot(0, AboutBox, [this, inside = std::move(inside)] {
            opened = AboutBox->isVisible() && AboutBox->inModalLoop();
            // The window system activates the dialog a moment after it shows.
            if (opened && QTest::qWaitFor([] { return QApplication::activeWindow() == AboutBox; }))
                inside();
        });
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, AboutBox, [] {
            if (AboutBox->isVisible()) {
                QWARN("the about box was still open; closing it");
                AboutBox->hide();
            }
        });
        guard.start(10000);
    }
    // Lets the single shot run when nothing opened a modal loop.
    void settle() { QCoreApplication::processEvents(); }

    bool opened = false;
    QTimer guard;
};

// A double click as the window system delivers it: to the window, which
// routes it to whatever is under the pointer.
void doubleClick(QWidget* window, QPoint at, Qt::MouseButton button = Qt::LeftButton)
{
    QTest::mouseDClick(window->windowHandle(), button, Qt::NoModifier, at);
}

QPoint centreOf(const QWidget* control)
{
    return control->mapTo(control->window(), control->rect().center());
}

enum Place {
    BesideHeading,
    LargeMinutes,
    LargeSeconds,
    MinutesUnit,
    Heading,
    Panel,
    ProgressBar,
    StartButton,
    SpinButton7Place,
    LeftOfOneDigitMinutes,
};

enum Setup { FirstValues, PausedEditing, NineMinuteTalk };

} // namespace

class tst_AboutBox : public QObject {
    Q_OBJECT
private slots:
    void doubleClicks_data();
    void doubleClicks();
    void closes_data();
    void closes();
    void escapeKeepsItOpen();
    void createdOnceAndOnlyHidden();
    void placement();
    void clockTicksWhileOpen();
};

void tst_AboutBox::doubleClicks_data()
{
    QTest::addColumn<int>("setup");
    QTest::addColumn<int>("place");
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("opens");

    const int left = Qt::LeftButton;
    QTest::newRow("background beside the heading") << int(FirstValues) << int(BesideHeading) << left << true;
    QTest::newRow("right button on the background") << int(FirstValues) << int(BesideHeading) << int(Qt::RightButton) << false;
    QTest::newRow("large minutes") << int(FirstValues) << int(LargeMinutes) << left << false;
    QTest::newRow("large seconds") << int(FirstValues) << int(LargeSeconds) << left << false;
    QTest::newRow("minutes unit") << int(FirstValues) << int(MinutesUnit) << left << false;
    QTest::newRow("heading") << int(FirstValues) << int(Heading) << left << false;
    QTest::newRow("settings panel") << int(FirstValues) << int(Panel) << left << false;
    QTest::newRow("progress bar") << int(FirstValues) << int(ProgressBar) << left << false;
    QTest::newRow("start button") << int(FirstValues) << int(StartButton) << left << false;
    QTest::newRow("place of a hidden SpinButton7") << int(FirstValues) << int(SpinButton7Place) << left << true;
    QTest::newRow("a shown SpinButton7") << int(PausedEditing) << int(SpinButton7Place) << left << false;
    // A one-digit minute label covers only its digit, right-aligned to 分.
    QTest::newRow("left of one-digit minutes") << int(NineMinuteTalk) << int(LeftOfOneDigitMinutes) << left << true;
    QTest::newRow("one-digit minutes") << int(NineMinuteTalk) << int(LargeMinutes) << left << false;
}

void tst_AboutBox::doubleClicks()
{
    QFETCH(int, setup);
    QFETCH(int, place);
    QFETCH(int, button);
    QFETCH(bool, opens);

    ClockFixture clock;
    TForm1& f = *clock;
    if (setup == PausedEditing) {
        clock.pressStart();
        clock.ticks(2);
        clock.pressStart();
        ClockFixture::click(f.Button3);
        QVERIFY(f.SpinButton7->isVisible());
    } else if (setup == NineMinuteTalk) {
        ClockFixture::clickDown(f.SpinButton1);
        QCOMPARE(f.Label17->Caption(), u"9"_s);
    }
    const QString stateBefore = f.timerState;
    const int talkBefore = f.talkTime;

    QPoint at;
    switch (Place(place)) {
    case BesideHeading:
        at = QPoint(200, 56);
        QVERIFY(!f.childAt(at));
        break;
    case LargeMinutes: at = centreOf(f.Label17); break;
    case LargeSeconds: at = centreOf(f.Label18); break;
    case MinutesUnit: at = centreOf(f.Label19); break;
    case Heading: at = centreOf(f.Label15); break;
    case Panel: at = QPoint(60, 152 + 5); break;
    case ProgressBar: at = centreOf(f.ProgressBar1); break;
    case StartButton: at = centreOf(f.Button1); break;
    case SpinButton7Place: at = QPoint(226, 100); break;
    case LeftOfOneDigitMinutes:
        at = QPoint(f.Label17->x() - 10, 98);
        QVERIFY(at.x() > 27);
        break;
    }

    InsideModal modal([&] {
        QCOMPARE(QApplication::focusWidget(), AboutBox->OKButton);
        QTest::keyClick(AboutBox->OKButton, Qt::Key_Return);
    });
    doubleClick(&f, at, Qt::MouseButton(button));
    modal.settle();
    QCOMPARE(modal.opened, opens);
    QVERIFY(!AboutBox->isVisible());
    // Apart from what a push button does with its two clicks, a double click
    // changes nothing of the clock.
    if (place != StartButton)
        QCOMPARE(f.timerState, stateBefore);
    QCOMPARE(f.talkTime, talkBefore);
}

// OK by Enter, Space or a click gives 1; the title bar's close gives 2.
void tst_AboutBox::closes_data()
{
    QTest::addColumn<int>("how");
    QTest::addColumn<int>("result");
    QTest::newRow("Enter on OK") << 0 << 1;
    QTest::newRow("Space on OK") << 1 << 1;
    QTest::newRow("click on OK") << 2 << 1;
    QTest::newRow("title bar close") << 3 << 2;
}

void tst_AboutBox::closes()
{
    QFETCH(int, how);
    QFETCH(int, result);

    ClockFixture clock;
    InsideModal modal([how] {
        QCOMPARE(AboutBox->windowTitle(), u"ケルナについて"_s);
        QCOMPARE(AboutBox->size(), QSize(272, 157));
        QVERIFY(AboutBox->OKButton->hasFocus());
        switch (how) {
        case 0: QTest::keyClick(AboutBox->OKButton, Qt::Key_Return); break;
        case 1: QTest::keyClick(AboutBox->OKButton, Qt::Key_Space); break;
        case 2: QTest::mouseClick(AboutBox->OKButton, Qt::LeftButton); break;
        case 3: AboutBox->windowHandle()->close(); break;
        }
    });
    QCOMPARE(AboutBox->ShowModal(), result);
    QVERIFY(modal.opened);
    QVERIFY(!AboutBox->isVisible());
}

void tst_AboutBox::escapeKeepsItOpen()
{
    ClockFixture clock;
    bool stillOpen = false;
    InsideModal modal([&] {
        QTest::keyClick(AboutBox->OKButton, Qt::Key_Escape);
        QTest::keyClick(AboutBox, Qt::Key_Escape);
        stillOpen = AboutBox->isVisible();
        QTest::keyClick(AboutBox->OKButton, Qt::Key_Return);
    });
    QCOMPARE(AboutBox->ShowModal(), 1);
    QVERIFY(stillOpen);
}

// Closed, the box is only hidden; the same one opens again with its focus
// on OK, and Enter that reaches the dialog itself still presses its default button.
void tst_AboutBox::createdOnceAndOnlyHidden()
{
    ClockFixture clock;
    QPointer<TAboutBox> box(AboutBox);
    for (int round = 0; round < 2; ++round) {
        InsideModal modal([] {
            QVERIFY(AboutBox->OKButton->hasFocus());
            QTest::keyClick(AboutBox, Qt::Key_Enter, Qt::KeypadModifier);
        });
        QCOMPARE(AboutBox->ShowModal(), 1);
        QVERIFY(box);
        QCOMPARE(AboutBox, box.data());
        // Its controls were made at the first opening, and only then.
        QCOMPARE(AboutBox->findChildren<TButton*>().size(), 1);
        QCOMPARE(AboutBox->findChildren<TLabel*>().size(), 4);
        // The main window is active again before the next double click can come.
        QTRY_VERIFY(clock->isActiveWindow());
    }
    QVERIFY(!AboutBox->testAttribute(Qt::WA_DeleteOnClose));
}

// Centred on the screen the first time; afterwards where it was last closed.
void tst_AboutBox::placement()
{
    ClockFixture clock;
    QPoint firstCentre;
    QPoint firstAt;
    InsideModal first([&] {
        firstCentre = AboutBox->frameGeometry().center();
        firstAt = AboutBox->pos();
        AboutBox->move(AboutBox->pos() + QPoint(-70, 40));
        QTest::keyClick(AboutBox->OKButton, Qt::Key_Return);
    });
    AboutBox->ShowModal();
    const QPoint screenCentre = clock->screen()->availableGeometry().center();
    QVERIFY2((firstCentre - screenCentre).manhattanLength() <= 2,
             qPrintable(u"%1,%2"_s.arg(firstCentre.x()).arg(firstCentre.y())));
    const QPoint closedAt = AboutBox->pos();

    QPoint secondAt;
    InsideModal second([&] {
        secondAt = AboutBox->pos();
        QTest::keyClick(AboutBox->OKButton, Qt::Key_Return);
    });
    AboutBox->ShowModal();
    QCOMPARE(secondAt, closedAt);
    QCOMPARE(closedAt, firstAt + QPoint(-70, 40));
}

// Ticks are events of the loop the dialog runs, so the talk goes on behind it.
namespace {
std::int64_t fakeNowNs = 0;
std::int64_t fakeNow() { return fakeNowNs; }
} // namespace

void tst_AboutBox::clockTicksWhileOpen()
{
    ClockFixture clock;
    fakeNowNs = 0;
    clock->Timer1->setMonotonicClock(&fakeNow);
    clock.pressStart();
    QCOMPARE(clock->timerState, u"valid"_s);

    InsideModal modal([&] {
        // Five seconds on; one tick by hand re-arms the timer, which finds
        // the other four due and delivers them through this loop.
        fakeNowNs = 5'000'000'000;
        clock->Timer1->fireTick();
        QTRY_COMPARE_WITH_TIMEOUT(clock->remainTime, 595, 5000);
        QVERIFY(AboutBox->isVisible());
        QTest::keyClick(AboutBox->OKButton, Qt::Key_Return);
    });
    QTest::mouseDClick(clock->windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 56));
    QVERIFY(modal.opened);
    QCOMPARE(clock.big(), u"9:55"_s);
    QCOMPARE(clock->ProgressBar1->Position(), 99);
    QCOMPARE(clock->timerState, u"valid"_s);
}

QTEST_MAIN(tst_AboutBox)
#include "tst_aboutbox.moc"
