// The "Config 3" page. Its controls join when the page gets its behaviour.
#include "templates/templates.h"

namespace korvane::utility {

const DialogTemplate kTemplate131 = {IDD_DIALOG_CONFIG3, 466, 235, nullptr, kShellDialogFont, {}};

}  // namespace korvane::utility
