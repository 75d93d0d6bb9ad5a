#pragma once
// A library of the system's loaded when it is first needed, rather than
// linked, so that a clock that never needs it does not carry it (and the
// libraries it brings) from its start. Its functions keep its header's types.
#include <QString>

#include <dlfcn.h>

namespace desktop {

// The library of this file name, loaded for the program's life (never
// closed: libraries of TLS do not expect to be unloaded); nullptr and why,
// naming the Debian package it is in, when it cannot be loaded.
void* loadLibrary(const char* soname, const char* package, QString* why);

// One of its functions, by name; false when it has none of that name.
template <typename Function>
bool resolve(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
}

} // namespace desktop
