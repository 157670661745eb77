// The "PoE" page. Its controls join when the page gets its behaviour.
#include "templates/templates.h"

namespace korvane::utility {

const DialogTemplate kTemplate134 = {IDD_DIALOG_CONFIG6, 466, 235, nullptr, kShellDialogFont, {}};

}  // namespace korvane::utility
