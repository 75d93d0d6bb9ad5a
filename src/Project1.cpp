#include "Unit1.h"
#include "about.h"
#include "desktop/quitsignals.h"

using namespace Qt::StringLiterals;

int main(int argc, char* argv[])
{
    TApplication application(argc, argv);
    Application->Initialize();
    Application->setTitle(u"ケルナ"_s);
    Application->CreateForm(Form1);
    Application->CreateForm(AboutBox);
    closeOnQuitSignals(Form1);
    return Application->Run();
}
