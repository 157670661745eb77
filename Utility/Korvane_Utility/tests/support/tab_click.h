// Selects a tab of the main window the way a user does: a click on it,
// which the main window handles as a tab switch.
#pragma once

#include <QTabBar>
#include <QTest>

#include "dialog/tab_control.h"
#include "korvane_utilitydlg.h"

namespace korvane::utility::testing {

inline void clickTab(CKorvane_UtilityDlg& window, int index) {
    QTabBar* bar = window.tabControl().tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
}

}  // namespace korvane::utility::testing
