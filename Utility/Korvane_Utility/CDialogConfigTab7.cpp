#include "CDialogConfigTab7.h"

#include "templates/resource.h"

namespace korvane::utility {

CDialogConfigTab7::CDialogConfigTab7() : CPageDialog(IDD_DIALOG_CONFIG7) {}

}  // namespace korvane::utility
