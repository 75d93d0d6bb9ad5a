#include "Unit1.h"
#include "about.h"
#include "desktop/stage.h"
#include "desktop/stageoption.h"

using namespace Qt::StringLiterals;

int main(int argc, char* argv[])
{
    TApplication application(argc, argv);
    const StageRequest stage = stageRequestFromCommandLine();
    Application->Initialize();
    Application->setTitle(u"ケルナ"_s);
    Application->CreateForm(Form1);
    Application->CreateForm(AboutBox);
    installStage(Form1, stage.open, stage.screen);
    return Application->Run();
}
