// The "Battery" page: the external battery pack's system values, its two
// outputs, its backup battery and the four event indicators. Each group box
// comes before the controls it frames, so that it lies behind them; labels
// sit left of their field.
#include "templates/templates.h"

namespace korvane::utility {

namespace {
using K = ControlKind;
// Passed as the last value of each edit field; an entry that needs more adds to it, as 1010 does
// with kCenter. The name sits in the unnamed namespace, so another template file can define its
// own kField without a clash.
constexpr unsigned kField = kBorder | kAutoHScroll;

// The four numbers are x, y, width and height: the first label ends at 13 + 48 = 61, just before
// its field at 63. Code finds controls by id, so ids must stay unique within this table, except
// kStaticId, which the labels and group boxes share. A combo's height is not that of its closed
// field: 1006 at 143 with height 50 reaches 193, past 1008 at 162. The event indicators follow the
// alarm bits column by column: 0x01 and 0x02 are 1027 and 1032 on the left, 0x04 and 0x08 are 1028
// and 1033 on the right.
constexpr ControlTemplate kControls[] = {
    {kStaticId, K::GroupBox, "System", 7, 7, 204, 122},
    {kStaticId, K::Label, "MCU Version :", 13, 21, 48, 8},
    {1001, K::Edit, "", 63, 18, 44, 14, kField},
    {kStaticId, K::Label, "HW Version :", 112, 21, 55, 8, kRight},
    {1003, K::Edit, "", 169, 18, 36, 14, kField},
    {kStaticId, K::Label, "Ignition :", 13, 40, 48, 8},
    {1004, K::Edit, "", 63, 37, 44, 14, kField},
    {kStaticId, K::Label, "Input Voltage :", 110, 40, 57, 8, kRight},
    {1005, K::Edit, "", 169, 37, 36, 14, kField},
    {kStaticId, K::Label, "12V       /     24V", 105, 65, 52, 8},
    {kStaticId, K::Label, "High / Low       High / Low", 90, 77, 82, 8},
    {kStaticId, K::Label, "Power Range :", 13, 90, 52, 8},
    {1010, K::Edit, "", 67, 87, 129, 14, kField | kCenter},
    {kStaticId, K::Label, "Power Type :", 13, 109, 52, 8},
    {1012, K::Edit, "", 67, 106, 41, 14, kField},
    {1002, K::PushButton, "Update", 155, 106, 41, 18},

    {kStaticId, K::GroupBox, "MDO", 7, 133, 204, 49},
    {kStaticId, K::Label, "MDO 1 :", 13, 146, 35, 8},
    {1015, K::Edit, "", 50, 143, 40, 14, kField},
    {1006, K::DropDownCombo, "", 96, 143, 48, 50, kVScroll},
    {kStaticId, K::Label, "MDO 2 :", 13, 165, 35, 8},
    {1018, K::Edit, "", 50, 162, 40, 14, kField},
    {1008, K::DropDownCombo, "", 96, 162, 48, 50, kVScroll},
    {1007, K::PushButton, "Set", 151, 146, 50, 26},

    {kStaticId, K::GroupBox, "Battery", 217, 7, 242, 163},
    {kStaticId, K::Label, "Battery Status :", 222, 23, 97, 8},
    {1020, K::Edit, "", 321, 20, 92, 14, kField},
    {kStaticId, K::Label, "Smart Battery Voltage :", 222, 41, 97, 8},
    {1022, K::Edit, "", 321, 38, 92, 14, kField},
    {kStaticId, K::Label, "Smart Battery Temperature :", 222, 60, 97, 8},
    {1025, K::Edit, "", 321, 57, 92, 14, kField},
    {kStaticId, K::Label, "Smart Battery Capacity :", 222, 79, 97, 8},
    {1026, K::Edit, "", 321, 76, 92, 14, kField},
    {1014, K::PushButton, "Update", 419, 44, 36, 40},
    {kStaticId, K::Label, "Threshold (Low) :", 222, 97, 97, 8},
    {1034, K::Edit, "", 321, 94, 92, 14, kField},
    {kStaticId, K::Label, "Threshold (High) :", 222, 115, 97, 8},
    {1035, K::Edit, "", 321, 112, 92, 14, kField},
    {kStaticId, K::Label, "DelayTime :", 222, 133, 97, 8},
    {1036, K::Edit, "", 321, 130, 36, 14, kField},
    {1009, K::DropDownCombo, "", 365, 130, 48, 150, kVScroll},
    {1030, K::PushButton, "Set", 419, 130, 36, 14},
    {kStaticId, K::Label, "Delay Time Now :", 222, 151, 97, 8},
    {1037, K::Edit, "", 321, 148, 92, 14, kField},

    {kStaticId, K::GroupBox, "Event", 217, 176, 242, 52},
    {1027, K::Edit, "", 247, 188, 74, 14, kField},
    {1028, K::Edit, "", 331, 188, 74, 14, kField},
    {1032, K::Edit, "", 247, 206, 74, 14, kField},
    {1033, K::Edit, "", 331, 206, 74, 14, kField},
    {1017, K::PushButton, "Clear", 419, 188, 34, 32},

    {kStaticId, K::Label,
     "Remark : The ExBat APIs are used for BXT93B which connect to 2x4 Double Row 8 Pin Connector socket.", 11, 196,
     170, 18, kWordWrap},
    {1024, K::PushButton, "Save", 183, 192, 30, 27},
};
}  // namespace

// A const at namespace scope is local to its file unless first declared extern, so the include of
// templates.h is what lets the template table link to this one. The size leaves a margin of 7: the
// rightmost box ends at 217 + 242 = 459 of 466, the lowest at 176 + 52 = 228 of 235.
const DialogTemplate kTemplate133 = {IDD_DIALOG_CONFIG5, 466, 235, nullptr, kShellDialogFont, kControls};

}  // namespace korvane::utility
