// The "PoE" page: a grid of the eight ports under three heading buttons
// (power state, consumption, link status), and the supply's temperatures
// and total consumption in the bottom row.
#include "templates/templates.h"

namespace korvane::utility {

namespace {
using K = ControlKind;
// Every edit field of the grid and of the bottom row takes this style unchanged; the heading
// buttons and labels give none and keep the default.
constexpr unsigned kField = kBorder | kAutoHScroll;

// Each heading shares x and width with the fields below it (147/40, 193/50, 251/96), so a column
// must be moved or resized as a whole. Ids do not follow one formula: link status is 1036 + port,
// consumption is 1025 + port for ports 1 to 3 but 1028 + port from port 4 on, and the power fields
// are spaced irregularly. Code that walks the ports therefore needs the ids listed.
constexpr ControlTemplate kControls[] = {
    {1002, K::PushButton, "PW", 147, 14, 40, 14},
    {1007, K::PushButton, "Consumption", 193, 14, 50, 14},
    {1014, K::PushButton, "Link Status", 251, 14, 96, 14},

    {kStaticId, K::Label, "Port 1 :", 118, 38, 25, 8},
    {1005, K::Edit, "", 147, 34, 40, 14, kField},
    {1026, K::Edit, "", 193, 34, 50, 14, kField},
    {1037, K::Edit, "", 251, 34, 96, 14, kField},
    {kStaticId, K::Label, "Port 2 :", 118, 57, 25, 8},
    {1010, K::Edit, "", 147, 54, 40, 14, kField},
    {1027, K::Edit, "", 193, 54, 50, 14, kField},
    {1038, K::Edit, "", 251, 54, 96, 14, kField},
    {kStaticId, K::Label, "Port 3 :", 118, 76, 25, 8},
    {1012, K::Edit, "", 147, 73, 40, 14, kField},
    {1028, K::Edit, "", 193, 73, 50, 14, kField},
    {1039, K::Edit, "", 251, 73, 96, 14, kField},
    {kStaticId, K::Label, "Port 4 :", 118, 95, 25, 8},
    {1015, K::Edit, "", 147, 92, 40, 14, kField},
    {1032, K::Edit, "", 193, 92, 50, 14, kField},
    {1040, K::Edit, "", 251, 92, 96, 14, kField},
    {kStaticId, K::Label, "Port 5 :", 118, 113, 25, 8},
    {1018, K::Edit, "", 147, 111, 40, 14, kField},
    {1033, K::Edit, "", 193, 111, 50, 14, kField},
    {1041, K::Edit, "", 251, 111, 96, 14, kField},
    {kStaticId, K::Label, "Port 6 :", 118, 132, 25, 8},
    {1020, K::Edit, "", 147, 130, 40, 14, kField},
    {1034, K::Edit, "", 193, 130, 50, 14, kField},
    {1042, K::Edit, "", 251, 130, 96, 14, kField},
    {kStaticId, K::Label, "Port 7 :", 118, 151, 25, 8},
    {1022, K::Edit, "", 147, 148, 40, 14, kField},
    {1035, K::Edit, "", 193, 148, 50, 14, kField},
    {1043, K::Edit, "", 251, 148, 96, 14, kField},
    {kStaticId, K::Label, "Port 8 :", 118, 170, 25, 8},
    {1025, K::Edit, "", 147, 167, 40, 14, kField},
    {1036, K::Edit, "", 193, 167, 50, 14, kField},
    {1044, K::Edit, "", 251, 167, 96, 14, kField},

    {kStaticId, K::Label, "PSE1 Temperature :", 60, 202, 65, 8},
    {1001, K::Edit, "", 129, 199, 40, 14, kField},
    {kStaticId, K::Label, "PSE2 Temperature :", 177, 202, 65, 8},
    {1003, K::Edit, "", 246, 199, 40, 14, kField},
    {kStaticId, K::Label, "Total Consumption :", 296, 202, 65, 8},
    {1004, K::Edit, "", 365, 199, 40, 14, kField},
};
}  // namespace

// Same size as the "Battery" and "System Event" pages. The extern declaration in templates.h gives
// this const external linkage, while kControls stays private to the file and lives as long as the
// program.
const DialogTemplate kTemplate134 = {IDD_DIALOG_CONFIG6, 466, 235, nullptr, kShellDialogFont, kControls};

}  // namespace korvane::utility
