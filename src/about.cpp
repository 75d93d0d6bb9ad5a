#include "about.h"

using namespace Qt::StringLiterals;

TAboutBox* AboutBox = nullptr;

TAboutBox::TAboutBox()
{
    setObjectName(u"AboutBox"_s);
    setCaption(u"ケルナについて"_s);
    applyDesignFont(this, 12);
    setFixedSize(272, 157);
}
