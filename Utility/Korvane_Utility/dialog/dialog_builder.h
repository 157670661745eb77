// Builds the Qt widgets of a dialog template on a window. Every control is a
// direct child of the window, placed at its template rectangle converted
// from dialog units in the template's font, and named after its resource id
// ("1003"), so that code and tests find it by that id.
#pragma once

#include <QFont>
#include <QString>
#include <QWidget>

#include "dialog/dialog_template.h"
#include "dialog/dialog_units.h"

namespace korvane::utility {

// The font a template is measured in, as this machine renders it.
QFont dialogFontOf(const DialogTemplate& dialog);

// The window's size for the template, in pixels.
QSize dialogPixelSize(const DialogTemplate& dialog);

// Sets the window's font and size (fixed for a window with a caption) and
// creates the controls in template order, which is also the keyboard focus
// order. Labels and group boxes without an id get no object name. The
// fields get their accessible names (accessible_names.h).
void buildDialog(QWidget& window, const DialogTemplate& dialog);

inline QString controlName(int id) { return QString::number(id); }

// The control with this id among the window's direct children, or null.
template <typename T>
T* controlOf(const QWidget& window, int id) {
    return window.findChild<T*>(controlName(id), Qt::FindDirectChildrenOnly);
}

}  // namespace korvane::utility
