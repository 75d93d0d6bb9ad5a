// The browser view beside the main window: its window with the address and
// its QR code, where it opens, the count of viewers, the ways it stops, the
// key that starts it, what it says when it cannot serve or stops on an
// error, and the main window left as it was. The chair's control: switched
// on and off from the window, its address as a second code, its commands
// obeyed on the window's thread as the bus's actions are, and what the
// chair's page is told the main window offers. The offscreen platform has
// two screens here, LAPTOP (1280 × 800) and HDMI-1 to its right, and no
// window manager.
#include "brokenlibrary.h"
#include "clockfixture.h"
#include "controlclient.h"
#include "launcher/programmefile.h"
#include "programme/programme.h"
#include "remote/hosts.h"
#include "web/browserview.h"
#include "web/browserwindow.h"
#include "webclient.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <thread>

#include <net/if.h>

#include <ZXing/ReadBarcode.h>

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

// The texts of the QR codes a widget shows, as a phone's camera reads them:
// its rendering decoded by ZXing, which shares no code with the encoder
// behind the window, each code's bytes as UTF-8; a code seen but not
// decoded reads "(unreadable: <why>)".
QStringList codesShown(QWidget& widget)
{
    const QImage shown = widget.grab().toImage().convertToFormat(QImage::Format_Grayscale8);
    const ZXing::ImageView image(shown.constBits(), shown.width(), shown.height(),
                                 ZXing::ImageFormat::Lum, int(shown.bytesPerLine()));
    const ZXing::DecodeHints hints =
        ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode).setReturnErrors(true);
    QStringList texts;
    for (const ZXing::Result& code : ZXing::ReadBarcodes(image, hints)) {
        const ZXing::ByteArray& bytes = code.bytes();
        if (code.isValid())
            texts << QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()),
                                       qsizetype(bytes.size()));
        else
            texts << u"(unreadable: %1)"_s.arg(QString::fromStdString(ZXing::ToString(code.error())));
    }
    texts.sort();
    return texts;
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

// The window's parts that show the address, its code read as the address
// written under it, against those of a problem.
bool showsAddress(const web::BrowserWindow& window)
{
    const QStringList read = codesShown(*window.qrCode());
    if (read != QStringList{window.address()->text()})
        qWarning("the view's code reads %s, not %s", qPrintable(read.join(u", "_s)),
                 qPrintable(window.address()->text()));
    return window.qrCode()->isVisible() && read == QStringList{window.address()->text()}
           && window.address()->isVisible() && window.viewers()->isVisible()
           && !window.problem()->isVisible() && window.stopButton()->text() == u"配信を停止"_s;
}
bool showsProblem(const web::BrowserWindow& window, const QString& heading)
{
    return !window.qrCode()->isVisible() && !window.address()->isVisible() && !window.viewers()->isVisible()
           && window.problem()->isVisible() && window.problem()->text() == heading
           && window.problemReason()->isVisible() && window.stopButton()->text() == u"閉じる"_s;
}

// What a person sees of the chair's control in the window: its code reads
// its address.
bool showsControl(const web::BrowserWindow& window, const QString& address)
{
    const QStringList read = codesShown(*window.controlQrCode());
    if (read != QStringList{address})
        qWarning("the control's code reads %s, not %s", qPrintable(read.join(u", "_s)),
                 qPrintable(address));
    return window.controlQrCode()->isVisible() && read == QStringList{address}
           && window.controlHeading()->isVisible() && window.controlHeading()->text() == u"操作用のアドレス"_s
           && window.controlWarning()->isVisible() && window.controlWarning()->text().contains(u"操作できます"_s)
           && window.controlButton()->text() == u"操作を止める"_s;
}
// The control off: of the whole window, only the view's code is read.
bool showsNoControl(web::BrowserWindow& window)
{
    const QStringList read = codesShown(window);
    if (read != QStringList{window.address()->text()})
        qWarning("the window's codes read %s", qPrintable(read.join(u", "_s)));
    return !window.controlQrCode()->isVisible() && window.controlQrCode()->pixmap().isNull()
           && read == QStringList{window.address()->text()}
           && !window.controlHeading()->isVisible() && !window.controlWarning()->isVisible()
           && window.controlButton()->isVisible() && window.controlButton()->text() == u"操作を許可"_s;
}

// The port, the path and the key (its bytes) of a control address.
struct ControlParts {
    quint16 port;
    QByteArray path;
    QByteArray key;
};
ControlParts controlParts(const QString& address)
{
    const QUrl url(address);
    return {quint16(url.port()), url.path().toLatin1(), controlclient::fromBase64url(url.fragment().toLatin1())};
}

// A command of the chair's, sealed with the control's key over its
// stream's token as its page seals it, sent from a thread of its own while
// this one obeys it; the answer.
webclient::Reply sendCommand(const QString& controlAddress, const QString& action, const QString& state = u"start"_s,
                             int talk = -1)
{
    const ControlParts control = controlParts(controlAddress);
    const QByteArray body = controlclient::seal(
        control.key,
        controlclient::command(controlclient::token(control.port, control.path), action, state, talk));
    webclient::Reply reply;
    std::atomic<bool> done{false};
    std::thread client([&] {
        reply = controlclient::send(control.port, control.path, body, 10000);
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done.load(); }, 15000))
        qWarning("a command was not answered within 15 s");
    client.join();
    return reply;
}

// What the page is told of a command: "done", the refusal's words, or "plain" for the plain refusal.
QString answerOf(const webclient::Reply& reply)
{
    if (reply.status == 404)
        return u"plain"_s;
    const QJsonObject answer = QJsonDocument::fromJson(reply.body).object();
    if (answer.value(u"done"_s).toBool())
        return u"done"_s;
    return answer.value(u"refused"_s).toString(u"(no answer: %1)"_s.arg(reply.status));
}

// The programme's talks: three of 15, 30 and 10 minutes, or the first of them only.
programme::Talks someTalks(int count)
{
    QString why;
    const std::optional<programme::Talks> talks = programme::parseProgramme(
        "title,talk\nAda,15\nBabbage,30\nDiscussion,10\n", u"session.csv"_s, &why);
    if (!talks)
        qFatal("%s", qPrintable(why));
    return programme::Talks(talks->begin(), talks->begin() + count);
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
    void qrCodesReadAsTheirAddresses_data();
    void qrCodesReadAsTheirAddresses();
    void countsItsViewers();
    void stops_data();
    void stops();
    void startingAgainWhileServing();
    void keyStartsAndStopsIt();
    void saysWhyItCannotServe();
    void saysWhenServingEnds();
    void controlSwitchedOnAndOff();
    void controlCommands_data();
    void controlCommands();
    void aCommandOfAnEndedSessionDoesNothing();
    void tellsThePageWhatTheWindowOffers();
    void tellsThePageHowFarBehindEachSecond();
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
    QCOMPARE(codesShown(*window->qrCode()), QStringList{view.address()});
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

    // With the control's code beside the view's, wider, and still beside it.
    QCOMPARE(view.startControl(), std::nullopt);
    QVERIFY(showsControl(*window, view.controlAddress()));
    const QRect wider = window->frameGeometry();
    QVERIFY2(wider.width() > frame.width(), "the control's code is not beside the view's");
    QVERIFY2(!wider.intersects(clock->frameGeometry()),
             qPrintable(u"%1,%2 %3×%4 over the main window"_s.arg(wider.x())
                            .arg(wider.y())
                            .arg(wider.width())
                            .arg(wider.height())));
    QVERIFY(target->availableGeometry().contains(wider));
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

void tst_BrowserView::qrCodesReadAsTheirAddresses_data()
{
    QTest::addColumn<QString>("view");
    QTest::addColumn<QString>("control");
    QTest::newRow("an IPv4 host") << u"http://192.0.2.7:8730/0123456789abcdefghijkl/"_s
                                  << u"http://192.0.2.7:8730/mnopqrstuvwxyzABCDEF-_/"
                                     "#0123456789abcdefghijklmnopqrstuvwxyzABCDEFG"_s;
    // A control address as long as they come: a code of version 7, the
    // first size with blocks that tell the reader its version.
    QTest::newRow("a full IPv6 host and the highest port")
        << u"http://[2001:db8:1234:5678:9abc:def0:1234:5678]:65535/0123456789abcdefghijkl/"_s
        << u"http://[2001:db8:1234:5678:9abc:def0:1234:5678]:65535/mnopqrstuvwxyzABCDEF-_/"
           "#0123456789abcdefghijklmnopqrstuvwxyzABCDEFG"_s;
}

// Each code the window shows reads as its own address, and the two side by
// side are read apart from the whole window.
void tst_BrowserView::qrCodesReadAsTheirAddresses()
{
    QFETCH(QString, view);
    QFETCH(QString, control);
    web::BrowserWindow window;
    window.showAddress(view, {});
    window.showControl(control);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(codesShown(*window.qrCode()), QStringList{view});
    QCOMPARE(codesShown(*window.controlQrCode()), QStringList{control});
    QStringList both{view, control};
    both.sort();
    QCOMPARE(codesShown(window), both);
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
    QSignalSpy controlAddresses(&view, &BrowserView::controlAddressChanged);
    QCOMPARE(view.startControl(), std::nullopt);
    Viewer controller(port, controlParts(view.controlAddress()).path);
    KELNA_WAIT_FOR(!controller.messages().isEmpty(), u"the controller following"_s);

    stop(view);
    QTRY_VERIFY(!view.serving());
    QVERIFY(!view.window()->isVisible());
    QCOMPARE(view.address(), QString());
    // The control goes with it.
    QVERIFY(!view.controlled());
    QCOMPARE(view.controlAddress(), QString());
    QCOMPARE(controlAddresses.size(), 2);
    QCOMPARE(controlAddresses.at(1).at(0).toString(), QString());
    KELNA_WAIT_COMPARE(controller.socket().state(), QAbstractSocket::UnconnectedState, u"the controller let go"_s);
    KELNA_WAIT_COMPARE(viewer.socket().state(), QAbstractSocket::UnconnectedState, u"the viewer let go"_s);
    QCOMPARE(webclient::connectTo(port), -1);
    QCOMPARE(addresses.size(), 2);
    QCOMPARE(addresses.at(1).at(0).toString(), QString());

    QCOMPARE(view.start(0), std::nullopt);
    QVERIFY(view.window()->isVisible());
    QVERIFY(view.address() != address);
    QCOMPARE(view.window()->viewers()->text(), u"見ているブラウザ: 0"_s);
    QCOMPARE(codesShown(*view.window()->qrCode()), QStringList{view.address()});
    // Served again, the control is off until asked for again.
    QVERIFY(!view.controlled());
    QVERIFY(showsNoControl(*view.window()));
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

// The window's button switches the chair's control on: its address, on the
// view's host and port with a path and a key of its own, as a second code
// beside the view's, the control's page served there; and off again: the
// code gone, the page no longer there. Each time on, a new key. The main
// window is as it was and keeps the keyboard.
void tst_BrowserView::controlSwitchedOnAndOff()
{
    KeyedClock keyed;
    QVERIFY(keyed.active);
    BrowserView& view = *keyed.view;
    QSignalSpy controlAddresses(&view, &BrowserView::controlAddressChanged);
    QCOMPARE(view.start(0), std::nullopt);
    web::BrowserWindow* window = view.window();
    QVERIFY(showsNoControl(*window));
    QVERIFY(!window->controlHeading()->isVisible());
    QVERIFY(!view.controlled());
    const int viewWidth = window->width();

    QTest::mouseClick(window->controlButton(), Qt::LeftButton);
    QVERIFY(view.controlled());
    const QString address = view.controlAddress();
    const QString host = view.address().section(u'/', 0, 2);
    const QRegularExpression form(u"^"_s + QRegularExpression::escape(host)
                                  + u"/([A-Za-z0-9_-]{22})/#([A-Za-z0-9_-]{43})$"_s);
    const QRegularExpressionMatch parts = form.match(address);
    QVERIFY2(parts.hasMatch(), qPrintable(address));
    QVERIFY(!view.address().contains(parts.captured(1)) && !view.address().contains(parts.captured(2)));
    QVERIFY(!address.contains(QString::fromLatin1(portAndPath(view.address()).second.mid(1).chopped(1))));
    QCOMPARE(controlAddresses.size(), 1);
    QCOMPARE(controlAddresses.at(0).at(0).toString(), address);
    QVERIFY(showsControl(*window, address));
    QVERIFY(window->viewHeading()->isVisible());
    QVERIFY(showsAddress(*window));
    QVERIFY(!window->frameGeometry().intersects(keyed.clock->frameGeometry()));
    const ControlParts control = controlParts(address);
    const webclient::Reply page = webclient::exchange(control.port, webclient::get(control.path));
    QCOMPARE(page.status, 200);
    QVERIFY(page.body.contains("control.js"));
    const QString changed = keyed.changed();
    QVERIFY2(changed.isEmpty(), qPrintable(changed));

    QTest::mouseClick(window->controlButton(), Qt::LeftButton);
    QVERIFY(!view.controlled());
    QCOMPARE(view.controlAddress(), QString());
    QCOMPARE(controlAddresses.size(), 2);
    QCOMPARE(controlAddresses.at(1).at(0).toString(), QString());
    QVERIFY(showsNoControl(*window));
    QCOMPARE(window->width(), viewWidth);
    QCOMPARE(webclient::exchange(control.port, webclient::get(control.path)).status, 404);
    QVERIFY(view.serving());
    QCOMPARE(webclient::page(view.address()).status, 200);

    QTest::mouseClick(window->controlButton(), Qt::LeftButton);
    const QRegularExpressionMatch again = form.match(view.controlAddress());
    QVERIFY2(again.hasMatch(), qPrintable(view.controlAddress()));
    QVERIFY(again.captured(1) != parts.captured(1) && again.captured(2) != parts.captured(2));
    QVERIFY(showsControl(*window, view.controlAddress()));
    // Asked again while on, it goes on as it is.
    QCOMPARE(view.startControl(), std::nullopt);
    QCOMPARE(view.controlAddress(), again.captured(0));
    QCOMPARE(controlAddresses.size(), 3);
}

void tst_BrowserView::controlCommands_data()
{
    QTest::addColumn<int>("talks");            // of a programme; 0: none
    QTest::addColumn<QStringList>("before");   // clicks and steps before the command
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("seenState");    // what the chair saw
    QTest::addColumn<int>("seenTalk");
    QTest::addColumn<QString>("answer");       // "done", or the refusal the page says
    QTest::addColumn<QString>("stateAfter");
    QTest::addColumn<int>("talkAfter");        // the programme's, -1 without one

    const QString changed = u"時計の状態が変わっていたため、何もしませんでした"_s;
    QTest::newRow("スタート") << 0 << QStringList() << u"toggle"_s << u"start"_s << -1 << u"done"_s << u"valid"_s << -1;
    QTest::newRow("停止") << 0 << QStringList{u"start"_s} << u"toggle"_s << u"valid"_s << -1 << u"done"_s
                        << u"validStop"_s << -1;
    QTest::newRow("再開") << 0 << QStringList{u"start"_s, u"pause"_s} << u"toggle"_s << u"validStop"_s << -1
                        << u"done"_s << u"valid"_s << -1;
    QTest::newRow("停止 in overtime") << 0 << QStringList{u"short"_s, u"start"_s, u"ticks 2"_s} << u"toggle"_s
                                    << u"over"_s << -1 << u"done"_s << u"overStop"_s << -1;
    QTest::newRow("a second tap of スタート") << 0 << QStringList{u"start"_s} << u"toggle"_s << u"start"_s << -1
                                          << changed << u"valid"_s << -1;
    QTest::newRow("a press seen before the talk ran out") << 0 << QStringList{u"short"_s, u"start"_s, u"ticks 2"_s}
                                                       << u"toggle"_s << u"valid"_s << -1 << changed << u"over"_s << -1;
    QTest::newRow("リセット while paused") << 0 << QStringList{u"start"_s, u"pause"_s} << u"reset"_s << u"validStop"_s
                                      << -1 << u"done"_s << u"start"_s << -1;
    QTest::newRow("リセット while it runs") << 0 << QStringList{u"start"_s} << u"reset"_s << u"valid"_s << -1
                                       << u"done"_s << u"start"_s << -1;
    QTest::newRow("リセット before any start") << 0 << QStringList() << u"reset"_s << u"start"_s << -1
                                          << u"今は「リセット」を押せません"_s << u"start"_s << -1;
    QTest::newRow("a retried リセット") << 0 << QStringList{u"start"_s, u"pause"_s, u"reset"_s} << u"reset"_s
                                    << u"validStop"_s << -1 << changed << u"start"_s << -1;
    QTest::newRow("次の講演 without a programme") << 0 << QStringList() << u"next"_s << u"start"_s << -1
                                             << u"講演の一覧がありません"_s << u"start"_s << -1;
    QTest::newRow("次の講演") << 3 << QStringList() << u"next"_s << u"start"_s << 0 << u"done"_s << u"start"_s << 1;
    QTest::newRow("前の講演") << 3 << QStringList{u"next"_s} << u"previous"_s << u"start"_s << 1 << u"done"_s
                          << u"start"_s << 0;
    QTest::newRow("次の講演 seen at the talk before") << 3 << QStringList{u"next"_s} << u"next"_s << u"start"_s << 0
                                                 << changed << u"start"_s << 1;
    QTest::newRow("前の講演 at the first talk") << 3 << QStringList() << u"previous"_s << u"start"_s << 0
                                           << u"最初の講演です。前の講演はありません"_s << u"start"_s << 0;
    QTest::newRow("次の講演 after the last") << 1 << QStringList{u"next"_s} << u"next"_s << u"start"_s << 1
                                        << u"最後の講演まで終わりました。次の講演はありません"_s << u"start"_s << 1;
    QTest::newRow("次の講演 during a talk") << 3 << QStringList{u"start"_s} << u"next"_s << u"valid"_s << 0
                                       << u"講演中は講演を切り替えられません"_s << u"valid"_s << 0;
    QTest::newRow("スタート seen without the programme") << 3 << QStringList() << u"toggle"_s << u"start"_s << -1
                                                   << changed << u"start"_s << 0;
    QTest::newRow("スタート with the about box open") << 0 << QStringList{u"about box"_s} << u"toggle"_s << u"start"_s
                                                << -1 << u"「ケルナについて」が開いています。先に閉じてください"_s
                                                << u"start"_s << -1;
}

// Each command of the chair's does what the bus action of its name does,
// on the clock the chair saw and only there; refused, the page is told why
// in Japanese, and the clock is as it was.
void tst_BrowserView::controlCommands()
{
    QFETCH(int, talks);
    QFETCH(QStringList, before);
    QFETCH(QString, command);
    QFETCH(QString, seenState);
    QFETCH(int, seenTalk);
    QFETCH(QString, answer);
    QFETCH(QString, stateAfter);
    QFETCH(int, talkAfter);

    ClockFixture clock;
    programme::Programme* session = talks ? new programme::Programme(*clock, someTalks(talks)) : nullptr;
    BrowserView view(clock.form.get());
    QCOMPARE(view.startControl(0), std::nullopt);
    QDialog dialog;
    for (const QString& step : before) {
        if (step == u"start" || step == u"pause")
            clock.pressStart();
        else if (step == u"reset")
            ClockFixture::click(clock->Button2);
        else if (step == u"short")
            clock.setTalk(1);
        else if (step.startsWith(u"ticks "))
            clock.ticks(step.mid(6).toInt());
        else if (step == u"next")
            QCOMPARE(desktop::ClockRemote(*clock).activate(desktop::Action::Next), std::nullopt);
        else if (step == u"about box")
            dialog.setModal(true), dialog.show();
    }
    const desktop::ClockStatus was = desktop::ClockRemote(*clock).status();

    const webclient::Reply reply = sendCommand(view.controlAddress(), command, seenState, seenTalk);
    QCOMPARE(answerOf(reply), answer);
    QCOMPARE(clock->timerState, stateAfter);
    QCOMPARE(session ? int(session->current()) : -1, talkAfter);
    if (answer != u"done")
        QCOMPARE(desktop::ClockRemote(*clock).status(), was);
}

// A command that opened while one session was on, and comes to the window
// after the control was switched off and on again, does nothing: the page
// gets the plain refusal.
void tst_BrowserView::aCommandOfAnEndedSessionDoesNothing()
{
    ClockFixture clock;
    BrowserView view(clock.form.get());
    QCOMPARE(view.startControl(0), std::nullopt);
    // Just as the command comes to the window's thread, another session starts.
    struct NewSession : QObject {
        BrowserView& view;
        bool done = false;
        explicit NewSession(BrowserView& view) : view(view) {}
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::MetaCall && !done) {
                done = true;
                view.stopControl();
                view.startControl();
            }
            return false;
        }
    } newSession(view);
    view.installEventFilter(&newSession);
    const QString first = view.controlAddress();
    QCOMPARE(answerOf(sendCommand(first, u"toggle"_s)), u"plain"_s);
    QVERIFY(newSession.done);
    QVERIFY(view.controlAddress() != first);
    QCOMPARE(clock->timerState, u"start"_s);
    view.removeEventFilter(&newSession);
    QCOMPARE(answerOf(sendCommand(view.controlAddress(), u"toggle"_s)), u"done"_s);
    QCOMPARE(clock->timerState, u"valid"_s);
}

// The chair's page hears at every change which buttons the main window
// offers, their captions, and where the programme stands; the view's
// viewers hear nothing of it.
void tst_BrowserView::tellsThePageWhatTheWindowOffers()
{
    ClockFixture clock;
    new programme::Programme(*clock, someTalks(2));
    BrowserView view(clock.form.get());
    QCOMPARE(view.startControl(0), std::nullopt);
    const ControlParts control = controlParts(view.controlAddress());
    Viewer controller(control.port, control.path);
    Viewer viewer(control.port, portAndPath(view.address()).second);
    const auto offers = [&](const QString& toggle, bool reset, bool next, bool previous) {
        QJsonObject offered{{u"reset"_s, reset}, {u"next"_s, next}, {u"previous"_s, previous}};
        if (!toggle.isEmpty())
            offered.insert(u"toggle"_s, toggle);
        return offered;
    };
    const auto heard = [&] {
        return controller.messages().isEmpty() ? QJsonObject() : controller.messages().last();
    };
    const auto told = [&](const QJsonObject& offered, int talk) {
        return heard().value(u"offers"_s).toObject() == offered && heard().value(u"talk"_s).toInt() == talk;
    };
    KELNA_WAIT_FOR(told(offers(u"スタート"_s, false, true, false), 0), u"the offers at the start"_s);
    QCOMPARE(heard().value(u"display"_s).toString(), u"15:00"_s);

    QCOMPARE(desktop::ClockRemote(*clock).activate(desktop::Action::Next), std::nullopt);
    KELNA_WAIT_FOR(told(offers(u"スタート"_s, false, true, true), 1), u"the offers at the second talk"_s);
    QCOMPARE(heard().value(u"display"_s).toString(), u"30:00"_s);
    clock.pressStart();
    KELNA_WAIT_FOR(told(offers(u"停止"_s, true, false, false), 1), u"the offers while it runs"_s);
    clock.pressStart();
    KELNA_WAIT_FOR(told(offers(u"再開"_s, true, false, false), 1), u"the offers while paused"_s);
    ClockFixture::click(clock->Button2);
    // The last talk done: the programme is over, and only a step back remains.
    KELNA_WAIT_FOR(told(offers(u"スタート"_s, true, false, true), 2), u"the offers once the programme is over"_s);
    for (const QJsonObject& message : viewer.messages())
        QVERIFY(!message.contains(u"offers"_s) && !message.contains(u"talk"_s));
}

// How far the room runs behind changes each second while the clock stands,
// though the window does not: the chair's page is told each second of it,
// the view's viewers nothing of it.
void tst_BrowserView::tellsThePageHowFarBehindEachSecond()
{
    ClockFixture clock;
    QDateTime wallClock(QDate(2025, 6, 1), QTime(8, 59, 30));
    programme::Talks talks = someTalks(2);
    talks.front().start = 9 * 60 * 60;
    new programme::Programme(*clock, talks, [&] { return wallClock; });
    BrowserView view(clock.form.get());
    QCOMPARE(view.startControl(0), std::nullopt);
    const ControlParts control = controlParts(view.controlAddress());
    Viewer controller(control.port, control.path);
    Viewer viewer(control.port, portAndPath(view.address()).second);
    const auto heard = [&] {
        return controller.messages().isEmpty() ? QJsonObject() : controller.messages().last();
    };
    KELNA_WAIT_COMPARE(heard().value(u"behindWords"_s).toString(), u"30秒早い"_s, u"the first message"_s);
    auto* followUp = clock->findChild<QTimer*>(u"behindFollowUp"_s);
    QVERIFY(followUp);
    for (const char16_t* words : {u"29秒早い", u"28秒早い"}) {
        wallClock = wallClock.addSecs(1);
        QVERIFY(QMetaObject::invokeMethod(followUp, "timeout"));
        KELNA_WAIT_COMPARE(heard().value(u"behindWords"_s).toString(), QString::fromUtf16(words), u"a second on"_s);
        QCOMPARE(heard().value(u"display"_s).toString(), u"15:00"_s);
    }
    QCOMPARE(heard().value(u"behind"_s).toInt(), -28);
    QVERIFY(!viewer.messages().isEmpty());
    for (const QJsonObject& message : viewer.messages())
        QVERIFY(!message.contains(u"behind"_s) && !message.contains(u"behindWords"_s));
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
    std::vector<desktop::InterfaceAddress> interfaces;
    for (const QString& entry : addresses) {
        const QString kind = entry.section(u' ', 0, 0);
        const QByteArray text = entry.section(u' ', 1).toLatin1();
        desktop::InterfaceAddress& address = interfaces.emplace_back();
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
    QCOMPARE(desktop::reachableHosts(interfaces, withIPv6), hosts);
}

// This machine's, whatever addresses it has: none of the loopback's.
void tst_BrowserView::machineHostsAreReachable()
{
    for (const QString& host : desktop::machineHosts(true)) {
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
