// Saves a picture of the main window showing the "Config 1" page, read from
// the simulated board: config_page_screenshot OUTPUT.png
//
// It runs the real main window against the real library, which reaches the
// board through /dev/ttyS5 in a private /dev, and grabs the window once the
// page has read everything.
#include <QApplication>
#include <QTest>

#include <cstdio>
#include <string>

#include "Korvane_Utility.h"
#include "board/private_dev.h"
#include "support/test_environment.h"
#include "support/utility_session.h"

using namespace korvane::utility;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    std::string why;
    if (!korvane::sim::enterPrivateDev(&why)) {
        std::fprintf(stderr, "no private /dev: %s\n", why.c_str());
        return 1;
    }
    QApplication application(argc, argv);
    CKorvane_UtilityApp::ApplyApplicationSettings();

    testing::UtilitySession session;
    session.start();
    if (!session.waitForFirstPolling()) {
        std::fprintf(stderr, "the page did not finish reading\n");
        return 1;
    }
    QTest::qWait(100);  // let the last texts paint
    if (!session.window().grab().save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
