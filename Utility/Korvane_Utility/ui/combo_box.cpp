#include "ui/combo_box.h"

#include <QComboBox>

namespace korvane::utility {

int selectedIndex(const QComboBox& combo) {
    const int index = combo.currentIndex();
    if (index < 0) return -1;
    if (combo.isEditable() && combo.currentText() != combo.itemText(index)) return -1;
    return index;
}

void fillCombo(QComboBox& combo, const QStringList& items, int selected) {
    combo.clear();
    for (int i = 0; i < items.size(); ++i) combo.insertItem(i, items[i]);
    combo.setCurrentIndex(selected);
}

void fillCombo(QComboBox& combo, std::span<const char* const> items, int selected) {
    QStringList texts;
    for (const char* item : items) texts.append(QString::fromUtf8(item));
    fillCombo(combo, texts, selected);
}

}  // namespace korvane::utility
