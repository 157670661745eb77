// The "G-Sensor" page: one register read and written on its own, the
// register table with the current values, and the three axis readings.
#include "templates/templates.h"

namespace korvane::utility {

namespace {
using K = ControlKind;
constexpr unsigned kField = kBorder | kAutoHScroll;

constexpr ControlTemplate kControls[] = {
    {kStaticId, K::Label, "G-Sensor Reg Index :", 7, 13, 70, 8},
    {1006, K::DropDownCombo, "", 82, 11, 101, 150, kVScroll},
    {1002, K::PushButton, "Read G-Sensor Data", 193, 7, 77, 20},
    {1001, K::Edit, "", 275, 10, 20, 14, kField},
    {1007, K::PushButton, "Write G-Sensor Data", 300, 7, 75, 20},
    {1003, K::Edit, "", 379, 10, 20, 14, kField},
    {kStaticId, K::Label, "Ex : 0xFF or FF", 403, 13, 50, 8},
    {1031, K::ListView, "", 7, 33, 393, 194, kBorder},
    {1014, K::PushButton, "Refresh", 405, 33, 54, 28},
    {kStaticId, K::Label, "DATAX :", 405, 94, 48, 8},
    {1004, K::Edit, "", 405, 107, 48, 14, kField},
    {kStaticId, K::Label, "DATAY :", 405, 127, 48, 8},
    {1005, K::Edit, "", 405, 139, 48, 14, kField},
    {kStaticId, K::Label, "DATAZ :", 408, 158, 45, 8},
    {1010, K::Edit, "", 405, 170, 48, 14, kField},
};
}  // namespace

const DialogTemplate kTemplate132 = {IDD_DIALOG_CONFIG4, 466, 235, nullptr, kShellDialogFont, kControls};

}  // namespace korvane::utility
