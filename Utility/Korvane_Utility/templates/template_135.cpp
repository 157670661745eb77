// The "System Event" page. Its controls join when the page gets its behaviour.
#include "templates/templates.h"

namespace korvane::utility {

const DialogTemplate kTemplate135 = {IDD_DIALOG_CONFIG7, 466, 235, nullptr, kShellDialogFont, {}};

}  // namespace korvane::utility
