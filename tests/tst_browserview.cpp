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

// Holds a TCP port on every address, as another program would; -1 where
// it cannot (then someone else holds it already).
int holdPort(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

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
    QVERIFY(showsAddress(*window));
    // The page behind the address is served.
    const auto [port, path] = portAndPath(view.address());
    QCOMPARE(webclient::exchange(port, webclient::get(path)).status, 200);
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

// F6 with the port taken by another program: the window says so in
// Japanese, where the one who pressed it looks, and its button closes it;
// the main window is as it was and keeps the keyboard. Served afterwards,
// the window shows the address again.
void tst_BrowserView::saysWhyItCannotServe()
{
    ClockFixture clock;
    BrowserView* view = web::installBrowserView(clock.form.get());
    clock->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(clock.form.get()));
    clock.pressStart();
    const QStringList before = looks(*clock);
    const int holder = holdPort(web::defaultPort); // -1: another program has it already
    struct Release {
        int fd;
        ~Release()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } release{holder};

    QTest::keyClick(clock.form.get(), Qt::Key_F6);
    QVERIFY(!view->serving());
    web::BrowserWindow* window = view->window();
    QVERIFY(window && window->isVisible());
    QVERIFY(showsProblem(*window, u"ブラウザ表示を開始できません"_s));
    QCOMPARE(window->problemReason()->text(), u"ポート %1 は他のプログラムが使っています"_s.arg(web::defaultPort));
    QVERIFY(!window->frameGeometry().intersects(clock->frameGeometry()));
    QCOMPARE(looks(*clock), before);
    QCOMPARE(QApplication::activeWindow(), clock.form.get());
    clock.ticks(1);
    QCOMPARE(clock.big(), u"9:59"_s);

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
    QTRY_COMPARE(view.viewers(), 1);

    struct Mend {
        ~Mend() { brokenlibrary::failing = false; }
    } mend;
    brokenlibrary::failing = true;
    ::close(webclient::connectTo(port)); // wakes the server's loop
    QTRY_VERIFY(!view.serving());
    QCOMPARE(view.address(), QString());
    QCOMPARE(addresses.size(), 2);
    QCOMPARE(addresses.last().at(0).toString(), QString());
    web::BrowserWindow* window = view.window();
    QVERIFY(window->isVisible());
    QVERIFY(showsProblem(*window, u"ブラウザ表示の配信が止まりました"_s));
    QVERIFY2(window->problemReason()->text().contains(u"エラー"_s), qPrintable(window->problemReason()->text()));
    QTRY_COMPARE(viewer.socket().state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(webclient::connectTo(port), -1);

    view.stop();
    QVERIFY(window->isVisible());
    QTest::mouseClick(window->stopButton(), Qt::LeftButton);
    QTRY_VERIFY(!window->isVisible());
    brokenlibrary::failing = false;
    view.setServerLimits(web::Limits{});
    QCOMPARE(view.start(0), std::nullopt);
    QVERIFY(showsAddress(*window));
    const auto [again, pathAgain] = portAndPath(view.address());
    QCOMPARE(webclient::exchange(again, webclient::get(pathAgain)).status, 200);
}

QTEST_MAIN(tst_BrowserView)
#include "tst_browserview.moc"
