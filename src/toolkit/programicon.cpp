#include "programicon.h"

#include <QString>

static void initialiseIconResource()
{
    // The renderings live in a resource of this static library.
    Q_INIT_RESOURCE(kelna_icons);
}

QIcon programIcon()
{
    initialiseIconResource();
    QIcon icon;
    for (int size : {32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/kelna-%1.png").arg(size), QSize(size, size));
    return icon;
}
