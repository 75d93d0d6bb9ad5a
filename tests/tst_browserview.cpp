// The browser view beside the main window: its window with the address and
// its QR code, the count of viewers, the ways it stops, the key that starts
// it, and the main window left as it was.
#include "clockfixture.h"
#include "web/browserview.h"
#include "web/browserwindow.h"
#include "webclient.h"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

using namespace Qt::StringLiterals;
using web::BrowserView;
using webclient::Viewer;

namespace {

std::pair<quint16, QByteArray> portAndPath(const QString& address)
{
    const QUrl url(address);
    return {quint16(url.port()), url.path().toLatin1()};
}

// What a person sees of the main window's controls.
QStringList looks(const TForm1& form)
{
    QStringList seen;
    for (const QWidget* control : form.findChildren<QWidget*>()) {
        const auto* label = qobject_cast<const QLabel*>(control);
        const auto* button = qobject_cast<const QAbstractButton*>(control);
        seen << u"%1 %2 %3 %4"_s.arg(control->objectName(), label ? label->text() : button ? button->text() : QString())
                    .arg(control->isVisible())
                    .arg(control->isEnabled());
    }
    seen << u"focus %1"_s.arg(QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString());
    return seen;
}

// A 7 × 7 finder pattern of a QR code with its top left module at x, y.
bool finderAt(const QImage& code, int x, int y)
{
    for (int dy = 0; dy < 7; ++dy)
        for (int dx = 0; dx < 7; ++dx) {
            const bool ring = dx == 0 || dx == 6 || dy == 0 || dy == 6;
            const bool centre = dx >= 2 && dx <= 4 && dy >= 2 && dy <= 4;
            const bool dark = qGray(code.pixel(x + dx, y + dy)) < 128;
            if (dark != (ring || centre))
                return false;
        }
    return true;
}

using Stop = std::function<void(BrowserView&)>;

} // namespace

Q_DECLARE_METATYPE(Stop)

class tst_BrowserView : public QObject {
    Q_OBJECT
private slots:
    void windowShowsTheAddress();
    void qrCodeOfTheAddress();
    void countsItsViewers();
    void stops_data();
    void stops();
    void startingAgainWhileServing();
    void keyStartsAndStopsIt();
    void addressesAreTheMachines();
};

void tst_BrowserView::windowShowsTheAddress()
{
    ClockFixture clock;
    BrowserView view(clock.form.get());
    QVERIFY(!view.window());
    QCOMPARE(view.start(0), std::nullopt);
    QVERIFY(QRegularExpression(u"^http://[^/]+:\\d+/[A-Za-z0-9_-]{22}/$"_s).match(view.address()).hasMatch());
    web::BrowserWindow* window = view.window();
    QVERIFY(window && window->isVisible());
    QCOMPARE(window->windowTitle(), u"ブラウザ表示 - ケルナ"_s);
    QCOMPARE(window->address()->text(), view.address());
    QVERIFY(!window->qrCode()->pixmap().isNull());
    for (const QString& other : view.otherAddresses())
        QVERIFY(window->otherAddresses()->text().contains(other));
    QCOMPARE(window->stopButton()->text(), u"配信を停止"_s);
    // The page behind the address is served.
    const auto [port, path] = portAndPath(view.address());
    QCOMPARE(webclient::exchange(port, webclient::get(path)).status, 200);
}

// Black modules on white with the quiet zone, and the three finder
// patterns where a reader looks for them.
void tst_BrowserView::qrCodeOfTheAddress()
{
    const QImage code = web::qrImage(u"http://192.0.2.7:8730/0123456789abcdefghijkl/"_s);
    QVERIFY(!code.isNull());
    QCOMPARE(code.width(), code.height());
    const int modules = code.width() - 8;
    QCOMPARE((modules - 21) % 4, 0);
    for (int i = 0; i < code.width(); ++i)
        for (const QPoint& p : {QPoint(i, 0), QPoint(0, i), QPoint(i, code.height() - 1), QPoint(code.width() - 1, i)})
            QCOMPARE(qGray(code.pixel(p)), 255);
    QVERIFY(finderAt(code, 4, 4));
    QVERIFY(finderAt(code, 4 + modules - 7, 4));
    QVERIFY(finderAt(code, 4, 4 + modules - 7));
    QVERIFY(!finderAt(code, 4 + modules - 7, 4 + modules - 7));
}

void tst_BrowserView::countsItsViewers()
{
    ClockFixture clock;
    BrowserView view(clock.form.get());
    QCOMPARE(view.start(0), std::nullopt);
    const auto [port, path] = portAndPath(view.address());
    QCOMPARE(view.window()->viewers()->text(), u"見ているブラウザ: 0"_s);
    {
        Viewer first(port, path);
        Viewer second(port, path);
        QTRY_COMPARE(view.window()->viewers()->text(), u"見ているブラウザ: 2"_s);
        // The page itself is no viewer; only its stream is.
        QCOMPARE(webclient::exchange(port, webclient::get(path)).status, 200);
        QCOMPARE(view.viewers(), 2);
    }
    QTRY_COMPARE(view.window()->viewers()->text(), u"見ているブラウザ: 0"_s);
}

void tst_BrowserView::stops_data()
{
    QTest::addColumn<Stop>("stop");
    QTest::newRow("its button")
        << Stop([](BrowserView& view) { QTest::mouseClick(view.window()->stopButton(), Qt::LeftButton); });
    QTest::newRow("closing its window") << Stop([](BrowserView& view) { view.window()->close(); });
    QTest::newRow("stop") << Stop([](BrowserView& view) { view.stop(); });
}

// Every way of stopping closes the port and every viewer, and takes the
// window away; serving again draws a new key.
void tst_BrowserView::stops()
{
    QFETCH(Stop, stop);
    ClockFixture clock;
    BrowserView view(clock.form.get());
    QSignalSpy addresses(&view, &BrowserView::addressChanged);
    QCOMPARE(view.start(0), std::nullopt);
    const QString address = view.address();
    const auto [port, path] = portAndPath(address);
    Viewer viewer(port, path);
    QTRY_COMPARE(view.viewers(), 1);

    stop(view);
    QTRY_VERIFY(!view.serving());
    QVERIFY(!view.window()->isVisible());
    QCOMPARE(view.address(), QString());
    QTRY_COMPARE(viewer.socket().state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(webclient::connectTo(port), -1);
    QCOMPARE(addresses.size(), 2);
    QCOMPARE(addresses.at(1).at(0).toString(), QString());

    QCOMPARE(view.start(0), std::nullopt);
    QVERIFY(view.window()->isVisible());
    QVERIFY(view.address() != address);
    QCOMPARE(view.window()->viewers()->text(), u"見ているブラウザ: 0"_s);
}

void tst_BrowserView::startingAgainWhileServing()
{
    ClockFixture clock;
    BrowserView view(clock.form.get());
    QCOMPARE(view.start(0), std::nullopt);
    const QString address = view.address();
    const quint16 port = portAndPath(address).first;
    view.window()->hide();
    // The same port, any port or the default: it goes on as it is, its window shown.
    for (const std::optional<quint16>& again : {std::optional<quint16>(port), std::optional<quint16>(0),
                                                 std::optional<quint16>()}) {
        QCOMPARE(view.start(again), std::nullopt);
        QCOMPARE(view.address(), address);
        QVERIFY(view.window()->isVisible());
    }
    const std::optional<QString> refused = view.start(quint16(port == 65535 ? 65534 : port + 1));
    QVERIFY(refused);
    QVERIFY2(refused->contains(address), qPrintable(*refused));
    QCOMPARE(view.address(), address);
}

// F6 serves on the default port and stops again; the main window shows and
// answers as it did, and keeps the keyboard.
void tst_BrowserView::keyStartsAndStopsIt()
{
    ClockFixture clock;
    BrowserView* view = web::installBrowserView(clock.form.get());
    clock->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(clock.form.get()));
    clock.pressStart();
    const QStringList before = looks(*clock);

    QTest::keyClick(clock.form.get(), Qt::Key_F6);
    if (!view->serving())
        QSKIP("the default port is taken on this machine");
    QVERIFY(view->address().contains(u":%1/"_s.arg(web::defaultPort)));
    QCOMPARE(looks(*clock), before);
    QCOMPARE(QApplication::activeWindow(), clock.form.get());
    clock.ticks(1);
    QCOMPARE(clock.big(), u"9:59"_s);

    QTest::keyClick(clock.form.get(), Qt::Key_F6);
    QVERIFY(!view->serving());
    QVERIFY(!view->window()->isVisible());
    QCOMPARE(webclient::connectTo(web::defaultPort), -1);
}

// Addresses a phone can reach: none of the loopback's.
void tst_BrowserView::addressesAreTheMachines()
{
    for (const QString& host : web::machineHosts(true)) {
        QVERIFY2(!host.startsWith(u"127."_s) && host != u"[::1]"_s, qPrintable(host));
        QVERIFY2(!host.startsWith(u"[fe80:"_s), qPrintable(host));
    }
}

QTEST_MAIN(tst_BrowserView)
#include "tst_browserview.moc"
