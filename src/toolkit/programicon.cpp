#include "programicon.h"

#include <QImageReader>
#include <QPixmap>
#include <QString>

static void initialiseIconResource()
{
    // The renderings live in a resource of this static library.
    Q_INIT_RESOURCE(kelna_icons);
}

// Made once. The window system takes sizes up to 128 pixels from a window;
// the 256-pixel rendering is for the icon theme alone. Each is read as the
// PNG it is: a reader left to guess the format would ask every image format
// plugin whether it can, and so load them all into a clock that shows no
// other image.
QIcon programIcon()
{
    static const QIcon icon = [] {
        initialiseIconResource();
        QIcon sizes;
        for (int size : {32, 48, 64, 128}) {
            QImageReader reader(QStringLiteral(":/icons/kelna-%1.png").arg(size), "png");
            reader.setAutoDetectImageFormat(false);
            const QImage image = reader.read();
            if (!image.isNull())
                sizes.addPixmap(QPixmap::fromImage(image));
        }
        return sizes;
    }();
    return icon;
}
