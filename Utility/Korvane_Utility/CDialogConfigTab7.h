// The "System Event" page: the log of the sleep key and the system alarms.
// It reads nothing and has no polling sequence; its log and callbacks join
// with the page's own issue.
#pragma once

#include "dialog/page_dialog.h"

namespace korvane::utility {

class CDialogConfigTab7 : public CPageDialog {
    Q_OBJECT
public:
    CDialogConfigTab7();
};

}  // namespace korvane::utility
