#pragma once
// The about box: names the program and its version.
#include "toolkit/toolkit.h"

class TAboutBox : public TForm {
    Q_OBJECT
public:
    TAboutBox();
};

extern TAboutBox* AboutBox;
