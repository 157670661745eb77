// The "Config 2" page. Its controls join when the page gets its behaviour.
#include "templates/templates.h"

namespace korvane::utility {

const DialogTemplate kTemplate130 = {IDD_DIALOG_CONFIG2, 466, 235, nullptr, kShellDialogFont, {}};

}  // namespace korvane::utility
