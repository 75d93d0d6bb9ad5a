#pragma once
// The about box: names the program and its version. Created once, hidden,
// and shown modally by a double click on the main window's background.
#include "toolkit/toolkit.h"

class TAboutBox : public TDialog {
    Q_OBJECT
public:
    TAboutBox();

    TPanel* Panel1 = nullptr;
    TLabel* ProductName = nullptr;
    TLabel* Version = nullptr;
    TLabel* Copyright = nullptr;
    TLabel* Comments = nullptr;
    TButton* OKButton = nullptr;

private:
    void buildFromDesign();
};

extern TAboutBox* AboutBox;
