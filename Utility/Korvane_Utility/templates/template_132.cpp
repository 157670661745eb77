// The "G-Sensor" page. Its controls join when the page gets its behaviour.
#include "templates/templates.h"

namespace korvane::utility {

const DialogTemplate kTemplate132 = {IDD_DIALOG_CONFIG4, 466, 235, nullptr, kShellDialogFont, {}};

}  // namespace korvane::utility
