/*
 * Opens a system library with its symbols bound at once and kept from other libraries, and words
 * the loader's error for the user.
 */
#include "loadedlibrary.h"

using namespace Qt::StringLiterals;

namespace desktop {

void* loadLibrary(const char* soname, const char* package, QString* why)
{
    void* library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!library && why)
        *why = u"%1 cannot be loaded (%2); it is in Debian's package %3"_s.arg(
            QString::fromUtf8(soname), QString::fromLocal8Bit(::dlerror()), QString::fromUtf8(package));
    return library;
}

} // namespace desktop
