#include "CDialogConfigTab3.h"

#include "templates/resource.h"

namespace korvane::utility {

CDialogConfigTab3::CDialogConfigTab3() : CPollingPage(IDD_DIALOG_CONFIG3, 0) {}

void CDialogConfigTab3::RunPollStep(int) {}

}  // namespace korvane::utility
