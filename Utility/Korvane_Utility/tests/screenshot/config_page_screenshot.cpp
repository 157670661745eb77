// Saves a picture of the main window showing one of its pages, read from
// the simulated board: config_page_screenshot OUTPUT.png [TAB [screen]]
// (TAB is the tab index, 0 "Config 1" by default; "screen" takes the whole
// screen with the window on it instead of the window alone).
//
// It runs the real main window against the real library, which reaches the
// board through /dev/ttyS5 in a private /dev, selects the tab as a user
// would, and grabs the window once the page has read everything.
#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Korvane_Utility.h"
#include "board/events.h"
#include "board/private_dev.h"
#include "platform/suspend.h"
#include "support/tab_click.h"
#include "support/test_environment.h"
#include "support/utility_session.h"

using namespace korvane::utility;

namespace {
constexpr int kBatteryTab = 4, kSystemEventTab = 6;

// The pages that show events get a few from the board: the battery pack's
// alarm lights two indicators of "Battery"; "System Event" logs two alarms
// and the sleep key.
void raiseSampleEvents(korvane::sim::Board& board, int tab) {
    if (tab == kBatteryTab) korvane::sim::raisePackAlarm(board, 0x05);
    if (tab == kSystemEventTab) {
        korvane::sim::raiseSystemAlarm(board, 0x05);
        korvane::sim::raiseSystemAlarm(board, 0x10, 20);
        korvane::sim::raiseKey(board, 0x81, 40);
    }
}
}  // namespace

int main(int argc, char** argv) {
    char* end = nullptr;
    const long tab = argc >= 3 ? std::strtol(argv[2], &end, 10) : 0;
    const bool tabIsNumber = argc < 3 || (end != argv[2] && *end == '\0');
    const bool wholeScreen = argc == 4 && std::string(argv[3]) == "screen";
    if (argc < 2 || argc > 4 || (argc == 4 && !wholeScreen) || !tabIsNumber || tab < 0 ||
        tab >= CKorvane_UtilityDlg::kPageCount) {
        std::fprintf(stderr, "usage: %s OUTPUT.png [TAB 0-%d [screen]]\n", argv[0],
                     CKorvane_UtilityDlg::kPageCount - 1);
        return 2;
    }
    std::string why;
    if (!korvane::sim::enterPrivateDev(&why)) {
        std::fprintf(stderr, "no private /dev: %s\n", why.c_str());
        return 1;
    }
    QApplication application(argc, argv);
    CKorvane_UtilityApp::ApplyApplicationSettings();
    // The sleep key's request is answered here, never by the machine.
    setSuspendHandler([](bool, bool, bool) { return true; });

    testing::UtilitySession session;
    session.start();
    if (!session.waitForFirstPolling()) {
        std::fprintf(stderr, "the page did not finish reading\n");
        return 1;
    }
    if (tab != 0) {
        testing::clickTab(session.window(), int(tab));
        auto* page = qobject_cast<CPollingPage*>(&session.window().page(int(tab)));
        if (page != nullptr &&
            !QTest::qWaitFor([page] { return page->PollStep() >= page->StepCount(); }, 30000)) {
            std::fprintf(stderr, "the page did not finish reading\n");
            return 1;
        }
    }
    raiseSampleEvents(*session.board(), int(tab));
    // Let the last texts paint, the G-Sensor page's first axis reading
    // (a while after its selection) included.
    QTest::qWait(CDialogConfigTab4::kAxisFirstDelayMs + 100);
    const QPixmap picture = wholeScreen ? session.window().screen()->grabWindow(0) : session.window().grab();
    if (!picture.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
