#include "dialog/group_box.h"

#include <QPainter>
#include <QRegion>
#include <QStyle>
#include <qdrawutil.h>

#include <algorithm>

namespace korvane::utility {

namespace {
// Blank space on either side of the title, where the line is interrupted.
constexpr int kTitleMargin = 2;
}  // namespace

QRect CGroupBox::frameRect() const {
    const int top = std::max(0, fontMetrics().height() / 2 - 1);
    return rect().adjusted(0, top, 0, 0);
}

QRect CGroupBox::titleRect() const {
    if (title().isEmpty()) return {};
    const QFontMetrics metrics = fontMetrics();
    // The title starts one average character in from the frame's left edge.
    const int width = metrics.horizontalAdvance(title()) + 2 * kTitleMargin;
    return QRect(metrics.averageCharWidth() - kTitleMargin, 0, std::min(width, rect().width()), metrics.height());
}

void CGroupBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect title = titleRect();
    painter.setClipRegion(QRegion(rect()).subtracted(title));
    // An etched line: a dark one with a light one beside it.
    qDrawShadeRect(&painter, frameRect(), palette(), true, 1, 0);
    painter.setClipping(false);
    style()->drawItemText(&painter, title.adjusted(kTitleMargin, 0, -kTitleMargin, 0),
                          Qt::AlignLeft | Qt::AlignTop | Qt::TextShowMnemonic, palette(), isEnabled(), this->title(),
                          QPalette::WindowText);
}

}  // namespace korvane::utility
