#include "programicon.h"

#include <QString>

static void initialiseIconResource()
{
    // The renderings live in a resource of this static library.
    Q_INIT_RESOURCE(kelna_icons);
}

// Made once: QIcon decodes each file as it is added. The window system takes
// sizes up to 128 pixels from a window; the 256-pixel rendering is for the
// icon theme alone.
QIcon programIcon()
{
    static const QIcon icon = [] {
        initialiseIconResource();
        QIcon sizes;
        for (int size : {32, 48, 64, 128})
            sizes.addFile(QStringLiteral(":/icons/kelna-%1.png").arg(size), QSize(size, size));
        return sizes;
    }();
    return icon;
}
