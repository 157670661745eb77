#include "CDialogConfigTab2.h"

#include "templates/resource.h"

namespace korvane::utility {

CDialogConfigTab2::CDialogConfigTab2() : CPollingPage(IDD_DIALOG_CONFIG2, 0) {}

void CDialogConfigTab2::RunPollStep(int) {}

}  // namespace korvane::utility
