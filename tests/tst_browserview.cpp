// The browser view beside the main window: its window with the address and
// its QR code, where it opens, the count of viewers, the ways it stops, the
// key that starts it, what it says when it cannot serve or stops on an
// error, and the main window left as it was. The offscreen platform has two
// screens here, LAPTOP (1280 × 800) and HDMI-1 to its right, and no window
// manager.
#include "brokenlibrary.h"
#include "clockfixture.h"
#include "web/browserview.h"
#include "web/browserwindow.h"
#include "webclient.h"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <net/if.h>

using namespace Qt::StringLiterals;
using web::BrowserView;
using webclient::portAndPath;
using webclient::Viewer;

namespace {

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

// The QR code a window shows, read back at the centre of each module into
// an image as web::qrImage makes one, for a code as wide as expected.
QImage shownCode(const web::BrowserWindow& window, const QImage& expected)
{
    const QImage shown = window.qrCode()->pixmap().toImage();
    const int modules = expected.width();
    QImage code(modules, modules, QImage::Format_Grayscale8);
    code.fill(255);
    if (shown.width() != shown.height() || shown.width() < modules)
        return {}; // not drawn as a code of this size
    for (int y = 0; y < modules; ++y)
        for (int x = 0; x < modules; ++x)
            if (qGray(shown.pixel((2 * x + 1) * shown.width() / (2 * modules),
                                  (2 * y + 1) * shown.height() / (2 * modules)))
                < 128)
                code.setPixel(x, y, qRgb(0, 0, 0));
    return code;
}

// A running clock with its browser view and the key that starts it, the
// main window active, and what a person sees of it before the key.
struct KeyedClock {
    KeyedClock() : view(web::installBrowserView(clock.form.get()))
    {
        clock->activateWindow();
        active = QTest::qWaitForWindowActive(clock.form.get());
        clock.pressStart();
        before = looks(*clock);
    }
    // What is no longer as it was: the main window's controls, its keyboard,
    // its clock counting on ("" when all is).
    QString changed()
    {
        if (const QStringList now = looks(*clock); now != before)
            return u"the main window changed: "_s + now.join(u"; "_s);
        if (QApplication::activeWindow() != clock.form.get())
            return u"the main window lost the keyboard"_s;
        clock.ticks(1);
        if (clock.big() != u"9:59")
            return u"the clock shows "_s + clock.big() + u" after a tick"_s;
        return {};
    }

    ClockFixture clock;
    BrowserView* view;
    bool active = false;
    QStringList before;
};

using Stop = std::function<void(BrowserView&)>;

// The window's parts that show the address, against those of a problem.
bool showsAddress(const web::BrowserWindow& window)
{
    return window.qrCode()->isVisible() && window.address()->isVisible() && window.viewers()->isVisible()
           && !window.problem()->isVisible() && window.stopButton()->text() == u"配信を停止"_s;
}
bool showsProblem(const web::BrowserWindow& window, const QString& heading)
{
    return !window.qrCode()->isVisible() && !window.address()->isVisible() && !window.viewers()->isVisible()
           && window.problem()->isVisible() && window.problem()->text() == heading
           && window.problemReason()->isVisible() && window.stopButton()->text() == u"閉じる"_s;
}

QScreen* screenNamed(const QString& name)
{
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->name() == name)
            return screen;
    return nullptr;
}

} // namespace

Q_DECLARE_METATYPE(Stop)

class tst_BrowserView : public QObject {
    Q_OBJECT
private slots:
    void windowShowsTheAddress();
    void opensBesideTheMainWindow_data();
    void opensBesideTheMainWindow();
    void staysWhereItWasMoved();
    void qrCodeOfTheAddress();
    void countsItsViewers();
    void stops_data();
    void stops();
    void startingAgainWhileServing();
    void keyStartsAndStopsIt();
    void saysWhyItCannotServe();
    void saysWhenServingEnds();
    void reachableHosts_data();
    void reachableHosts();
    void machineHostsAreReachable();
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
    const QImage code = web::qrImage(view.address());
    QCOMPARE(shownCode(*window, code), code);
    for (const QString& other : view.otherAddresses())
        QVERIFY(window->otherAddresses()->text().contains(other));
    QVERIFY(showsAddress(*window));
    // The page behind the address is served.
    QCOMPARE(webclient::page(view.address()).status, 200);
}

void tst_BrowserView::opensBesideTheMainWindow_data()
{
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QPoint>("mainWindowAt"); // from the screen's top left
    QTest::newRow("where the main window opens") << u"LAPTOP"_s << QPoint(202, 339);
    QTest::newRow("at the top left") << u"LAPTOP"_s << QPoint(0, 0);
    QTest::newRow("against the right edge") << u"LAPTOP"_s << QPoint(1020, 100);
    QTest::newRow("low on the screen") << u"LAPTOP"_s << QPoint(600, 480);
    QTest::newRow("on the second screen") << u"HDMI-1"_s << QPoint(300, 200);
}

// With no window manager to place it, the window opens beside the main
// window on its screen, never over it, and all of it on that screen.
void tst_BrowserView::opensBesideTheMainWindow()
{
    QFETCH(QString, screen);
    QFETCH(QPoint, mainWindowAt);
    QScreen* target = screenNamed(screen);
    QVERIFY2(target, qPrintable(u"no screen "_s + screen));

    ClockFixture clock;
    clock->move(target->geometry().topLeft() + mainWindowAt);
    QTRY_COMPARE(clock->screen(), target);
    clock->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(clock.form.get()));
    BrowserView view(clock.form.get());
    QCOMPARE(view.start(0), std::nullopt);
    web::BrowserWindow* window = view.window();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    const QRect frame = window->frameGeometry();
    QVERIFY2(!frame.intersects(clock->frameGeometry()),
             qPrintable(u"%1,%2 %3×%4 over the main window"_s.arg(frame.x())
                            .arg(frame.y())
                            .arg(frame.width())
                            .arg(frame.height())));
    QVERIFY(target->availableGeometry().contains(frame));
    QCOMPARE(window->screen(), target);
    QCOMPARE(QApplication::activeWindow(), clock.form.get());
}

// Once moved by hand, it opens where it was put; until then, beside the
// main window wherever that is now.
void tst_BrowserView::staysWhereItWasMoved()
{
    ClockFixture clock;
    BrowserView view(clock.form.get());
    QCOMPARE(view.start(0), std::nullopt);
    web::BrowserWindow* window = view.window();
    QVERIFY(QTest::qWaitForWindowExposed(window));

    view.stop();
    clock->move(700, 300);
    QCOMPARE(view.start(0), std::nullopt);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QVERIFY(!window->frameGeometry().intersects(clock->frameGeometry()));

    const QPoint put(40, 60);
    window->move(put);
    QTRY_COMPARE(window->pos(), put);
    view.stop();
    clock->move(100, 100);
    QCOMPARE(view.start(0), std::nullopt);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QCOMPARE(window->pos(), put);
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
        KELNA_WAIT_COMPARE(view.window()->viewers()->text(), u"見ているブラウザ: 2"_s,
                           u"two viewers shown"_s);
        // The page itself is no viewer; only its stream is.
        QCOMPARE(webclient::exchange(port, webclient::get(path)).status, 200);
        QCOMPARE(view.viewers(), 2);
    }
    KELNA_WAIT_COMPARE(view.window()->viewers()->text(), u"見ているブラウザ: 0"_s, u"no viewer shown"_s);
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
// window away; serving again draws a new key, and the window shows its code.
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
    KELNA_WAIT_COMPARE(view.viewers(), 1, u"the viewer counted"_s);

    stop(view);
    QTRY_VERIFY(!view.serving());
    QVERIFY(!view.window()->isVisible());
    QCOMPARE(view.address(), QString());
    KELNA_WAIT_COMPARE(viewer.socket().state(), QAbstractSocket::UnconnectedState, u"the viewer let go"_s);
    QCOMPARE(webclient::connectTo(port), -1);
    QCOMPARE(addresses.size(), 2);
    QCOMPARE(addresses.at(1).at(0).toString(), QString());

    QCOMPARE(view.start(0), std::nullopt);
    QVERIFY(view.window()->isVisible());
    QVERIFY(view.address() != address);
    QCOMPARE(view.window()->viewers()->text(), u"見ているブラウザ: 0"_s);
    const QImage code = web::qrImage(view.address());
    QVERIFY(code != web::qrImage(address));
    QCOMPARE(shownCode(*view.window(), code), code);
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
    KeyedClock keyed;
    QVERIFY(keyed.active);
    BrowserView* view = keyed.view;

    QTest::keyClick(keyed.clock.form.get(), Qt::Key_F6);
    if (!view->serving())
        QSKIP("the default port is taken on this machine");
    QVERIFY(view->address().contains(u":%1/"_s.arg(web::defaultPort)));
    const QString changed = keyed.changed();
    QVERIFY2(changed.isEmpty(), qPrintable(changed));

    QTest::keyClick(keyed.clock.form.get(), Qt::Key_F6);
    QVERIFY(!view->serving());
    QVERIFY(!view->window()->isVisible());
    QCOMPARE(webclient::connectTo(web::defaultPort), -1);
}

// Which of the machine's addresses its window offers: a table of
// interfaces' addresses ("lo", "up" or "down", then the address; "packet"
// for an address of another family), and the hosts that come of them.
void tst_BrowserView::reachableHosts_data()
{
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<bool>("withIPv6");
    QTest::addColumn<QStringList>("hosts");
    QTest::newRow("the loopback interface")
        << QStringList{u"lo 127.0.0.1"_s, u"lo ::1"_s} << true << QStringList();
    QTest::newRow("the IPv6 loopback address elsewhere") << QStringList{u"up ::1"_s} << true << QStringList();
    QTest::newRow("a link-local IPv6 address")
        << QStringList{u"up fe80::1c2d:3eff:fe4f:5a6b"_s} << true << QStringList();
    QTest::newRow("a LAN address")
        << QStringList{u"up 192.168.1.5"_s} << true << QStringList{u"192.168.1.5"_s};
    QTest::newRow("an interface that is down") << QStringList{u"down 192.168.1.5"_s} << true << QStringList();
    QTest::newRow("a global IPv6 address")
        << QStringList{u"up 2001:db8::5"_s} << true << QStringList{u"[2001:db8::5]"_s};
    QTest::newRow("a global IPv6 address, served on IPv4 only")
        << QStringList{u"up 2001:db8::5"_s} << false << QStringList();
    QTest::newRow("an address of another family") << QStringList{u"up packet"_s} << true << QStringList();
    QTest::newRow("one address on two interfaces")
        << QStringList{u"up 192.168.1.5"_s, u"up 192.168.1.5"_s} << true << QStringList{u"192.168.1.5"_s};
    QTest::newRow("a machine: IPv4 first, each in its order")
        << QStringList{u"lo 127.0.0.1"_s, u"lo ::1"_s, u"up packet"_s, u"up 2001:db8::5"_s, u"up fe80::1"_s,
                       u"up 192.168.1.5"_s, u"down 172.16.0.9"_s, u"up 10.0.0.7"_s}
        << true << QStringList{u"192.168.1.5"_s, u"10.0.0.7"_s, u"[2001:db8::5]"_s};
}

void tst_BrowserView::reachableHosts()
{
    QFETCH(QStringList, addresses);
    QFETCH(bool, withIPv6);
    QFETCH(QStringList, hosts);
    std::vector<web::InterfaceAddress> interfaces;
    for (const QString& entry : addresses) {
        const QString kind = entry.section(u' ', 0, 0);
        const QByteArray text = entry.section(u' ', 1).toLatin1();
        web::InterfaceAddress& address = interfaces.emplace_back();
        address.flags = kind == u"lo" ? IFF_UP | IFF_LOOPBACK : kind == u"up" ? IFF_UP : 0;
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address.address);
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.address);
        if (text == "packet")
            address.address.ss_family = AF_PACKET;
        else if (::inet_pton(AF_INET, text.constData(), &v4->sin_addr) == 1)
            v4->sin_family = AF_INET;
        else if (::inet_pton(AF_INET6, text.constData(), &v6->sin6_addr) == 1)
            v6->sin6_family = AF_INET6;
        else
            QFAIL(qPrintable(u"not an address: "_s + entry));
    }
    QCOMPARE(web::reachableHosts(interfaces, withIPv6), hosts);
}

// This machine's, whatever addresses it has: none of the loopback's.
void tst_BrowserView::machineHostsAreReachable()
{
    for (const QString& host : web::machineHosts(true)) {
        QVERIFY2(!host.startsWith(u"127."_s) && host != u"[::1]"_s, qPrintable(host));
        QVERIFY2(!host.startsWith(u"[fe80:"_s), qPrintable(host));
    }
}

// F6 with the port taken by another program: the window says so in
// Japanese, where the one who pressed it looks, and its button closes it;
// the main window is as it was and keeps the keyboard. Served afterwards,
// the window shows the address again.
void tst_BrowserView::saysWhyItCannotServe()
{
    KeyedClock keyed;
    QVERIFY(keyed.active);
    BrowserView* view = keyed.view;
    const webclient::HeldPort holder(web::defaultPort); // not held: another program has it already

    QTest::keyClick(keyed.clock.form.get(), Qt::Key_F6);
    QVERIFY(!view->serving());
    web::BrowserWindow* window = view->window();
    QVERIFY(window && window->isVisible());
    QVERIFY(showsProblem(*window, u"ブラウザ表示を開始できません"_s));
    QCOMPARE(window->problemReason()->text(), u"ポート %1 は他のプログラムが使っています"_s.arg(web::defaultPort));
    QVERIFY(!window->frameGeometry().intersects(keyed.clock->frameGeometry()));
    const QString changed = keyed.changed();
    QVERIFY2(changed.isEmpty(), qPrintable(changed));

    QTest::mouseClick(window->stopButton(), Qt::LeftButton);
    QTRY_VERIFY(!window->isVisible());
    QVERIFY(!view->serving());
    QCOMPARE(view->start(0), std::nullopt);
    QVERIFY(window->isVisible());
    QVERIFY(showsAddress(*window));
}

// A server whose loop fails stops serving by itself: the address is taken
// back, every viewer let go, and the window says that serving has stopped;
// closing it, stopping and starting again work as ever.
void tst_BrowserView::saysWhenServingEnds()
{
    QVERIFY(brokenlibrary::library());
    ClockFixture clock;
    BrowserView view(clock.form.get());
    view.setServerLimits(web::Limits{}, brokenlibrary::library());
    QSignalSpy addresses(&view, &BrowserView::addressChanged);
    QCOMPARE(view.start(0), std::nullopt);
    const auto [port, path] = portAndPath(view.address());
    Viewer viewer(port, path);
    KELNA_WAIT_COMPARE(view.viewers(), 1, u"the viewer counted"_s);

    struct Mend {
        ~Mend() { brokenlibrary::failing = false; }
    } mend;
    brokenlibrary::failing = true;
    ::close(webclient::connectTo(port)); // wakes the server's loop
    KELNA_WAIT_FOR(!view.serving(), u"the server's end on its error"_s);
    QCOMPARE(view.address(), QString());
    QCOMPARE(addresses.size(), 2);
    QCOMPARE(addresses.last().at(0).toString(), QString());
    web::BrowserWindow* window = view.window();
    QVERIFY(window->isVisible());
    QVERIFY(showsProblem(*window, u"ブラウザ表示の配信が止まりました"_s));
    QVERIFY2(window->problemReason()->text().contains(u"エラー"_s), qPrintable(window->problemReason()->text()));
    KELNA_WAIT_COMPARE(viewer.socket().state(), QAbstractSocket::UnconnectedState, u"the viewer let go"_s);
    QCOMPARE(webclient::connectTo(port), -1);

    view.stop();
    QVERIFY(window->isVisible());
    QTest::mouseClick(window->stopButton(), Qt::LeftButton);
    QTRY_VERIFY(!window->isVisible());
    brokenlibrary::failing = false;
    view.setServerLimits(web::Limits{});
    QCOMPARE(view.start(0), std::nullopt);
    QVERIFY(showsAddress(*window));
    QCOMPARE(webclient::page(view.address()).status, 200);
}

QTEST_MAIN(tst_BrowserView)
#include "tst_browserview.moc"
