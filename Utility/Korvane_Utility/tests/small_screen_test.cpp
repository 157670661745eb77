// The main window on an 800x480 panel, smaller than the dialog: the window
// fits the screen and scrolls, and every control keeps the place its
// template gives it. (The other tests run on a screen that holds the whole
// window, where nothing scrolls.)
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

#include "dialog/dialog_builder.h"
#include "support/qt_test_main.h"
#include "support/utility_session.h"
#include "templates/templates.h"
#include "ui/window_scroller.h"

using namespace korvane::utility;
using namespace korvane::utility::testing;

namespace {

// Where the template puts control id of the main window, in pixels.
QRect templateRect(const CKorvane_UtilityDlg& window, int id) {
    const DialogBaseUnits units = baseUnitsOf(window.font());
    for (const ControlTemplate& c : kTemplate102.controls) {
        if (c.id == id) return pixelRect(c.x, c.y, c.cx, c.cy, units);
    }
    return {};
}

}  // namespace

class SmallScreenTest : public QObject {
    Q_OBJECT
private slots:
    void theWindowFitsTheScreenAndScrolls();
    void aFocusedControlOutOfSightScrollsIntoView();
};

void SmallScreenTest::theWindowFitsTheScreenAndScrolls() {
    KORVANE_REQUIRE_PRIVATE_DEV();
    QCOMPARE(QGuiApplication::primaryScreen()->size(), QSize(800, 480));
    UtilitySession session;
    session.start();
    QVERIFY(session.waitForFirstPolling());
    CKorvane_UtilityDlg& window = session.window();
    const QSize full = dialogPixelSize(kTemplate102);
    QVERIFY2(full.width() > 800, "the dialog is no wider than the screen");

    QVERIFY(window.frameGeometry().width() <= 800 && window.frameGeometry().height() <= 480);
    QCOMPARE(window.minimumSize(), window.maximumSize());  // still a fixed size
    CWindowScroller& scroller = window.scroller();
    QVERIFY(scroller.horizontalBar() != nullptr && scroller.verticalBar() != nullptr);
    QVERIFY(scroller.horizontalBar()->isVisible() && scroller.verticalBar()->isVisible());

    // Scrolled to either end, every control stands at its template place
    // moved by the offset; the pages' controls keep theirs in their page.
    const QRect field1003 = controlOf<QWidget>(window.page(0), 1003)->geometry();
    for (const QPoint end :
         {QPoint(0, 0), QPoint(scroller.horizontalBar()->maximum(), scroller.verticalBar()->maximum())}) {
        scroller.horizontalBar()->setValue(end.x());
        scroller.verticalBar()->setValue(end.y());
        QCOMPARE(scroller.offset(), end);
        for (int id : {1000, 1001, 1002, 1007}) {
            QCOMPARE(controlOf<QWidget>(window, id)->geometry(), templateRect(window, id).translated(-end));
        }
        QCOMPARE(controlOf<QWidget>(window.page(0), 1003)->geometry(), field1003);
    }
    // At the far end the last buttons are in full view above and left of
    // the bars, and so is the status line's bottom.
    const QRect view(0, 0, scroller.verticalBar()->x(), scroller.horizontalBar()->y());
    for (int id : {1002, 1007}) {
        QVERIFY2(view.contains(controlOf<QWidget>(window, id)->geometry()), qPrintable(QString::number(id)));
    }
    QVERIFY(controlOf<QWidget>(window, 1001)->geometry().bottom() < view.height());
}

void SmallScreenTest::aFocusedControlOutOfSightScrollsIntoView() {
    KORVANE_REQUIRE_PRIVATE_DEV();
    UtilitySession session;
    session.start();
    QVERIFY(session.waitForFirstPolling());
    CKorvane_UtilityDlg& window = session.window();
    CWindowScroller& scroller = window.scroller();
    QCOMPARE(scroller.offset(), QPoint(0, 0));
    auto* save = controlOf<QPushButton>(window, 1002);
    const QRect view(0, 0, scroller.verticalBar()->x(), scroller.horizontalBar()->y());
    QVERIFY(!view.contains(save->geometry()));
    window.activateWindow();
    save->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(view.contains(save->geometry()));
    QVERIFY(scroller.offset().x() > 0);
}

KORVANE_QTEST_MAIN(SmallScreenTest)
#include "small_screen_test.moc"
