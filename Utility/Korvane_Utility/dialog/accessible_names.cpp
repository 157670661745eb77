#include "dialog/accessible_names.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QRect>
#include <QSet>

#include "ui/combo_box_accessible.h"

namespace korvane::utility {

namespace {

bool isField(ControlKind kind) { return kind == ControlKind::Edit || kind == ControlKind::DropDownCombo; }

bool namesFields(const ControlTemplate& c) {
    switch (c.kind) {
    case ControlKind::Label:
    case ControlKind::GroupBox:
    case ControlKind::PushButton:
    case ControlKind::DefPushButton: return c.text != nullptr && c.text[0] != '\0';
    default: return false;
    }
}

// The title of the last group box before index whose frame holds the
// control's top left corner (a drop-down's rectangle includes its list,
// which may reach beyond the frame); "" outside every group.
QString groupTitleOf(const DialogTemplate& dialog, size_t index) {
    const QPoint corner(dialog.controls[index].x, dialog.controls[index].y);
    for (size_t i = index; i-- > 0;) {
        const ControlTemplate& c = dialog.controls[i];
        if (c.kind == ControlKind::GroupBox && QRect(c.x, c.y, c.cx, c.cy).contains(corner))
            return accessibleNameOf(c.text);
    }
    return {};
}

void setName(QWidget& field, const QString& name) {
    field.setAccessibleName(name);
    // An editable drop-down's edit line is a field of its own to a screen reader.
    if (auto* combo = qobject_cast<QComboBox*>(&field); combo != nullptr && combo->lineEdit() != nullptr)
        combo->lineEdit()->setAccessibleName(name);
}

}  // namespace

QString accessibleNameOf(const char* text) {
    QString name = QString::fromUtf8(text);
    name.remove(QLatin1Char('&'));
    name = name.trimmed();
    if (name.endsWith(QLatin1Char(':'))) name.chop(1);
    return name.trimmed();
}

void nameFields(const DialogTemplate& dialog, const QList<QWidget*>& widgets) {
    useNamedComboBoxAccessible();
    struct Named {
        QWidget* widget;
        QString name, group;
    };
    QList<Named> fields;
    QString current;             // the name the next field gets
    QLabel* buddyless = nullptr;  // the label before, while it has no buddy
    for (size_t i = 0; i < dialog.controls.size() && i < size_t(widgets.size()); ++i) {
        const ControlTemplate& c = dialog.controls[i];
        if (isField(c.kind)) {
            if (current.isEmpty()) continue;
            fields.append({widgets[qsizetype(i)], current, groupTitleOf(dialog, i)});
            if (buddyless != nullptr) buddyless->setBuddy(widgets[qsizetype(i)]);
            buddyless = nullptr;
        } else {
            current = namesFields(c) ? accessibleNameOf(c.text) : QString();
            buddyless = c.kind == ControlKind::Label ? qobject_cast<QLabel*>(widgets[qsizetype(i)]) : nullptr;
        }
    }
    // The groups each name occurs in.
    QMap<QString, QSet<QString>> groups;
    for (const Named& field : fields) groups[field.name].insert(field.group);
    for (const Named& field : fields) {
        const bool repeated = groups[field.name].size() > 1 && !field.group.isEmpty() && field.group != field.name;
        setName(*field.widget, repeated ? field.group + QLatin1Char(' ') + field.name : field.name);
    }
}

}  // namespace korvane::utility
