// The "Config 2" page: digital outputs and inputs, CAN power, wake-on-LAN,
// the external 12 V output and the programmable LEDs. Each group box comes
// before the controls it frames, so that it lies behind them; labels sit
// left of their field.
#include "templates/templates.h"

namespace korvane::utility {

namespace {
using K = ControlKind;
// The fields on this page are 40 units wide; kAutoHScroll lets a longer text scroll inside its
// field instead of stopping at the edge.
constexpr unsigned kField = kBorder | kAutoHScroll;

// Ids do not count up along the rows: the MDO fields are 1001, 1003, 1004 and 1005, because 1002
// is that group's "Set", and the LED combo boxes are 1016, 1023, 1029 and 1046. Code that walks a
// group needs a list of its ids, not a first id plus an index. The MDI rows have no combo box, and
// their button is "Get". A label's top lies 3 units below its field's, which centres its 8 units
// in the field's 14 (27 against 24 for MDO1); move both together. A button serving several rows is
// centred on them: the LED rows span 136 to 210, and "Set" has its middle at 173.
constexpr ControlTemplate kControls[] = {
    {kStaticId, K::GroupBox, "MDO", 7, 7, 222, 101},
    {kStaticId, K::Label, "MDO1 :", 20, 27, 33, 8},
    {1001, K::Edit, "", 55, 24, 40, 14, kField},
    {1006, K::DropDownCombo, "", 103, 24, 48, 50, kVScroll},
    {kStaticId, K::Label, "MDO2 :", 20, 46, 33, 8},
    {1003, K::Edit, "", 55, 43, 40, 14, kField},
    {1008, K::DropDownCombo, "", 103, 43, 48, 50, kVScroll},
    {kStaticId, K::Label, "MDO3 :", 20, 65, 33, 8},
    {1004, K::Edit, "", 55, 62, 40, 14, kField},
    {1009, K::DropDownCombo, "", 103, 62, 48, 50, kVScroll},
    {kStaticId, K::Label, "MDO4 :", 20, 84, 33, 8},
    {1005, K::Edit, "", 55, 81, 40, 14, kField},
    {1011, K::DropDownCombo, "", 103, 81, 48, 50, kVScroll},
    {1002, K::PushButton, "Set", 161, 41, 50, 36},

    {kStaticId, K::GroupBox, "MDI", 234, 7, 225, 101},
    {kStaticId, K::Label, "MDI1 :", 285, 27, 33, 8},
    {1010, K::Edit, "", 320, 24, 40, 14, kField},
    {kStaticId, K::Label, "MDI2 :", 285, 46, 33, 8},
    {1012, K::Edit, "", 320, 43, 40, 14, kField},
    {kStaticId, K::Label, "MDI3 :", 285, 65, 33, 8},
    {1015, K::Edit, "", 320, 62, 40, 14, kField},
    {kStaticId, K::Label, "MDI4 :", 285, 84, 33, 8},
    {1018, K::Edit, "", 320, 81, 40, 14, kField},
    {1007, K::PushButton, "Get", 367, 41, 50, 36},

    {kStaticId, K::GroupBox, "CANbus", 7, 112, 222, 36},
    {kStaticId, K::Label, "CAN :", 14, 129, 57, 8},
    {1020, K::Edit, "", 73, 126, 40, 14, kField},
    {1013, K::DropDownCombo, "", 117, 126, 48, 50, kVScroll},
    {1014, K::PushButton, "Set", 170, 124, 50, 17},

    {kStaticId, K::GroupBox, "Wake On Lan", 7, 153, 222, 36},
    {kStaticId, K::Label, "Wake On Lan :", 14, 168, 57, 8},
    {1025, K::Edit, "", 73, 165, 40, 14, kField},
    {1019, K::DropDownCombo, "", 117, 165, 48, 50, kVScroll},
    {1024, K::PushButton, "Set", 170, 163, 50, 17},

    {kStaticId, K::GroupBox, "External 12V", 7, 192, 222, 36},
    {kStaticId, K::Label, "External 12V :", 14, 207, 57, 8},
    {1026, K::Edit, "", 73, 204, 40, 14, kField},
    {1021, K::DropDownCombo, "", 117, 204, 48, 50, kVScroll},
    {1030, K::PushButton, "Set", 170, 203, 50, 17},

    {kStaticId, K::GroupBox, "Program LED", 234, 112, 225, 116},
    {kStaticId, K::Label, "Program LED1 :", 241, 139, 58, 8},
    {1022, K::Edit, "", 301, 136, 40, 14, kField},
    {1016, K::DropDownCombo, "", 346, 136, 48, 50, kVScroll},
    {kStaticId, K::Label, "Program LED2 :", 241, 159, 58, 8},
    {1027, K::Edit, "", 301, 156, 40, 14, kField},
    {1023, K::DropDownCombo, "", 346, 156, 48, 50, kVScroll},
    {kStaticId, K::Label, "Program LED3 :", 241, 179, 58, 8},
    {1028, K::Edit, "", 301, 176, 40, 14, kField},
    {1029, K::DropDownCombo, "", 346, 176, 48, 50, kVScroll},
    {kStaticId, K::Label, "Program LED4 :", 241, 199, 58, 8},
    {1032, K::Edit, "", 301, 196, 40, 14, kField},
    {1046, K::DropDownCombo, "", 346, 196, 48, 50, kVScroll},
    {1017, K::PushButton, "Set", 400, 160, 50, 26},
};
}  // namespace

// Keep the size equal to that of the other configuration pages: the main window lays every page
// into one and the same rectangle of the tab control. Both columns of frames end at 228, 7 units
// above the bottom, so another row needs space taken from the groups above it.
const DialogTemplate kTemplate130 = {IDD_DIALOG_CONFIG2, 466, 235, nullptr, kShellDialogFont, kControls};

}  // namespace korvane::utility
