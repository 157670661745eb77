/*
 * Wraps a tab bar and paints the pane frame beneath it, leaving page switching to whoever receives
 * selectionChanged. That signal follows the bar's currentChanged, so code that must stay silent
 * blocks the bar's signals while it changes the selection. Whatever alters the tabs or the width
 * goes through layoutBar, because the frame and pageRect are both derived from the bar's geometry.
 */
#include "dialog/tab_control.h"

#include <QPainter>
#include <QSignalBlocker>
#include <QStyleOptionTabWidgetFrame>
#include <QWheelEvent>

#include <algorithm>

namespace korvane::utility {

// A tab bar whose tabs can be given a fixed height, and which the wheel does
// not turn: a technician scrolling over the window must not switch pages
// (each first visit reads the device).
class CTabControl::Bar : public QTabBar {
public:
    explicit Bar(QWidget* parent) : QTabBar(parent) {
        setDrawBase(false);
        setExpanding(false);
        setUsesScrollButtons(false);
    }

    void setItemHeight(int height) {
        itemHeight_ = height;
        // Tab sizes are cached; changing the font makes the bar recompute them.
        setFont(font());
        updateGeometry();
    }

protected:
    // Accepting the event also keeps it from passing on to the parent widget.
    void wheelEvent(QWheelEvent* event) override { event->accept(); }

    QSize tabSizeHint(int index) const override {
        QSize size = QTabBar::tabSizeHint(index);
        // At 0, the initial value, the style's own height stands.
        if (itemHeight_ > 0) size.setHeight(itemHeight_);
        return size;
    }

private:
    int itemHeight_ = 0;
};

CTabControl::CTabControl(QWidget* parent) : QWidget(parent), bar_(new Bar(this)) {
    connect(bar_, &QTabBar::currentChanged, this, [this] { emit selectionChanged(); });
}

int CTabControl::insertItem(int index, const QString& text) {
    const QSignalBlocker quiet(bar_);  // the first tab becomes current by itself
    const int at = bar_->insertTab(index, text);
    layoutBar();
    return at;
}

QTabBar* CTabControl::tabBar() const { return bar_; }

int CTabControl::itemCount() const { return bar_->count(); }

QString CTabControl::itemText(int index) const { return bar_->tabText(index); }

int CTabControl::currentSelection() const { return bar_->currentIndex(); }

// The caller has to show the matching page itself, since selectionChanged stays silent here.
void CTabControl::setCurrentSelection(int index) {
    const QSignalBlocker quiet(bar_);
    bar_->setCurrentIndex(index);
}

void CTabControl::stepSelection(int step) {
    const int count = bar_->count();
    if (count == 0) return;
    // With nothing selected (-1), stepping starts from tab 0.
    const int from = std::max(bar_->currentIndex(), 0);
    // Adding count keeps a negative remainder in range: from tab 0 of 4, step -1 gives (-1 + 4) %
    // 4 = 3. The bar is not blocked, so a changed index notifies.
    bar_->setCurrentIndex(((from + step) % count + count) % count);
}

QRect CTabControl::itemRect(int index) const { return bar_->tabRect(index); }

void CTabControl::setItemSize(QSize size) {
    bar_->setItemHeight(size.height());
    layoutBar();
}

QRect CTabControl::pageRect() const {
    const int top = bar_->geometry().bottom() + 1;
    // Leaves one pixel for the frame on each side: under a bar 20 pixels high, top is 20 and the
    // page runs from y = 21 to height() - 2.
    return QRect(1, top + 1, width() - 2, height() - top - 2);
}

void CTabControl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOptionTabWidgetFrame frame;
    frame.initFrom(this);
    const int overlap = style()->pixelMetric(QStyle::PM_TabBarBaseOverlap, nullptr, this);
    // The frame starts overlap pixels above the bar's lower edge, so that the selected tab,
    // painted later as a child, can cover the line.
    frame.rect = rect().adjusted(0, bar_->geometry().bottom() + 1 - overlap, 0, 0);
    frame.shape = QTabBar::RoundedNorth;
    frame.tabBarSize = bar_->size();
    frame.tabBarRect = bar_->geometry();
    style()->drawPrimitive(QStyle::PE_FrameTabWidget, &frame, &painter, this);
}

void CTabControl::resizeEvent(QResizeEvent*) { layoutBar(); }

void CTabControl::layoutBar() {
    const QSize hint = bar_->sizeHint();
    // Keeps 2 pixels free at either end; tabs wider than that are cut to the control's width.
    bar_->setGeometry(2, 0, qMin(hint.width(), width() - 4), hint.height());
    update();
}

}  // namespace korvane::utility
