// Dialog templates as data: every control of a window with its resource id,
// kind, text, position and size in dialog units, and the styles that change
// how it behaves or looks. The builder (dialog_builder.h) turns a template
// into Qt widgets; the tables themselves live in templates/.
#pragma once

#include <span>

namespace korvane::utility {

// The id of labels and group boxes that no code addresses.
inline constexpr int kStaticId = -1;

enum class ControlKind {
    Label,         // static text
    Icon,          // static picture showing the application icon
    GroupBox,      // frame with a title, drawn behind the controls it groups
    Edit,          // single-line edit box
    DropDownCombo, // combo box with an editable field
    PushButton,
    DefPushButton, // the button that Enter would press
    ListBox,
    ListView,      // list view in report view (columns)
    TabControl,
};

// Styles that matter; combine with |.
enum ControlStyle : unsigned {
    kNoStyle = 0,
    kBorder = 1u << 0,           // edit, list box, list view: drawn with a frame
    kReadOnly = 1u << 1,         // edit
    kCenter = 1u << 2,           // edit or label: centred text
    kRight = 1u << 3,            // label: right-aligned text
    kAutoHScroll = 1u << 4,      // edit: text may be longer than the box
    kVScroll = 1u << 5,          // list box, combo list: vertical scroll bar
    kSort = 1u << 6,             // list box: sort style (our code inserts at explicit positions)
    kNotify = 1u << 7,           // list box: notifies its parent
    kNoIntegralHeight = 1u << 8, // list box: keeps its exact height
    kWordWrap = 1u << 9,         // label: breaks its text into lines at blanks to fit its width
};

struct ControlTemplate {
    int id;
    ControlKind kind;
    const char* text;
    int x, y, cx, cy;  // dialog units; a combo box's cy includes its drop-down list
    unsigned style = kNoStyle;
};

// The dialog font: the units of every template are measured in it.
struct DialogFont {
    const char* face;
    int pointSize;
};

inline constexpr DialogFont kShellDialogFont = {"MS Shell Dlg", 8};

struct DialogTemplate {
    int id;
    int cx, cy;           // dialog units
    const char* caption;  // null for child pages
    DialogFont font;
    std::span<const ControlTemplate> controls;
};

}  // namespace korvane::utility
