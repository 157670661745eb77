// The "Config 1" page: system information, the wireless modules, the
// watchdog and the SIM routing. Each group box comes before the controls it
// frames, so that it lies behind them; labels sit left of their field.
#include "templates/templates.h"

namespace korvane::utility {

namespace {
using K = ControlKind;
// The style of the edit fields, kept in one place so that they stay alike. Combo boxes take
// kVScroll instead, and the labels, frames and buttons leave the style out.
constexpr unsigned kField = kBorder | kAutoHScroll;

// The four numbers are left, top, width and height in dialog units. An id is unique only within
// its own dialog: 1001 is the BIOS version here but the status line in the main window, so a
// control has to be looked up on its own page. Labels and frames share kStaticId, which cannot
// single one out. A combo box's height is not that of its closed field but leaves room for the
// open list: the one at 77 with height 50 reaches 127, across the rows at 97 and 116, and the
// time-out list (171 + 150 = 321) even passes the page's bottom at 235.
constexpr ControlTemplate kControls[] = {
    {kStaticId, K::GroupBox, "System Information", 7, 7, 452, 56},
    {kStaticId, K::Label, "BIOS Version :", 14, 23, 58, 8},
    {1001, K::Edit, "", 74, 20, 40, 14, kField},
    {kStaticId, K::Label, "MCU Version :", 128, 23, 61, 8},
    {1003, K::Edit, "", 191, 20, 40, 14, kField},
    {kStaticId, K::Label, "Ignition :", 250, 23, 44, 8},
    {1004, K::Edit, "", 296, 20, 40, 14, kField},
    {kStaticId, K::Label, "Input Voltage :", 14, 44, 58, 8},
    {1005, K::Edit, "", 74, 41, 40, 14, kField},
    {kStaticId, K::Label, "Frequency-In :", 128, 44, 61, 8},
    {1032, K::Edit, "", 191, 41, 40, 14, kField},
    {1045, K::PushButton, "Update", 379, 24, 50, 26},

    {kStaticId, K::GroupBox, "WWAN", 7, 67, 242, 70},
    {kStaticId, K::Label, "WWAN 1 :", 14, 80, 67, 8},
    {1010, K::Edit, "", 83, 77, 40, 14, kField},
    {1006, K::DropDownCombo, "", 128, 77, 48, 50, kVScroll},
    {kStaticId, K::Label, "WWAN Wakeup 1 :", 14, 100, 67, 8},
    {1015, K::Edit, "", 83, 97, 40, 14, kField},
    {1009, K::DropDownCombo, "", 128, 97, 48, 50, kVScroll},
    {kStaticId, K::Label, "WWAN 2 :", 14, 119, 67, 8},
    {1012, K::Edit, "", 83, 116, 40, 14, kField},
    {1008, K::DropDownCombo, "", 128, 116, 48, 50, kVScroll},
    {1002, K::PushButton, "Set", 183, 85, 50, 34},

    {kStaticId, K::GroupBox, "WiFi", 254, 67, 205, 52},
    {kStaticId, K::Label, "WiFi 1 :", 261, 81, 34, 8},
    {1020, K::Edit, "", 297, 78, 40, 14, kField},
    {1011, K::DropDownCombo, "", 342, 78, 48, 50, kVScroll},
    {kStaticId, K::Label, "WiFi 2 :", 261, 100, 34, 8},
    {1022, K::Edit, "", 297, 97, 40, 14, kField},
    {1013, K::DropDownCombo, "", 342, 97, 48, 50, kVScroll},
    {1007, K::PushButton, "Set", 398, 79, 50, 30},

    {kStaticId, K::GroupBox, "Bluetooth", 254, 123, 205, 32},
    {kStaticId, K::Label, "BT :", 261, 138, 34, 8},
    {1026, K::Edit, "", 297, 135, 40, 14, kField},
    {1019, K::DropDownCombo, "", 342, 135, 48, 50, kVScroll},
    {1014, K::PushButton, "Set", 398, 135, 50, 14},

    {kStaticId, K::GroupBox, "GPS", 254, 160, 205, 32},
    {kStaticId, K::Label, "GPS :", 261, 174, 34, 8},
    {1027, K::Edit, "", 297, 171, 40, 14, kField},
    {1021, K::DropDownCombo, "", 342, 171, 48, 50, kVScroll},
    {1017, K::PushButton, "Set", 398, 171, 50, 14},

    {kStaticId, K::GroupBox, "WDT", 7, 141, 242, 51},
    {kStaticId, K::Label, "WDT :", 14, 155, 46, 8},
    {1018, K::Edit, "", 62, 152, 40, 14, kField},
    {1023, K::DropDownCombo, "", 106, 152, 48, 50, kVScroll},
    {1024, K::PushButton, "Set WDT", 160, 152, 75, 14},
    {kStaticId, K::Label, "Time out :", 14, 174, 46, 8},
    {1028, K::Edit, "", 62, 171, 40, 14, kField},
    {1029, K::DropDownCombo, "", 106, 171, 48, 150, kVScroll},
    {1030, K::PushButton, "Set WDT timeout", 160, 171, 75, 14},

    {kStaticId, K::GroupBox, "SIM Card", 7, 197, 452, 31},
    {1025, K::Edit, "", 92, 208, 111, 14, kField},
    {1016, K::DropDownCombo, "", 208, 208, 73, 50, kVScroll},
    {1046, K::DropDownCombo, "", 288, 208, 55, 50, kVScroll},
    {1047, K::PushButton, "Set", 350, 208, 50, 14},
};
}  // namespace

// The title is null because the page sits inside the tab control, and its tab text "Config 1"
// comes from the main window's page list. The frames keep a margin of 7 on the right (7 + 452 =
// 459 of 466) and at the bottom (197 + 31 = 228 of 235).
const DialogTemplate kTemplate129 = {IDD_DIALOG_CONFIG1, 466, 235, nullptr, kShellDialogFont, kControls};

}  // namespace korvane::utility
