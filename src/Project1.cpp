// The clock's start-up. It lives in the program's module for the window,
// kelna-clock.so, which the program (launcher/main.cpp) loads only once it
// is to be a clock, and runs with what its launch knows (remote/handoff.h).
// It alone knows every part of the module: it makes each one, in this order,
// beside the window.
#include "Unit1.h"
#include "about.h"
#include "desktop/instance.h"
#include "desktop/quitsignals.h"
#include "programme/session.h"
#include "remote/handoff.h"
#include "remote/remote.h"
#include "stage/stage.h"
#include "web/browserview.h"

using namespace Qt::StringLiterals;

extern "C" __attribute__((visibility("default"))) int kelnaClock(desktop::Handoff& handoff)
{
    const desktop::Options& options = handoff.options;
    desktop::Instance instance(handoff);
    TApplication application(handoff.argc, handoff.argv);
    Application->Initialize();
    instance.endIfHandedOver();
    Application->setTitle(u"ケルナ"_s);
    Application->CreateForm(Form1);
    Application->CreateForm(AboutBox);
    web::installBrowserView(Form1, options.web, options.webPort, options.webControl, options.quiet);
    desktop::ClockRemote::setRows(*Form1, options);
    // The programme follows the window's changes before anything else does,
    // so that a reset's next talk is what they see; and the record (in it) is
    // kept before the quitting signals are taken, so that a second one writes
    // its last rows before it ends the program.
    programme::install(*Form1, std::move(handoff.talks), options.record);
    instance.serve(*Form1);
    closeOnQuitSignals(Form1);
    installStage(Form1, options.stage.has_value(), options.stage.value_or(QString()));
    return Application->Run();
}
