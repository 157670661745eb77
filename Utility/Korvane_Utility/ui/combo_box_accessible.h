// What screen readers and GUI test tools see of a drop-down that has an
// accessible name. Qt's own view of a combo box on Linux reports the
// current text as its name, so the fifth drop-down that shows "Enable" is
// known as "Enable"; this one reports the name it was given (its label) and
// keeps the current text as its value.
#pragma once

namespace korvane::utility {

// Puts the view in place for every named combo box from now on; idempotent.
void useNamedComboBoxAccessible();

}  // namespace korvane::utility
