#include "CDialogConfigTab4.h"

#include "templates/resource.h"

namespace korvane::utility {

CDialogConfigTab4::CDialogConfigTab4() : CPollingPage(IDD_DIALOG_CONFIG4, 0) {}

void CDialogConfigTab4::RunPollStep(int) {}

}  // namespace korvane::utility
