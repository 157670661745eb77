#include "Korvane_Utility.h"

#include <QApplication>

#include <cstdio>
#include <optional>
#include <string>

#include "console/trace_console_owner.h"
#include "korvane_utilitydlg.h"
#include "startup/command_line.h"
#include "startup/startup_messages.h"
#include "ui/app_icon.h"
#include "ui/app_main_window.h"

namespace korvane::utility {

int CKorvane_UtilityApp::Run(int argc, char** argv, CTraceConsoleOwner& console) {
    // Neither needs a display.
    const int informed = runInformationOptions(argc, argv, stdout);
    if (informed >= 0) {
        std::fflush(stdout);
        return informed;
    }
    if (const std::string why = missingDisplay(argc, argv); !why.empty()) {
        std::fprintf(stderr, "Korvane_Utility: %s\n", why.c_str());
        return 1;
    }
    std::optional<CStartupMessages> startup(std::in_place);
    QApplication application(argc, argv);
    startup.reset();
    ApplyApplicationSettings();
    console.showWindow();
    InitInstance();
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
