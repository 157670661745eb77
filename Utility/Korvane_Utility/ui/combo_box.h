// Drop-down combo boxes as the pages use them.
//
// A text typed into the edit field selects no item: the selection is -1,
// which the handlers pass on to the library unchanged (and the library
// refuses). Qt keeps the previous item current while the user types, so
// every handler reads the selection through selectedIndex().
#pragma once

#include <QStringList>

#include <initializer_list>
#include <span>

class QComboBox;

namespace korvane::utility {

// The index of the selected item, or -1 when none is selected or the edit
// field holds a text other than the selected item's.
int selectedIndex(const QComboBox& combo);

// Empties the combo box, inserts the items at positions 0, 1, ... and
// selects the item at `selected`.
void fillCombo(QComboBox& combo, const QStringList& items, int selected);
void fillCombo(QComboBox& combo, std::span<const char* const> items, int selected);

// While its list is open, the combo box takes the keyboard for itself:
// Enter picks the highlighted item and Esc closes the list, and none of
// the window's shortcuts (Enter and Esc end the main window) sees a key.
void keepKeysInOpenList(QComboBox& combo);

}  // namespace korvane::utility
