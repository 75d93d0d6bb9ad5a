// The control layer: what the clock relies on from each control.
#include "toolkit/toolkit.h"

// Puts labels and spin buttons on a real shown form and checks them by their geometry, by pixels
// grabbed from the form, and by simulated mouse and key events. A test with a table has its data
// function fill the rows, and its body then runs once per row, fetching the columns by name. Each
// test builds its own canvas first and its controls after it, so no window or count carries over
// to the next. Pictures are judged by two counters, one for pixels unlike the background and one
// for pixels unlike another picture.
Q_DECLARE_METATYPE(TColor)

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTest>

using namespace Qt::StringLiterals;

class ToolkitTest : public QObject {
    Q_OBJECT
private slots:
    void labelFitsItsText_data();
    void labelFitsItsText();
    void standInFontKeepsTheDesignBox_data();
    void standInFontKeepsTheDesignBox();
    void digitsLookAsTheWholeCaption_data();
    void digitsLookAsTheWholeCaption();
    void colourResolvesAgainstThePalette_data();
    void colourResolvesAgainstThePalette();
    void disabledLabelIsGreyed();
    void spinHalfFiresAtRelease_data();
    void spinHalfFiresAtRelease();
    void spinHalfRepeatsWhileHeldOnIt();
    void disabledSpinButtonKeepsItsLookAndIsSilent();
    void spinClickLeavesTheFocus();
};

namespace {

// A window with the platform's background, for looking at pixels.
struct Canvas {
    // The tests create their controls on the stack after the canvas, as children of this form.
    // They are thus destroyed first; a form that went before them would delete stack objects as
    // its children.
    TForm form;
    Canvas()
    {
        TForm::applyDesignFont(&form, 12);
        form.resize(300, 120);
        form.show();
        // A timeout here only warns: the test goes on, and its own checks decide the result.
        if (!QTest::qWaitForWindowExposed(&form))
            qWarning("canvas not exposed");
    }
    // Draws the form with its visible children, so a control added after the form was shown must
    // be shown itself before it appears here. Callers look up pixels by widget geometry, which
    // takes one image pixel per widget unit.
    QImage image() { return form.grab().toImage(); }
};

// The bounds are inclusive because QRect's bottom and right are the last row and column inside it.
// The rectangle must lie within the image.
int inkPixels(const QImage& image, const QRect& rect, QColor background)
{
    int count = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
        {
            // Antialiasing may round a blend of a colour with itself by one.
            const QColor c = image.pixelColor(x, y);
            // The three channel differences are added up before the test: a pixel one level off in
            // each channel gives 3 and is background, while one 7 levels off in red alone is ink.
            if (qAbs(c.red() - background.red()) + qAbs(c.green() - background.green())
                    + qAbs(c.blue() - background.blue()) > 6)
                ++count;
        }
    return count;
}

// How many pixels of two pictures of the same size are more than two levels
// apart in a channel. Antialiased text and arrows are blended with the
// processor's own rounding; a control drawn otherwise, or text a fraction of
// a pixel off its place, is tens of levels apart along its edges.
int pixelsApart(const QImage& a, const QImage& b)
{
    // Pictures of different size count as wholly different: 40 by 53 against another size gives
    // 2120, so a comparison with 0 fails without reading outside either picture.
    if (a.size() != b.size())
        return a.width() * a.height();
    int apart = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y);
            const QColor q = b.pixelColor(x, y);
            // The comparison adds 1 or 0. The largest channel difference decides, not the sum: two
            // levels in all three channels still match, three levels in one channel do not.
            apart += qMax(qMax(qAbs(p.red() - q.red()), qAbs(p.green() - q.green())),
                          qAbs(p.blue() - q.blue()))
                     > 2;
        }
    return apart;
}

// A label as it would look a quarter of a pixel to the right, as digits set
// a little off their place would be.
QImage quarterPixelOver(TLabel& label, const QColor& background)
{
    QImage image(label.size(), QImage::Format_RGB32);
    // A new QImage holds undefined pixels, and the render call below is given no flags, so it
    // draws no window background of its own. Without this fill the label would be compared over
    // garbage.
    image.fill(background);
    QPainter painter(&image);
    // Must come before the rendering, since the painter's transform applies only to what is drawn
    // after it.
    painter.translate(0.25, 0);
    label.render(&painter, QPoint(), QRegion(), {});
    return image;
}

} // namespace

void ToolkitTest::labelFitsItsText_data()
{
    QTest::addColumn<bool>("rightJustified");
    QTest::addColumn<QString>("text");
    QTest::newRow("left, grows") << false << u"125"_s;
    QTest::newRow("left, shrinks") << false << u"5"_s;
    QTest::newRow("right, grows leftwards") << true << u"125"_s;
    QTest::newRow("right, shrinks") << true << u"5"_s;
}

void ToolkitTest::labelFitsItsText()
{
    QFETCH(bool, rightJustified);
    QFETCH(QString, text);
    Canvas canvas;
    TLabel label(&canvas.form);
    TForm::applyDesignFont(&label, 53);
    // The first caption is set before placing and the tested one after it, so the second geometry
    // shows what a caption change alone does to a placed label.
    label.setCaption(u"10"_s);
    label.place(27, 72, 54, 53, rightJustified);
    const QRect before = label.geometry();
    label.setCaption(text);
    const QRect after = label.geometry();
    // Rounded up so that the last fraction of a pixel of text still has room: an advance of 60.5
    // at a condensation of 0.9 is 54.45, giving a width of 55.
    QCOMPARE(after.width(), qCeil(QFontMetricsF(label.font()).horizontalAdvance(text) * label.condensation()));
    QCOMPARE(after.height(), 53);
    QCOMPARE(after.top(), before.top());
    // The edge on the justified side must not move. QRect's right is inclusive, so a box from 27
    // that is 54 wide ends at 80, whether the new caption is wider or narrower.
    if (rightJustified)
        QCOMPARE(after.right(), 27 + 54 - 1);
    else
        QCOMPARE(after.left(), 27);
}

// Whatever font stands in for the design font, a design caption fits its box.
void ToolkitTest::standInFontKeepsTheDesignBox_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("fontHeight");
    QTest::addColumn<int>("width");
    QTest::newRow("large minutes") << u"10"_s << 53 << 54;
    QTest::newRow("bell minutes") << u"5"_s << 27 << 14;
    QTest::newRow("heading") << u"講演残り時間"_s << 24 << 138;
    QTest::newRow("unit") << u"分"_s << 12 << 12;
}

void ToolkitTest::standInFontKeepsTheDesignBox()
{
    QFETCH(QString, caption);
    QFETCH(int, fontHeight);
    QFETCH(int, width);
    Canvas canvas;
    TLabel label(&canvas.form);
    TForm::applyDesignFont(&label, fontHeight);
    label.setCaption(caption);
    label.place(10, 10, width, fontHeight, true);
    // A pixel over is let be: condensing would cost a font of its own.
    QVERIFY2(label.width() <= width + 1, qPrintable(QString::number(label.width())));
    // The lower bound catches a caption squeezed too far or left too small. For a width of 54,
    // label widths from 52 to 55 pass.
    QVERIFY2(label.width() >= width - 2, qPrintable(QString::number(label.width())));
    QCOMPARE(label.geometry().right(), 10 + width - 1);
}

// A caption of digits is set digit by digit; it must look exactly as the
// same caption laid out whole. A trailing space, which draws nothing, sends
// the reference label down the whole-caption path.
void ToolkitTest::digitsLookAsTheWholeCaption_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("fontHeight");
    QTest::addColumn<int>("designWidth");
    QTest::newRow("large digits, narrowed") << u"10"_s << 53 << 54;
    QTest::newRow("large digits, another pair") << u"47"_s << 53 << 54;
    QTest::newRow("three digits of overtime") << u"125"_s << 53 << 54;
    QTest::newRow("one digit") << u"7"_s << 27 << 14;
    QTest::newRow("setting digits") << u"59"_s << 27 << 28;
}

void ToolkitTest::digitsLookAsTheWholeCaption()
{
    QFETCH(QString, caption);
    QFETCH(int, fontHeight);
    QFETCH(int, designWidth);
    Canvas canvas;
    TLabel digits(&canvas.form);
    TLabel whole(&canvas.form);
    // Both labels are placed with the same two digits, whatever the row's caption, so they start
    // from the same font and the same fit. The captions to compare come later.
    for (TLabel* label : {&digits, &whole}) {
        TForm::applyDesignFont(label, fontHeight);
        label->setCaption(u"10"_s);
    }
    digits.place(10, 0, designWidth, fontHeight, false);
    // The tallest labels are 53 high, so the first takes rows 0 to 52 and this one 60 to 112: they
    // do not overlap, and both fit the canvas height of 120.
    whole.place(10, 60, designWidth, fontHeight, false);
    // A precondition of the pixel comparison: with different condensations the glyphs would differ
    // for a reason that has nothing to do with how they are set.
    QCOMPARE(digits.condensation(), whole.condensation());
    digits.setCaption(caption);
    whole.setCaption(caption + u' ');
    digits.show();
    whole.show();
    // The trailing space must add width. The reference is therefore cropped to the digits' size
    // before the comparison, as pictures of unequal size never match.
    QVERIFY(whole.width() > digits.width());
    const QImage image = canvas.image();
    const QImage drawn = image.copy(digits.geometry());
    const QColor background = canvas.form.palette().color(QPalette::Window);
    QCOMPARE(pixelsApart(drawn, image.copy(QRect(whole.pos(), digits.size()))), 0);
    // Two blank pictures would also be zero pixels apart, so something must have been drawn.
    QVERIFY(inkPixels(drawn, drawn.rect(), background) > 0);
    // The comparison still tells digits slightly off their place.
    QVERIFY(pixelsApart(drawn, quarterPixelOver(whole, background).copy(drawn.rect())) > 0);
}

void ToolkitTest::colourResolvesAgainstThePalette_data()
{
    // A column of this type needs the metatype declaration at the top, since the table stores its
    // values as metatypes.
    QTest::addColumn<TColor>("color");
    QTest::addColumn<bool>("visible");
    // Expects the colour to resolve to the form's window colour, or within the tolerance of the
    // ink count.
    QTest::newRow("button face vanishes into the background") << clBtnFace << false;
    QTest::newRow("window text shows") << clWindowText << true;
    QTest::newRow("red shows") << clRed << true;
}

void ToolkitTest::colourResolvesAgainstThePalette()
{
    QFETCH(TColor, color);
    QFETCH(bool, visible);
    Canvas canvas;
    TLabel label(&canvas.form);
    TForm::applyDesignFont(&label, 27);
    label.setCaption(u"07"_s);
    label.place(10, 10, 28, 27, false);
    label.setFontColor(color);
    label.show();
    const QImage image = canvas.image();
    const QColor background = canvas.form.palette().color(QPalette::Window);
    const int ink = inkPixels(image, label.geometry(), background);
    // Compares both ways: a visible colour must leave ink, and an invisible one must leave none at
    // all.
    QCOMPARE(ink > 0, visible);
    QCOMPARE(clRed.resolved(canvas.form.palette()), QColor(255, 0, 0));
    QCOMPARE(clLime.resolved(canvas.form.palette()), QColor(0, 255, 0));
    QCOMPARE(clYellow.resolved(canvas.form.palette()), QColor(255, 255, 0));
}

void ToolkitTest::disabledLabelIsGreyed()
{
    Canvas canvas;
    TLabel label(&canvas.form);
    TForm::applyDesignFont(&label, 27);
    label.setCaption(u"分"_s);
    label.place(10, 10, 27, 27, false);
    label.show();
    // Grabs the form anew at each call, so it sees the label's current state. It starts from white
    // and keeps the lowest grey level inside the label's rectangle, which is the core of a stroke
    // for dark text on a light ground.
    auto darkest = [&] {
        const QImage image = canvas.image();
        int darkest = 255;
        const QRect r = label.geometry();
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                darkest = qMin(darkest, qGray(image.pixel(x, y)));
        return darkest;
    };
    const int enabled = darkest();
    label.setEnabled(false);
    const int disabled = darkest();
    // The margin is strict: if the enabled text reaches 0, the disabled text must be at 41 or
    // lighter.
    QVERIFY2(disabled > enabled + 40, qPrintable(u"enabled %1, disabled %2"_s.arg(enabled).arg(disabled)));
}

void ToolkitTest::spinHalfFiresAtRelease_data()
{
    QTest::addColumn<bool>("upHalf");
    QTest::addColumn<bool>("releaseOnIt");
    QTest::addColumn<int>("ups");
    QTest::addColumn<int>("downs");
    QTest::newRow("up, released on it") << true << true << 1 << 0;
    QTest::newRow("down, released on it") << false << true << 0 << 1;
    QTest::newRow("up, released off it") << true << false << 0 << 0;
    QTest::newRow("down, released on the other half") << false << false << 0 << 0;
}

void ToolkitTest::spinHalfFiresAtRelease()
{
    QFETCH(bool, upHalf);
    QFETCH(bool, releaseOnIt);
    QFETCH(int, ups);
    QFETCH(int, downs);
    Canvas canvas;
    TSpinButton spin(&canvas.form);
    spin.setGeometry(193, 9, 17, 35);
    spin.show();
    int upCount = 0, downCount = 0;
    spin.OnUpClick = [&] { ++upCount; };
    spin.OnDownClick = [&] { ++downCount; };
    QAbstractButton* half = upHalf ? spin.upHalf() : spin.downHalf();
    // The halves must not share a row, and the up half must be the upper one; the drag distances
    // below rely on that order.
    QVERIFY(spin.upHalf()->geometry().bottom() < spin.downHalf()->geometry().top());
    const QPoint centre = half->rect().center();
    QTest::mousePress(half, Qt::LeftButton, {}, centre);
    // Pressing alone must fire neither handler; the sum covers both in one check.
    QCOMPARE(upCount + downCount, 0);
    if (releaseOnIt) {
        QTest::mouseRelease(half, Qt::LeftButton, {}, centre);
    } else {
        // Dragged onto the other half (or out of the button) before letting go.
        const QPoint off = centre + QPoint(0, upHalf ? 40 : -half->height());
        // The position is in the pressed half's own coordinates although it lies outside it, as Qt
        // keeps sending a held button's moves to the widget that was pressed. For the up half, 40
        // down is past the end of the whole button, which is 35 high.
        QTest::mouseMove(half, off);
        QTest::mouseRelease(half, Qt::LeftButton, {}, off);
    }
    // Both counts are checked, so a half that fires the other one's handler fails too.
    QCOMPARE(upCount, ups);
    QCOMPARE(downCount, downs);
}

// Held: a first repeat no sooner than 400 ms after the press, more while the
// pointer stays, none once it has left the half.
void ToolkitTest::spinHalfRepeatsWhileHeldOnIt()
{
    Canvas canvas;
    TSpinButton spin(&canvas.form);
    spin.setGeometry(10, 10, 17, 35);
    spin.show();
    int ups = 0;
    QElapsedTimer sincePress;
    qint64 firstRepeatAfter = -1;
    spin.OnUpClick = [&] {
        // Only the first call stores the time; later repeats leave it alone. The wait for three
        // calls therefore guarantees that the initial -1 has been replaced.
        if (++ups == 1)
            firstRepeatAfter = sincePress.elapsed();
    };
    QAbstractButton* half = spin.upHalf();
    const QPoint centre = half->rect().center();
    // Started before the press, so the timer is already valid whenever the handler reads it.
    sincePress.start();
    QTest::mousePress(half, Qt::LeftButton, {}, centre);
    // Waits by running the event loop, without which no repeat could fire. The long limit allows
    // for a slow machine, as only the earliest time is checked.
    QTRY_VERIFY_WITH_TIMEOUT(ups >= 3, 10000);
    QVERIFY2(firstRepeatAfter >= TSpinButton::repeatDelayMs,
             qPrintable(QString::number(firstRepeatAfter)));
    const QPoint off = centre + QPoint(0, 60);
    QTest::mouseMove(half, off);
    // Read after the move, so a repeat that came in just before the pointer left is not held
    // against the button.
    const int whenLeft = ups;
    // Three intervals are time enough for a repeat that had wrongly gone on to show up in the
    // count. The release comes before the comparison, so it must not fire either.
    QTest::qWait(3 * TSpinButton::repeatIntervalMs);
    QTest::mouseRelease(half, Qt::LeftButton, {}, off);
    QCOMPARE(ups, whenLeft);
}

void ToolkitTest::disabledSpinButtonKeepsItsLookAndIsSilent()
{
    Canvas canvas;
    TSpinButton spin(&canvas.form);
    spin.setGeometry(10, 10, 17, 35);
    spin.show();
    int fired = 0;
    spin.OnUpClick = [&] { ++fired; };
    spin.OnDownClick = [&] { ++fired; };
    // Taken while still enabled, as the reference for the grab after disabling.
    const QImage enabledLook = spin.grab().toImage();
    spin.setEnabled(false);
    QCOMPARE(pixelsApart(spin.grab().toImage(), enabledLook), 0);
    QTest::mouseClick(spin.upHalf(), Qt::LeftButton);
    QTest::mouseClick(spin.downHalf(), Qt::LeftButton);
    spin.setFocus();
    // Sent straight to the button, whether or not it has the focus, so the key path is tried as
    // well as both halves.
    QTest::keyClick(&spin, Qt::Key_Up);
    QCOMPARE(fired, 0);
}

void ToolkitTest::spinClickLeavesTheFocus()
{
    Canvas canvas;
    TButton button(&canvas.form);
    button.setGeometry(100, 10, 60, 30);
    TSpinButton spin(&canvas.form);
    spin.setGeometry(10, 10, 17, 35);
    button.show();
    spin.show();
    // A widget gets the keyboard focus only in an active window, and activation arrives through
    // the event loop; hence the wait below before any click.
    canvas.form.activateWindow();
    button.setFocus();
    QTRY_VERIFY(button.hasFocus());
    QTest::mouseClick(spin.upHalf(), Qt::LeftButton);
    QTest::mouseClick(spin.downHalf(), Qt::LeftButton);
    // Checked after a click on each half, so neither may have taken the focus.
    QVERIFY(button.hasFocus());
}

// Supplies the main function with the application object that widgets need. The moc output is
// included below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(ToolkitTest)
#include "tst_toolkit.moc"
