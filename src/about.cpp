/*
 * Builds the about box from a table of controls, in the same way as the main window. The
 * constructor sets the dialog's frame and font, then buildFromDesign creates each row's control
 * and finally wires the OK button, which ends the dialog with mrOk.
 */
#include "about.h"

#include <variant>

using namespace Qt::StringLiterals;

TAboutBox* AboutBox = nullptr;

namespace {

using Control = std::variant<TPanel* TAboutBox::*, TLabel* TAboutBox::*, TButton* TAboutBox::*>;
enum Parent { Dialog, InPanel1 };
enum Weight { Regular, Bold };
// Marks a row that keeps the dialog's font height.
constexpr int dialogFont = 0;

// The dialog's controls as the design has them: pixels at 96 dpi, relative
// to the parent; a font height is the character height.
struct Design {
    const char16_t* name;
    Control field;
    Parent parent;
    int left, top, width, height;
    // Null for the panel, which shows no text of its own.
    const char16_t* caption;
    int fontHeight;
    Weight weight;
};

// clang-format off
const Design design[] = {
//   name             field                     parent    left top  width height caption                          font        weight
    {u"Panel1",      &TAboutBox::Panel1,      Dialog,      8,   8, 257, 114, nullptr,                           dialogFont, Regular},
    {u"ProductName", &TAboutBox::ProductName, InPanel1,   64,  16, 120,  16, u"ケルナ",                         16,         Bold},
    {u"Version",     &TAboutBox::Version,     InPanel1,   80,  48,  71,  12, u"バージョン " KELNA_VERSION,        dialogFont, Regular},
    {u"Copyright",   &TAboutBox::Copyright,   InPanel1,   56,  69, 132,  12, u"© 2026 ケルナの開発者",          dialogFont, Regular},
    {u"Comments",    &TAboutBox::Comments,    InPanel1,   40,  91, 172,  12, u"講演の残り時間を知らせる時計",   dialogFont, Regular},
    {u"OKButton",    &TAboutBox::OKButton,    Dialog,    104, 127,  75,  25, u"OK",                             dialogFont, Regular},
};
// clang-format on

constexpr int clientWidth = 272;
constexpr int clientHeight = 157;
constexpr int dialogFontHeight = 12;

} // namespace

TAboutBox::TAboutBox()
{
    setObjectName(u"AboutBox"_s);
    setCaption(u"ケルナについて"_s);
    setBorder(bsDialog, clientWidth, clientHeight);
    applyDesignFont(this, dialogFontHeight);
    buildFromDesign();
}

void TAboutBox::buildFromDesign()
{
    for (const Design& row : design) {
        // Panel1 has to be the first row, since the rows inside it read the member as their
        // parent.
        QWidget* parent = row.parent == InPanel1 ? static_cast<QWidget*>(Panel1) : this;
        QWidget* widget = createControl(this, row.field, parent);
        widget->setObjectName(String::fromUtf16(row.name));
        // A bold row needs a font of its own even at the dialog's height. The marker 0 is then
        // replaced by the real height of 12, so that it never reaches applyDesignFont.
        if (row.fontHeight != dialogFont || row.weight == Bold)
            applyDesignFont(widget, row.fontHeight != dialogFont ? row.fontHeight : dialogFontHeight,
                            row.weight == Bold);
        const String caption = row.caption ? String::fromUtf16(row.caption) : String();
        if (auto* label = qobject_cast<TLabel*>(widget)) {
            label->setCaption(caption);
            label->place(row.left, row.top, row.width, row.height, false);
            continue;
        }
        widget->setGeometry(row.left, row.top, row.width, row.height);
        if (auto* button = qobject_cast<TButton*>(widget))
            button->setCaption(caption);
    }
    Panel1->setBevels(TPanel::bvLowered, TPanel::bvRaised);
    // Comes after the loop because it reads the caption that ProductName was given there; the
    // panel has no caption to offer as a name.
    Panel1->setAccessibleName(ProductName->Caption());
    OKButton->OnClick = [this] { done(mrOk); };
    OKButton->setDefault(true); // Enter anywhere in the dialog presses it
    OKButton->setFocusPolicy(Qt::StrongFocus);
    OKButton->setFocus(); // its only control that takes the focus: it has it at every opening
}
