#include "CDialogConfigTab5.h"

#include "templates/resource.h"

namespace korvane::utility {

CDialogConfigTab5::CDialogConfigTab5() : CPollingPage(IDD_DIALOG_CONFIG5, 0) {}

void CDialogConfigTab5::RunPollStep(int) {}

}  // namespace korvane::utility
