// Writes the program icon in one size: as a PNG for the icon theme, or as
// bare RGBA bytes (OUTPUT ending in .rgba) for the window icon, which the
// program then takes without a decoder. The SVG drawing renders at any size; a raster image (the
// 32 x 32 pixmap) is only converted, never scaled, since scaled pixel art
// comes out blurred.
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QSvgRenderer>
#include <cstdio>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

int fail(const QString& message)
{
    std::fprintf(stderr, "kelna_iconrender: %s\n", qPrintable(message));
    return EXIT_FAILURE;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 4)
        return fail(u"usage: kelna_iconrender INPUT OUTPUT.png|OUTPUT.rgba SIZE"_s);
    const QString input = QString::fromLocal8Bit(argv[1]);
    const QString output = QString::fromLocal8Bit(argv[2]);
    bool isNumber = false;
    const int size = QString::fromLocal8Bit(argv[3]).toInt(&isNumber);
    if (!isNumber || size <= 0)
        return fail(u"size must be a positive number of pixels"_s);

    QImage image;
    if (input.endsWith(u".svg"_s, Qt::CaseInsensitive)) {
        QSvgRenderer renderer(input);
        if (!renderer.isValid())
            return fail(u"cannot read the drawing "_s + input);
        image = QImage(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, size, size));
    } else {
        if (!image.load(input))
            return fail(u"cannot read the image "_s + input);
        if (image.width() != size || image.height() != size)
            return fail(u"%1 is %2 x %3, not %4 x %4"_s.arg(input)
                            .arg(image.width())
                            .arg(image.height())
                            .arg(size));
    }
    if (output.endsWith(u".rgba"_s)) {
        // Bytes in R, G, B, A order whatever the machine's byte order.
        const QImage bytes = image.convertToFormat(QImage::Format_RGBA8888);
        QFile file(output);
        const qsizetype length = qsizetype(bytes.width()) * 4;
        bool written = file.open(QIODevice::WriteOnly);
        for (int y = 0; written && y < bytes.height(); ++y)
            written = file.write(reinterpret_cast<const char*>(bytes.constScanLine(y)), length) == length;
        if (!written || !file.flush())
            return fail(u"cannot write "_s + output);
        return EXIT_SUCCESS;
    }
    if (!image.convertToFormat(QImage::Format_ARGB32).save(output, "PNG"))
        return fail(u"cannot write "_s + output);
    return EXIT_SUCCESS;
}
