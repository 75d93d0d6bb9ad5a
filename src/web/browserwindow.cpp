#include "browserwindow.h"

#include "toolkit/form.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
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
    auto* explanation = new QLabel(
        u"このアドレスをブラウザで開くと、残り時間が表示されます。"
        "アドレスを知っている人は誰でも見られます（見られるのは時間だけです）。"_s,
        this);
    explanation->setWordWrap(true);
    m_address = new QLabel(this);
    m_address->setObjectName(u"BrowserAddress"_s);
    m_address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_otherAddresses = new QLabel(this);
    m_otherAddresses->setObjectName(u"BrowserOtherAddresses"_s);
    m_otherAddresses->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_viewers = new QLabel(this);
    m_viewers->setObjectName(u"BrowserViewers"_s);
    m_stop = new QPushButton(u"配信を停止"_s, this);
    m_stop->setObjectName(u"BrowserStop"_s);
    connect(m_stop, &QPushButton::clicked, this, &QWidget::close);

    layout->addWidget(m_qrCode);
    layout->addWidget(explanation);
    layout->addWidget(m_address);
    layout->addWidget(m_otherAddresses);
    layout->addWidget(m_viewers);
    layout->addWidget(m_stop, 0, Qt::AlignRight);
    setMinimumWidth(360);
    showViewers(0);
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
    m_otherAddresses->setVisible(!others.isEmpty());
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
