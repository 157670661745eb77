// The "PoE" page: the Power-over-Ethernet ports.
// Its controls, polling steps and handlers join with the page's own issue.
#pragma once

#include "dialog/polling_page.h"

namespace korvane::utility {

class CDialogConfigTab6 : public CPollingPage {
    Q_OBJECT
public:
    CDialogConfigTab6();

protected:
    void RunPollStep(int step) override;
};

}  // namespace korvane::utility
