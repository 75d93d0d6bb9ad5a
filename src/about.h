#pragma once
// The about box: names the program and its version. Created once, hidden,
// and shown modally by a double click on the main window's background. Its
// controls are made when it is first shown: most talks never open it, and
// its bold title font would cost the start a font of its own.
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

    void setVisible(bool visible) override;

private:
    void buildFromDesign();
};

extern TAboutBox* AboutBox;
