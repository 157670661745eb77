/*
 * Qt's accessibility layer asks the installed factory for an interface to an object. The factory
 * answers for combo boxes with an accessible name and returns null for the rest, which leaves them
 * to the other factories. The interface handles name, value and opening the list itself and passes
 * other requests to QAccessibleWidget.
 */
#include "ui/combo_box_accessible.h"

#include <QAccessibleWidget>
#include <QComboBox>
#include <QLineEdit>

namespace korvane::utility {

namespace {

class NamedComboBoxAccessible : public QAccessibleWidget {
public:
    explicit NamedComboBoxAccessible(QComboBox* combo) : QAccessibleWidget(combo, QAccessible::ComboBox) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return widget()->accessibleName();
        if (t == QAccessible::Value) {
            const auto* combo = static_cast<const QComboBox*>(widget());
            return combo->isEditable() ? combo->lineEdit()->text() : combo->currentText();
        }
        return QAccessibleWidget::text(t);
    }

    // Opening the list, as Qt's own view of a combo box offers it.
    QStringList actionNames() const override {
        return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }
    // Both names offered first by actionNames() open the list; the base class handles the others.
    void doAction(const QString& action) override {
        if (action == showMenuAction() || action == pressAction()) {
            static_cast<QComboBox*>(widget())->showPopup();
        } else {
            QAccessibleWidget::doAction(action);
        }
    }
};

QAccessibleInterface* namedComboBoxFactory(const QString& className, QObject* object) {
    auto* combo = qobject_cast<QComboBox*>(object);
    // Qt asks with each class name up the inheritance chain, so a subclass is matched once the
    // chain reaches QComboBox. The name must be set before the first query, since Qt caches the
    // interface it gets.
    if (className != QLatin1String("QComboBox") || combo == nullptr || combo->accessibleName().isEmpty())
        return nullptr;
    return new NamedComboBoxAccessible(combo);
}

}  // namespace

void useNamedComboBoxAccessible() {
    // Factories installed later are asked first, before Qt's own.
    static const bool installed = [] {
        QAccessible::installFactory(namedComboBoxFactory);
        return true;
    }();
    (void)installed;
}

}  // namespace korvane::utility
