// The "Battery" page. Its controls join when the page gets its behaviour.
#include "templates/templates.h"

namespace korvane::utility {

const DialogTemplate kTemplate133 = {IDD_DIALOG_CONFIG5, 466, 235, nullptr, kShellDialogFont, {}};

}  // namespace korvane::utility
