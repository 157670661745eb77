#include "CDialogConfigTab6.h"

#include "templates/resource.h"

namespace korvane::utility {

CDialogConfigTab6::CDialogConfigTab6() : CPollingPage(IDD_DIALOG_CONFIG6, 0) {}

void CDialogConfigTab6::RunPollStep(int) {}

}  // namespace korvane::utility
