// The about box.
#include "templates/templates.h"

namespace korvane::utility {

namespace {
// The OK button ends at 163 by 55 dialog units, which leaves a margin of 7 inside the box's 170 by
// 62.
constexpr ControlTemplate kControls[] = {
    {kStaticId, ControlKind::Icon, "", 14, 14, 21, 20},
    {kStaticId, ControlKind::Label, "Korvane_Utility, Version 1.0", 42, 14, 114, 8},
    {1, ControlKind::DefPushButton, "OK", 113, 41, 50, 14},
};
}  // namespace

const DialogTemplate kTemplate100 = {IDD_ABOUTBOX, 170, 62, "About Korvane_Utility", kShellDialogFont, kControls};

}  // namespace korvane::utility
