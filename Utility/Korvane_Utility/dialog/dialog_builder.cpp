#include "dialog/dialog_builder.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>

#include <algorithm>

#include "dialog/accessible_names.h"
#include "dialog/group_box.h"
#include "dialog/tab_control.h"
#include "ui/app_icon.h"
#include "ui/combo_box.h"

namespace korvane::utility {

namespace {

// The visible height of a drop-down combo box: one edit line. The rest of a
// combo box's template height is its drop-down list.
constexpr int kComboEditHeight = 14;

Qt::Alignment textAlignment(unsigned style) {
    if (style & kCenter) return Qt::AlignHCenter;
    if (style & kRight) return Qt::AlignRight;
    return Qt::AlignLeft;
}

QWidget* makeLabel(QWidget& window, const ControlTemplate& c) {
    auto* label = new QLabel(QString::fromUtf8(c.text), &window);
    label->setAlignment(textAlignment(c.style) | Qt::AlignTop);
    label->setWordWrap((c.style & kWordWrap) != 0);
    return label;
}

QWidget* makeIcon(QWidget& window, const ControlTemplate&) {
    auto* label = new QLabel(&window);
    label->setPixmap(applicationIcon().pixmap(32, 32));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

QWidget* makeEdit(QWidget& window, const ControlTemplate& c) {
    auto* edit = new QLineEdit(QString::fromUtf8(c.text), &window);
    edit->setFrame((c.style & kBorder) != 0);
    edit->setReadOnly((c.style & kReadOnly) != 0);
    edit->setAlignment(textAlignment(c.style) | Qt::AlignVCenter);
    return edit;
}

QWidget* makeCombo(QWidget& window, const ControlTemplate& c, const DialogBaseUnits& units) {
    auto* combo = new QComboBox(&window);
    combo->setEditable(true);
    // A typed text stays a typed text, as on the platform whose dialogs the
    // templates come from: it is never added as an item, completed to one,
    // or, when the field loses the focus or Enter is pressed, turned into the
    // selection of the item with the same text (Qt's own reaction to the
    // field's editingFinished). So a handler can tell it from a selection.
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->setCompleter(nullptr);
    QObject::disconnect(combo->lineEdit(), SIGNAL(editingFinished()), combo, SLOT(_q_editingFinished()));
    keepKeysInOpenList(*combo);
    const int listPixels = verticalPixels(c.cy - kComboEditHeight, units);
    combo->setMaxVisibleItems(std::max(1, listPixels / std::max(1, units.y)));
    return combo;
}

QWidget* makeButton(QWidget& window, const ControlTemplate& c) {
    auto* button = new QPushButton(QString::fromUtf8(c.text), &window);
    // Only the template decides which button is the default; a button that
    // has the focus does not become one.
    button->setAutoDefault(false);
    button->setDefault(c.kind == ControlKind::DefPushButton);
    return button;
}

QWidget* makeListBox(QWidget& window, const ControlTemplate& c) {
    auto* list = new QListWidget(&window);
    list->setFrameShape((c.style & kBorder) ? QFrame::StyledPanel : QFrame::NoFrame);
    list->setVerticalScrollBarPolicy((c.style & kVScroll) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    return list;
}

QWidget* makeListView(QWidget& window, const ControlTemplate& c) {
    auto* view = new QTreeWidget(&window);
    view->setRootIsDecorated(false);
    view->setUniformRowHeights(true);
    view->setColumnCount(0);
    view->header()->setStretchLastSection(false);
    view->setFrameShape((c.style & kBorder) ? QFrame::StyledPanel : QFrame::NoFrame);
    return view;
}

QWidget* makeControl(QWidget& window, const ControlTemplate& c, const DialogBaseUnits& units) {
    switch (c.kind) {
    case ControlKind::Label: return makeLabel(window, c);
    case ControlKind::Icon: return makeIcon(window, c);
    case ControlKind::GroupBox: return new CGroupBox(QString::fromUtf8(c.text), &window);
    case ControlKind::Edit: return makeEdit(window, c);
    case ControlKind::DropDownCombo: return makeCombo(window, c, units);
    case ControlKind::PushButton:
    case ControlKind::DefPushButton: return makeButton(window, c);
    case ControlKind::ListBox: return makeListBox(window, c);
    case ControlKind::ListView: return makeListView(window, c);
    case ControlKind::TabControl: return new CTabControl(&window);
    }
    return new QWidget(&window);
}

int visibleHeight(const ControlTemplate& c) {
    return c.kind == ControlKind::DropDownCombo ? std::min(c.cy, kComboEditHeight) : c.cy;
}

}  // namespace

QFont dialogFontOf(const DialogTemplate& dialog) {
    // The templates name the platform's logical dialog font; here it is
    // rendered by the first of these sans-serif faces that is installed.
    static const bool substituted = [] {
        QFont::insertSubstitutions(QString::fromUtf8(kShellDialogFont.face),
                                   {"DejaVu Sans", "Liberation Sans", "Noto Sans", "Sans Serif"});
        return true;
    }();
    (void)substituted;
    QFont font(QString::fromUtf8(dialog.font.face), dialog.font.pointSize);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

QSize dialogPixelSize(const DialogTemplate& dialog) {
    const DialogBaseUnits units = baseUnitsOf(dialogFontOf(dialog));
    return {horizontalPixels(dialog.cx, units), verticalPixels(dialog.cy, units)};
}

void buildDialog(QWidget& window, const DialogTemplate& dialog) {
    const QFont font = dialogFontOf(dialog);
    const DialogBaseUnits units = baseUnitsOf(font);
    window.setFont(font);
    const QSize size(horizontalPixels(dialog.cx, units), verticalPixels(dialog.cy, units));
    if (dialog.caption != nullptr) {
        // A window of its own keeps the size of its template.
        window.setWindowTitle(QString::fromUtf8(dialog.caption));
        window.setFixedSize(size);
    } else {
        // A child page takes the place its parent gives it.
        window.resize(size);
    }

    QList<QWidget*> widgets;
    for (const ControlTemplate& c : dialog.controls) {
        QWidget* widget = makeControl(window, c, units);
        if (c.id != kStaticId) widget->setObjectName(controlName(c.id));
        widget->setGeometry(pixelRect(c.x, c.y, c.cx, visibleHeight(c), units));
        widget->show();
        widgets.append(widget);
    }
    nameFields(dialog, widgets);
}

}  // namespace korvane::utility
