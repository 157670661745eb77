// The "Battery" page: the external battery pack.
// Its controls, polling steps and handlers join with the page's own issue.
#pragma once

#include "dialog/polling_page.h"

namespace korvane::utility {

class CDialogConfigTab5 : public CPollingPage {
    Q_OBJECT
public:
    CDialogConfigTab5();

protected:
    void RunPollStep(int step) override;
};

}  // namespace korvane::utility
