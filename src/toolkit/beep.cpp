#include "beep.h"

#include <QApplication>

namespace {

void displayBell()
{
    QApplication::beep();
}

BeepHandler& currentHandler()
{
    static BeepHandler handler = displayBell;
    return handler;
}

} // namespace

void Beep()
{
    if (const BeepHandler& handler = currentHandler())
        handler();
}

BeepHandler setBeepHandler(BeepHandler handler)
{
    BeepHandler previous = std::move(currentHandler());
    currentHandler() = handler ? std::move(handler) : BeepHandler(displayBell);
    return previous;
}
