// The "Config 2" page: the vehicle I/O of the MCU.
// Its controls, polling steps and handlers join with the page's own issue.
#pragma once

#include "dialog/polling_page.h"

namespace korvane::utility {

class CDialogConfigTab2 : public CPollingPage {
    Q_OBJECT
public:
    CDialogConfigTab2();

protected:
    void RunPollStep(int step) override;
};

}  // namespace korvane::utility
