// The names that screen readers and GUI test tools know the fields of a
// dialog by. As on the platform the templates come from, a field (an edit
// box or a drop-down) is named by the text just before it in template
// order: the label that introduces it, else the button or the group box
// right before it; the fields between such a text and the field share its
// name. Where one name would stand for fields of different groups, each is
// told apart by its group's title in front.
#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include "dialog/dialog_template.h"

namespace korvane::utility {

// The accessible name of a field whose naming text is text: without the
// colon that ends a label and without mnemonic marks ("WWAN 1 :" names
// "WWAN 1").
QString accessibleNameOf(const char* text);

// Names the fields among widgets, which are the built controls of dialog in
// template order, and makes each label the buddy of the first field it
// names. A field with no text before it (the main window's status line)
// keeps no name.
void nameFields(const DialogTemplate& dialog, const QList<QWidget*>& widgets);

}  // namespace korvane::utility
