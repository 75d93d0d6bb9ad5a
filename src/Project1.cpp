// The clock's start-up. It lives in the program's module for the window,
// kelna-clock.so, which the program (main.cpp) loads only once it is to be
// a clock, and runs with what its launch knows.
#include "Unit1.h"
#include "about.h"
#include "desktop/instance.h"
#include "desktop/quitsignals.h"
#include "stage/stage.h"
#include "web/browserview.h"

using namespace Qt::StringLiterals;

extern "C" __attribute__((visibility("default"))) int kelnaClock(desktop::Handoff& handoff)
{
    desktop::Instance instance(handoff);
    TApplication application(handoff.argc, handoff.argv);
    Application->Initialize();
    instance.endIfHandedOver();
    Application->setTitle(u"ケルナ"_s);
    Application->CreateForm(Form1);
    Application->CreateForm(AboutBox);
    // Before the service on the bus is attached, which shows its address.
    web::installBrowserView(Form1, instance.options().web, instance.options().webPort);
    // The record (in serve()) is kept before the quitting signals are
    // taken, so that a second one writes its last rows before it ends the program.
    instance.serve(*Form1);
    closeOnQuitSignals(Form1);
    installStage(Form1, instance.options().stage.has_value(), instance.options().stage.value_or(QString()));
    return Application->Run();
}
