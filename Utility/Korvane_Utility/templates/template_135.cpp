// The "System Event" page: one list box, the event log. It carries the sort
// style, but the page inserts every line at an explicit position, so the
// lines stay in the order in which they were added.
#include "templates/templates.h"

namespace korvane::utility {

namespace {
constexpr ControlTemplate kControls[] = {
    {1031, ControlKind::ListBox, "", 7, 7, 452, 221, kBorder | kVScroll | kSort | kNotify | kNoIntegralHeight},
};
}  // namespace

const DialogTemplate kTemplate135 = {IDD_DIALOG_CONFIG7, 466, 235, nullptr, kShellDialogFont, kControls};

}  // namespace korvane::utility
