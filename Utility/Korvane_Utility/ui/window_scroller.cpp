/*
 * Fits a fixed-size window to its screen and scrolls its child controls by moving them. Show and
 * screen-change events lead through the event filter to fitToScreen(), which picks the window
 * size, creates or deletes the bars and sets their ranges. Bar movements, focus changes and refits
 * end in scrollTo(), which keeps three things in step: offset_, the controls' positions and the
 * bars' values. A null bar pointer means that direction needs no scrolling.
 */
#include "ui/window_scroller.h"

#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QWidget>

#include <algorithm>

namespace korvane::utility {

CWindowScroller::CWindowScroller(QWidget& window, QSize contentSize)
    : QObject(&window), window_(window), content_(contentSize) {
    window.installEventFilter(this);
    // The signal covers the whole application, so focus moving in other windows must be filtered
    // out.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now != nullptr && now->window() == &window_ && (horizontal_ != nullptr || vertical_ != nullptr)) {
            ensureVisible(now);
        }
    });
}

void CWindowScroller::fitToScreen() {
    const QScreen* screen = window_.screen();
    if (screen == nullptr) return;
    // The room for the window itself: the screen's work area without the
    // window manager's frame, where the window already has one.
    const QSize frame = window_.frameGeometry().size() - window_.geometry().size();
    const QSize room = screen->availableGeometry().size() - frame.expandedTo(QSize(0, 0));
    const int barExtent = window_.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &window_);

    bool wide = content_.width() > room.width();
    bool tall = content_.height() > room.height();
    // A bar takes room from the other direction.
    if (wide && !tall) tall = content_.height() + barExtent > room.height();
    // With content 800x600, room 810x590 and a bar extent of 16, the window is too tall, and 800 +
    // 16 > 810 then makes it too wide as well, so both bars appear.
    if (tall && !wide) wide = content_.width() + barExtent > room.width();

    if (!wide && !tall) {
        delete horizontal_;
        delete vertical_;
        // Cleared before scrollTo(), which would otherwise use the deleted bars; scrolling to zero
        // puts the controls back in their unscrolled places.
        horizontal_ = vertical_ = nullptr;
        scrollTo(QPoint());
        window_.setFixedSize(content_);
        return;
    }
    const QSize size(wide ? room.width() : content_.width() + (tall ? barExtent : 0),
                     tall ? room.height() : content_.height() + (wide ? barExtent : 0));
    window_.setFixedSize(size);
    // The tuples hold the addresses of the members, so that the loop can set horizontal_ and
    // vertical_ themselves.
    for (auto [bar, needed, orientation] : {std::tuple{&horizontal_, wide, Qt::Horizontal},
                                            std::tuple{&vertical_, tall, Qt::Vertical}}) {
        if (needed && *bar == nullptr) {
            *bar = new QScrollBar(orientation, &window_);
            connect(*bar, &QScrollBar::valueChanged, this, [this] {
                scrollTo(QPoint(horizontal_ != nullptr ? horizontal_->value() : 0,
                                vertical_ != nullptr ? vertical_->value() : 0));
            });
            (*bar)->show();
        } else if (!needed && *bar != nullptr) {
            delete *bar;
            *bar = nullptr;
        }
    }
    // Measured only now, because each bar that exists narrows the view in the other direction.
    const QSize view = viewportSize();
    if (horizontal_ != nullptr) {
        horizontal_->setRange(0, content_.width() - view.width());
        horizontal_->setPageStep(view.width());
        horizontal_->setSingleStep(20);
    }
    if (vertical_ != nullptr) {
        vertical_->setRange(0, content_.height() - view.height());
        vertical_->setPageStep(view.height());
        vertical_->setSingleStep(20);
    }
    placeBars();
    // A larger view lowers the greatest possible offset, so an old offset is cut back to it.
    scrollTo(QPoint(std::min(offset_.x(), std::max(0, content_.width() - view.width())),
                    std::min(offset_.y(), std::max(0, content_.height() - view.height()))));
}

QSize CWindowScroller::viewportSize() const {
    return QSize(window_.width() - (vertical_ != nullptr ? vertical_->sizeHint().width() : 0),
                 window_.height() - (horizontal_ != nullptr ? horizontal_->sizeHint().height() : 0));
}

void CWindowScroller::placeBars() {
    const QSize view = viewportSize();
    if (horizontal_ != nullptr) {
        horizontal_->setGeometry(0, view.height(), view.width(), window_.height() - view.height());
        horizontal_->raise();
    }
    if (vertical_ != nullptr) {
        vertical_->setGeometry(view.width(), 0, window_.width() - view.width(), view.height());
        vertical_->raise();
    }
}

// Moves every control by the change of the offset; the bars stay where
// they are.
void CWindowScroller::scrollTo(QPoint offset) {
    // Old minus new: scrolling from 0 to 40 moves the controls by -40.
    const QPoint delta = offset_ - offset;
    offset_ = offset;
    if (delta.isNull()) return;
    for (QWidget* child : window_.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child == horizontal_ || child == vertical_ || child->isWindow()) continue;
        child->move(child->pos() + delta);
    }
    if (horizontal_ != nullptr) {
        // Unblocked, this would call the valueChanged handler while the vertical bar still holds
        // its old value, and so undo a vertical move made in the same call.
        const QSignalBlocker block(horizontal_);
        horizontal_->setValue(offset.x());
    }
    if (vertical_ != nullptr) {
        const QSignalBlocker block(vertical_);
        vertical_->setValue(offset.y());
    }
}

void CWindowScroller::ensureVisible(QWidget* child) {
    // The direct child of the window that holds it.
    QWidget* top = child;
    while (top != nullptr && top->parentWidget() != &window_) top = top->parentWidget();
    if (top == nullptr || top == horizontal_ || top == vertical_) return;
    // mapTo() gives the scrolled position; adding offset_ makes it comparable with bar values.
    const QRect rect(child->mapTo(&window_, QPoint()) + offset_, child->size());  // unscrolled
    const QSize view = viewportSize();
    QPoint target = offset_;
    if (horizontal_ != nullptr) {
        // QRect::right() is the last pixel inside, hence the + 1: a control at 350, 80 wide, in a
        // view of 300 gives 429 + 1 - 300 = 130. The left edge is tested afterwards, so it wins
        // for a control wider than the view.
        if (rect.right() >= offset_.x() + view.width()) target.rx() = rect.right() + 1 - view.width();
        if (rect.left() < target.x()) target.rx() = rect.left();
        target.rx() = std::clamp(target.x(), 0, horizontal_->maximum());
    }
    if (vertical_ != nullptr) {
        if (rect.bottom() >= offset_.y() + view.height()) target.ry() = rect.bottom() + 1 - view.height();
        if (rect.top() < target.y()) target.ry() = rect.top();
        target.ry() = std::clamp(target.y(), 0, vertical_->maximum());
    }
    scrollTo(target);
}

bool CWindowScroller::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &window_) {
        switch (event->type()) {
            case QEvent::Show:
            case QEvent::ScreenChangeInternal:
                fitToScreen();
                break;
            default:
                break;
        }
    }
    // The base class returns false, so the window still receives the event.
    return QObject::eventFilter(watched, event);
}

}  // namespace korvane::utility
