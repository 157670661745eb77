// The about box (template 100): the icon, the program's name and version,
// and OK.
#pragma once

#include <QDialog>

namespace korvane::utility {

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace korvane::utility
