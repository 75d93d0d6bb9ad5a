// The clock's start-up. It lives in the program's module for the window,
// kelna-clock.so, which the program (launcher/main.cpp) loads only once it
// is to be a clock, and runs with what its launch knows (remote/handoff.h).
// It alone knows every part of the module: it makes each one, in this order,
// beside the window.
#include "Unit1.h"
#include "about.h"
#include "conference/conferencefile.h"
#include "desktop/instance.h"
#include "desktop/quitsignals.h"
#include "overview/overviewwindow.h"
#include "programme/session.h"
#include "remote/handoff.h"
#include "remote/remote.h"
#include "room/room.h"
#include "stage/stage.h"
#include "web/browserview.h"

#include <cstdio>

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
    programme::install(*Form1, std::move(handoff.talks), options.record, options.language.value_or(QString()));
    instance.serve(*Form1);
    closeOnQuitSignals(Form1);
    installStage(Form1, options.stage.has_value(), options.stage.value_or(QString()));
    // A room of its conference last, once everything it publishes is there;
    // a conference it cannot join leaves the clock as it is.
    if (options.conference) {
        QString why;
        const std::optional<conference::ConferenceFile> file = conference::readConferenceFile(*options.conference, &why);
        if (file)
            if (const std::optional<QString> problem = conference::installRoom(*Form1, *file, options.room))
                why = *problem;
        if (!why.isEmpty())
            std::fprintf(stderr, "kelna: --conference: %s\n", why.toUtf8().constData());
    }
    return Application->Run();
}

// The organisers' overview of a conference, instead of a clock.
extern "C" __attribute__((visibility("default"))) int kelnaOverview(desktop::Handoff& handoff)
{
    return overview::run(handoff);
}
