// A fixed-size dialog on a screen smaller than the dialog: the window
// shrinks to fit the screen and its contents scroll, laid out exactly as
// their template says; on a screen that holds the dialog nothing changes.
//
// The controls stay direct children of the window (code and tests find
// them by id there): scrolling moves them all by the same offset, and two
// scroll bars along the right and bottom edges stand over them. A control
// that takes the keyboard focus out of sight is scrolled into view.
#pragma once

#include <QObject>
#include <QPoint>
#include <QSize>

class QScrollBar;
class QWidget;

namespace korvane::utility {

class CWindowScroller : public QObject {
    Q_OBJECT
public:
    // window is a fixed-size window whose contents take contentSize.
    CWindowScroller(QWidget& window, QSize contentSize);

    // Sizes the window for the space its screen gives it (call before
    // showing it, and again when the screen changes).
    void fitToScreen();

    QScrollBar* horizontalBar() const { return horizontal_; }
    QScrollBar* verticalBar() const { return vertical_; }
    // How far the contents are scrolled, in pixels.
    QPoint offset() const { return offset_; }

    // Scrolls so that this child of the window (at its place without scroll)
    // is in view, as far as it fits.
    void ensureVisible(QWidget* child);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void scrollTo(QPoint offset);
    void placeBars();
    QSize viewportSize() const;

    QWidget& window_;
    QSize content_;
    QScrollBar* horizontal_ = nullptr;
    QScrollBar* vertical_ = nullptr;
    QPoint offset_;
};

}  // namespace korvane::utility
