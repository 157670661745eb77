#include "ui/combo_box.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>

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

namespace {

// Qt offers each key to the window's shortcuts before the widget with the
// focus gets it, unless that widget claims it first. The open list's view
// has the focus: this claims every key for it, and still lets the list
// react (it picks the item on Enter when the claim is made, not on the key
// press that follows).
class OpenListKeys : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ShortcutOverride) event->accept();
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

void keepKeysInOpenList(QComboBox& combo) {
    // view() makes the list with its own key handling first; a filter
    // installed later runs earlier, so the claim comes before the list
    // takes the key.
    QAbstractItemView* list = combo.view();
    list->installEventFilter(new OpenListKeys(list));
}

}  // namespace korvane::utility
