/*
 * Gathers the separately defined dialog templates in one array of pointers, which serves both
 * lookup by id and listing.
 */
#include "templates/templates.h"

namespace korvane::utility {

namespace {
// A new template must be added here, in id order, or both functions miss it.
const DialogTemplate* const kAll[] = {&kTemplate100, &kTemplate102, &kTemplate129, &kTemplate130, &kTemplate131,
                                      &kTemplate132, &kTemplate133, &kTemplate134, &kTemplate135};
}  // namespace

const DialogTemplate* findTemplate(int id) {
    for (const DialogTemplate* dialog : kAll) {
        if (dialog->id == id) return dialog;
    }
    return nullptr;
}

std::span<const DialogTemplate* const> allTemplates() { return kAll; }

}  // namespace korvane::utility
