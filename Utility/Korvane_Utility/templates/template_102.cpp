// The main window: the tab control, the status line and two buttons, none
// of them a default button.
#include "templates/templates.h"

namespace korvane::utility {

namespace {
constexpr ControlTemplate kControls[] = {
    {1000, ControlKind::TabControl, "", 7, 7, 466, 256},
    {1001, ControlKind::Edit, "", 7, 268, 331, 20, kBorder | kAutoHScroll},
    {1007, ControlKind::PushButton, "Load Default", 344, 264, 62, 24},
    {1002, ControlKind::PushButton, "Save", 411, 264, 62, 24},
};
}  // namespace

const DialogTemplate kTemplate102 = {IDD_KORVANE_UTILITY_DIALOG, 480, 295, "Korvane_Utility", kShellDialogFont,
                                     kControls};

}  // namespace korvane::utility
