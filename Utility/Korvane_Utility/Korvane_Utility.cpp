/*
 * Sets up the Qt application, then shows the trace console and runs the main window until it
 * closes, after which the exit code is always 0.
 */
#include "Korvane_Utility.h"

#include <QApplication>

#include "console/trace_console_owner.h"
#include "korvane_utilitydlg.h"
#include "ui/app_icon.h"
#include "ui/app_main_window.h"

namespace korvane::utility {

int CKorvane_UtilityApp::Run(int argc, char** argv, CTraceConsoleOwner& console) {
    QApplication application(argc, argv);
    ApplyApplicationSettings();
    console.showWindow();
    InitInstance();
    // Must come before the return, which destroys the application that the console's widget needs.
    console.closeWindow();
    return 0;
}

void CKorvane_UtilityApp::ApplyApplicationSettings() {
    QCoreApplication::setApplicationName(QString::fromUtf8(kAppName));
    QCoreApplication::setOrganizationName(QString::fromUtf8(kSettingsKey));
    QApplication::setWindowIcon(applicationIcon());
}

bool CKorvane_UtilityApp::InitInstance() {
    CKorvane_UtilityDlg dlg;
    setAppMainWindow(&dlg);
    dlg.exec();
    // Cleared while the dialog still exists, so no pointer to this local object outlives it.
    setAppMainWindow(nullptr);
    return false;
}

}  // namespace korvane::utility
