// A polling page whose sequence is a table of its own read routines, one per
// step, and whose "Set" buttons are a table too: each button's setter, the
// texts of its outcome and the read routine of its group.
//
// Page is the page class itself (class CDialogConfigTabN : public
// CPollingTablePage<CDialogConfigTabN>), so that the tables hold pointers to
// its members.
#pragma once

#include <QPushButton>

#include <span>

#include "dialog/polling_page.h"

namespace korvane::utility {

template <typename Page>
class CPollingTablePage : public CPollingPage {
protected:
    using Routine = void (Page::*)();

    struct SetButton {
        int id;
        int (Page::*send)() const;
        const char* success;
        const char* failure;
        Routine readBack;
    };

    // steps is a static table of the page: the span only refers to it.
    CPollingTablePage(int templateId, std::span<const Routine> steps,
                      int stepIntervalMs = kDefaultStepIntervalMs)
        : CPollingPage(templateId, static_cast<int>(steps.size()), stepIntervalMs), steps_(steps) {}

    void RunPollStep(int step) override {
        if (step < 0 || static_cast<size_t>(step) >= steps_.size()) return;
        (self().*steps_[static_cast<size_t>(step)])();
    }

    // Each button sends its setter and reports the outcome (ReportSet),
    // reading its group back on success. buttons is a static table.
    void ConnectSetButtons(std::span<const SetButton> buttons) {
        for (const SetButton& button : buttons) {
            connect(Control<QPushButton>(button.id), &QPushButton::clicked, this, [this, &button] {
                ReportSet((self().*button.send)(), button.success, button.failure,
                          [this, &button] { (self().*button.readBack)(); });
            });
        }
    }

private:
    Page& self() { return static_cast<Page&>(*this); }

    std::span<const Routine> steps_;
};

}  // namespace korvane::utility
