#include "programicon.h"

#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QString>

static void initialiseIconResource()
{
    // The renderings live in a resource of this static library.
    Q_INIT_RESOURCE(kelna_icons);
}

// Made once. The window system takes sizes up to 128 pixels from a window;
// the 256-pixel rendering is for the icon theme alone. The renderings are
// stored as bare pixels: reading a PNG, even one named as such, has Qt ask
// every image format plugin whether it can, and so load them all (SVG and
// JPEG among them) into a clock that shows no image.
QIcon programIcon()
{
    static const QIcon icon = [] {
        initialiseIconResource();
        QIcon sizes;
        for (int size : {32, 48, 64, 128}) {
            QFile file(QStringLiteral(":/icons/kelna-%1.rgba").arg(size));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray pixels = file.readAll();
            if (pixels.size() != qsizetype(size) * size * 4)
                continue;
            const QImage image(reinterpret_cast<const uchar*>(pixels.constData()), size, size, size * 4,
                               QImage::Format_RGBA8888);
            sizes.addPixmap(QPixmap::fromImage(image)); // a deep copy
        }
        return sizes;
    }();
    return icon;
}
