#include "browserwindow.h"

#include "toolkit/form.h"
#include "toolkit/placement.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <qrencode.h>

using namespace Qt::StringLiterals;

namespace web {

namespace {

// Modules of a QR code are drawn this many pixels wide: large enough for a
// phone's camera from across a desk.
constexpr int pixelsPerModule = 5;

// The QR code of text, drawn module by module at the screen's resolution:
// sharp at any scale, and without the conversion of a large image, which Qt
// spreads over threads.
QPixmap qrPixmap(const QString& text, qreal ratio)
{
    const QImage code = qrImage(text);
    QPixmap pixmap(code.size() * pixelsPerModule * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::white);
    QPainter painter(&pixmap);
    for (int y = 0; y < code.height(); ++y)
        for (int x = 0; x < code.width(); ++x)
            if (qGray(code.pixel(x, y)) < 128)
                painter.fillRect(QRectF(x * pixelsPerModule, y * pixelsPerModule, pixelsPerModule,
                                        pixelsPerModule),
                                 Qt::black);
    painter.end();
    return pixmap;
}

} // namespace

QImage qrImage(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    QRcode* code = QRcode_encodeString(bytes.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    if (!code)
        return {};
    constexpr int quiet = 4;
    const int size = code->width + 2 * quiet;
    QImage image(size, size, QImage::Format_Grayscale8);
    image.fill(255);
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x)
            if (code->data[y * code->width + x] & 1)
                image.setPixel(x + quiet, y + quiet, qRgb(0, 0, 0));
    QRcode_free(code);
    return image;
}

BrowserWindow::BrowserWindow()
{
    setObjectName(u"BrowserWindow"_s);
    setWindowTitle(u"ブラウザ表示 - ケルナ"_s);
    setAttribute(Qt::WA_ShowWithoutActivating); // the keyboard stays with the main window
    setAttribute(Qt::WA_QuitOnClose, false);    // closing the main window still ends the program
    applyDesignFont(this, 12);

    auto* layout = new QVBoxLayout(this);
    m_viewHeading = new QLabel(u"表示用のアドレス"_s, this);
    m_viewHeading->setObjectName(u"BrowserViewHeading"_s);
    applyDesignFont(m_viewHeading, 12, true);
    m_qrCode = new QLabel(this);
    m_qrCode->setObjectName(u"BrowserQrCode"_s);
    m_qrCode->setAlignment(Qt::AlignCenter);
    m_controlHeading = new QLabel(u"操作用のアドレス"_s, this);
    m_controlHeading->setObjectName(u"BrowserControlHeading"_s);
    applyDesignFont(m_controlHeading, 12, true);
    m_controlQrCode = new QLabel(this);
    m_controlQrCode->setObjectName(u"BrowserControlQrCode"_s);
    m_controlQrCode->setAlignment(Qt::AlignCenter);
    m_controlWarning = new QLabel(
        u"このアドレスを知っている人は誰でも時計を操作できます。司会者だけに見せてください。"_s, this);
    m_controlWarning->setObjectName(u"BrowserControlWarning"_s);
    m_controlWarning->setWordWrap(true);
    m_controlProblem = new QLabel(this);
    m_controlProblem->setObjectName(u"BrowserControlProblem"_s);
    m_controlProblem->setWordWrap(true);
    m_controlProblem->hide();
    m_explanation = new QLabel(
        u"このアドレスをブラウザで開くと、残り時間が表示されます。"
        "アドレスを知っている人は誰でも見られます（見られるのは時間だけです）。"_s,
        this);
    m_explanation->setWordWrap(true);
    m_address = new QLabel(this);
    m_address->setObjectName(u"BrowserAddress"_s);
    m_address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_otherAddresses = new QLabel(this);
    m_otherAddresses->setObjectName(u"BrowserOtherAddresses"_s);
    m_otherAddresses->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_viewers = new QLabel(this);
    m_viewers->setObjectName(u"BrowserViewers"_s);
    m_problem = new QLabel(this);
    m_problem->setObjectName(u"BrowserProblem"_s);
    applyDesignFont(m_problem, 14, true);
    m_problemReason = new QLabel(this);
    m_problemReason->setObjectName(u"BrowserProblemReason"_s);
    m_problemReason->setWordWrap(true);
    m_problemReason->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_stop = new QPushButton(u"配信を停止"_s, this);
    m_stop->setObjectName(u"BrowserStop"_s);
    connect(m_stop, &QPushButton::clicked, this, &QWidget::close);
    m_control = new QPushButton(u"操作を許可"_s, this);
    m_control->setObjectName(u"BrowserControl"_s);
    connect(m_control, &QPushButton::clicked, this, &BrowserWindow::controlToggled);

    // The two codes side by side, each under its heading; the control's
    // warning as wide as its code.
    auto* codes = new QGridLayout;
    codes->addWidget(m_viewHeading, 0, 0);
    codes->addWidget(m_qrCode, 1, 0, Qt::AlignTop);
    codes->addWidget(m_controlHeading, 0, 1);
    codes->addWidget(m_controlQrCode, 1, 1, Qt::AlignTop);
    codes->addWidget(m_controlWarning, 2, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_control);
    buttons->addStretch();
    buttons->addWidget(m_stop);

    layout->addWidget(m_problem);
    layout->addWidget(m_problemReason);
    layout->addLayout(codes);
    layout->addWidget(m_explanation);
    layout->addWidget(m_address);
    layout->addWidget(m_otherAddresses);
    layout->addWidget(m_viewers);
    layout->addWidget(m_controlProblem);
    layout->addLayout(buttons);
    setMinimumWidth(360);
    showViewers(0);
    showServing(true);
}

void BrowserWindow::showServing(bool serving)
{
    for (QWidget* part : {m_qrCode, m_explanation, m_address, m_viewers})
        part->setVisible(serving);
    m_otherAddresses->setVisible(serving && !m_otherAddresses->text().isEmpty());
    for (QWidget* part : {m_viewHeading, m_controlHeading, m_controlQrCode, m_controlWarning})
        part->setVisible(serving && m_controlled);
    m_control->setVisible(serving);
    m_control->setText(m_controlled ? u"操作を止める"_s : u"操作を許可"_s);
    if (!serving)
        m_controlProblem->hide();
    m_problem->setVisible(!serving);
    m_problemReason->setVisible(!serving);
    m_stop->setText(serving ? u"配信を停止"_s : u"閉じる"_s);
}

void BrowserWindow::showControl(const QString& address)
{
    m_controlled = !address.isEmpty();
    m_controlProblem->hide();
    if (m_controlled) {
        const QPixmap code = qrPixmap(address, devicePixelRatioF());
        m_controlQrCode->setPixmap(code);
        m_controlQrCode->setAccessibleName(u"操作用のアドレスの QRコード"_s);
        m_controlWarning->setFixedWidth(code.width() / code.devicePixelRatio());
    } else {
        // Nothing of the key is kept once control is off.
        m_controlQrCode->clear();
    }
    showServing(true);
}

void BrowserWindow::showControlProblem(const QString& reason)
{
    m_controlProblem->setText(reason);
    m_controlProblem->show();
}

void BrowserWindow::showProblem(const QString& heading, const QString& reason)
{
    m_problem->setText(heading);
    m_problemReason->setText(reason);
    showServing(false);
}

void BrowserWindow::showBeside(QWidget* mainWindow)
{
    layout()->activate(); // the parts it has just hidden no longer count
    adjustSize();        // to the form it shows now
    if (mainWindow && mainWindow->isVisible() && !m_movedByHand) {
        QScreen* screen = mainWindow->screen();
        // Its frame: until it has one of its own, one like the main window's.
        const QRect mainFrame = mainWindow->frameGeometry();
        const QSize size =
            frameGeometry().size().expandedTo(this->size() + mainFrame.size() - mainWindow->size());
        const QRect box = besideWindow(mainFrame, screen->availableGeometry(), size, size.width());
        setScreen(screen);
        m_placedAt = box.topLeft();
        move(box.topLeft());
    }
    // The keyboard stays with the main window, also where the platform
    // gives a window that shows the focus all the same.
    const bool keyboardOnMainWindow = mainWindow && QGuiApplication::focusWindow()
                                      && QGuiApplication::focusWindow() == mainWindow->windowHandle();
    show();
    if (keyboardOnMainWindow)
        mainWindow->activateWindow();
}

void BrowserWindow::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    // A window manager may nudge it a little; more than that is the user's
    // doing, and the window stays where they put it.
    constexpr int nudge = 32;
    if (isVisible() && m_placedAt && (pos() - *m_placedAt).manhattanLength() > nudge)
        m_movedByHand = true;
}

void BrowserWindow::showAddress(const QString& address, const QStringList& others)
{
    m_qrCode->setPixmap(qrPixmap(address, devicePixelRatioF()));
    m_qrCode->setAccessibleName(u"QRコード: "_s + address);
    m_address->setText(address);
    m_otherAddresses->setText(others.isEmpty() ? QString()
                                               : u"ほかのアドレス:\n"_s + others.join(u'\n'));
    showServing(true);
}

void BrowserWindow::showViewers(int viewers)
{
    m_viewers->setText(u"見ているブラウザ: %1"_s.arg(viewers));
}

void BrowserWindow::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    if (event->isAccepted())
        emit closed();
}

} // namespace web
