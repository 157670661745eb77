/*
 * Builds the about box from template 100, fixes which title bar buttons it has, and closes it as
 * accepted when the push button with id 1 is clicked.
 */
#include "CAboutDlg.h"

#include <QPushButton>

#include "dialog/dialog_builder.h"
#include "templates/templates.h"
#include "ui/app_icon.h"

namespace korvane::utility {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setWindowIcon(applicationIcon());
    buildDialog(*this, kTemplate100);
    if (auto* ok = controlOf<QPushButton>(*this, 1)) connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace korvane::utility
