#include "browserwindow.h"

#include "toolkit/form.h"
#include "toolkit/placement.h"

#include <QCloseEvent>
#include <QGuiApplication>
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
    m_qrCode = new QLabel(this);
    m_qrCode->setObjectName(u"BrowserQrCode"_s);
    m_qrCode->setAlignment(Qt::AlignCenter);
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

    layout->addWidget(m_problem);
    layout->addWidget(m_problemReason);
    layout->addWidget(m_qrCode);
    layout->addWidget(m_explanation);
    layout->addWidget(m_address);
    layout->addWidget(m_otherAddresses);
    layout->addWidget(m_viewers);
    layout->addWidget(m_stop, 0, Qt::AlignRight);
    setMinimumWidth(360);
    showViewers(0);
    showServing(true);
}

void BrowserWindow::showServing(bool serving)
{
    for (QWidget* part : {m_qrCode, m_explanation, m_address, m_viewers})
        part->setVisible(serving);
    m_otherAddresses->setVisible(serving && !m_otherAddresses->text().isEmpty());
    m_problem->setVisible(!serving);
    m_problemReason->setVisible(!serving);
    m_stop->setText(serving ? u"配信を停止"_s : u"閉じる"_s);
}

void BrowserWindow::showProblem(const QString& heading, const QString& reason)
{
    m_problem->setText(heading);
    m_problemReason->setText(reason);
    showServing(false);
}

void BrowserWindow::showBeside(QWidget* mainWindow)
{
    adjustSize(); // to the form it shows now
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
    // Drawn module by module at the screen's resolution: sharp at any scale,
    // and without the conversion of a large image, which Qt spreads over threads.
    const QImage code = qrImage(address);
    const qreal ratio = devicePixelRatioF();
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
    m_qrCode->setPixmap(pixmap);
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
