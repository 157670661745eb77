// The "Config 3" page: power management and the RTC wake-up.
// Its controls, polling steps and handlers join with the page's own issue.
#pragma once

#include "dialog/polling_page.h"

namespace korvane::utility {

class CDialogConfigTab3 : public CPollingPage {
    Q_OBJECT
public:
    CDialogConfigTab3();

protected:
    void RunPollStep(int step) override;
};

}  // namespace korvane::utility
