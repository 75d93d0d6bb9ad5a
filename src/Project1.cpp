#include "Unit1.h"
#include "about.h"
#include "desktop/instance.h"
#include "desktop/quitsignals.h"
#include "desktop/stage.h"
#include "web/browserview.h"

using namespace Qt::StringLiterals;

int main(int argc, char* argv[])
{
    desktop::Launch launch(argc, argv);
    if (const auto exitCode = launch.finishedBeforeDisplay())
        return *exitCode;
    launch.endIfRunningClockTakesOver();
    TApplication application(argc, argv);
    Application->Initialize();
    launch.endIfHandedOver();
    Application->setTitle(u"ケルナ"_s);
    Application->CreateForm(Form1);
    Application->CreateForm(AboutBox);
    // Before the service on the bus is attached, which shows its address.
    web::installBrowserView(Form1, launch.options().web, launch.options().webPort);
    launch.serve(*Form1);
    closeOnQuitSignals(Form1);
    installStage(Form1, launch.options().stage.has_value(), launch.options().stage.value_or(QString()));
    return Application->Run();
}
