// The "G-Sensor" page: register access to the acceleration sensor.
// Its controls, polling steps and handlers join with the page's own issue.
#pragma once

#include "dialog/polling_page.h"

namespace korvane::utility {

class CDialogConfigTab4 : public CPollingPage {
    Q_OBJECT
public:
    CDialogConfigTab4();

protected:
    void RunPollStep(int step) override;
};

}  // namespace korvane::utility
