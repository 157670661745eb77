// The "Config 3" page: the low-battery protection levels, the power input
// type, the power-off and power-on delays and the RTC wake-up alarm. Each
// group box comes before the controls it frames, so that it lies behind
// them; labels sit left of their field.
#include "templates/templates.h"

namespace korvane::utility {

namespace {
using K = ControlKind;
constexpr unsigned kField = kBorder | kAutoHScroll;

// The column headings over the current level and over the choice: the
// start-up and shut-down levels of a 12 V system, then those of a 24 V one.
constexpr const char* kSystemHeading = "      12V       /     24V";
constexpr const char* kLevelHeading = "Startup/Shutdown Startup/Shutdown";

constexpr ControlTemplate kControls[] = {
    {kStaticId, K::GroupBox, "Low Battery Voltage Protection", 7, 7, 452, 53},
    {kStaticId, K::Label, kSystemHeading, 123, 19, 100, 8},
    {kStaticId, K::Label, kSystemHeading, 249, 19, 100, 8},
    {kStaticId, K::Label, kLevelHeading, 102, 28, 124, 8},
    {kStaticId, K::Label, kLevelHeading, 228, 28, 124, 8},
    {kStaticId, K::Label, "Voltage Level :", 40, 43, 58, 8},
    {1001, K::Edit, "", 101, 40, 120, 14, kField | kCenter},
    {1006, K::DropDownCombo, "", 227, 40, 120, 50, kVScroll},
    {1002, K::PushButton, "Set", 358, 22, 59, 30},

    {kStaticId, K::GroupBox, "Power Input Type", 7, 63, 452, 33},
    {kStaticId, K::Label, "Power Type :", 130, 78, 50, 8},
    {1003, K::Edit, "", 182, 75, 78, 14, kField},
    {1007, K::PushButton, "Get", 265, 72, 65, 19},

    {kStaticId, K::GroupBox, "Delay Time", 7, 99, 452, 51},
    {kStaticId, K::Label, "Delay Off :", 30, 113, 47, 8},
    {1004, K::Edit, "", 79, 110, 40, 14, kField},
    {1008, K::DropDownCombo, "", 126, 110, 46, 50, kVScroll},
    {kStaticId, K::Label, "Delay On :", 30, 132, 47, 8},
    {1005, K::Edit, "", 79, 129, 40, 14, kField},
    {1009, K::DropDownCombo, "", 126, 129, 46, 50, kVScroll},
    {kStaticId, K::Label, "Power Off :", 183, 113, 46, 8},
    {1010, K::Edit, "", 231, 110, 40, 14, kField},
    {1011, K::DropDownCombo, "", 276, 110, 46, 100, kVScroll},
    {kStaticId, K::Label, "Power On :", 183, 132, 46, 8},
    {1012, K::Edit, "", 231, 129, 40, 14, kField},
    {1013, K::DropDownCombo, "", 276, 129, 46, 100, kVScroll},
    {1014, K::PushButton, "Set", 338, 114, 88, 26},

    {kStaticId, K::GroupBox, "RTC Wake Up Timer", 7, 154, 452, 74},
    {kStaticId, K::Label, "Alarm :", 140, 178, 32, 8},
    {1015, K::Edit, "", 174, 175, 40, 14, kField},
    {1016, K::DropDownCombo, "", 219, 175, 44, 50, kVScroll},
    {1017, K::PushButton, "Set", 268, 172, 50, 19},
    {kStaticId, K::Label, "Alarm Timer :", 20, 207, 56, 8},
    {kStaticId, K::Label, "Hour :", 84, 207, 27, 8},
    {1018, K::Edit, "", 113, 204, 24, 14, kField},
    {1019, K::DropDownCombo, "", 142, 204, 31, 150, kVScroll},
    {kStaticId, K::Label, "Min :", 177, 207, 21, 8},
    {1020, K::Edit, "", 200, 204, 24, 14, kField},
    {1021, K::DropDownCombo, "", 229, 204, 31, 150, kVScroll},
    {kStaticId, K::Label, "Sec :", 265, 207, 21, 8},
    {1022, K::Edit, "", 288, 204, 24, 14, kField},
    {1023, K::DropDownCombo, "", 317, 204, 31, 150, kVScroll},
    {1024, K::PushButton, "Set", 355, 201, 68, 19},
};
}  // namespace

const DialogTemplate kTemplate131 = {IDD_DIALOG_CONFIG3, 466, 235, nullptr, kShellDialogFont, kControls};

}  // namespace korvane::utility
