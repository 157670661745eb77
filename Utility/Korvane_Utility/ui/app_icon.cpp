/*
 * Draws the icon with QPainter once for each of five pixel sizes and keeps the resulting QIcon for
 * the life of the process. All measures are fractions of the side length, so a single routine
 * serves every size.
 */
#include "ui/app_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace korvane::utility {

namespace {

// A dark blue board with a chip in its middle and pins on its four sides:
// the service controller that the program talks to.
QPixmap drawIcon(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;

    QPainterPath board;
    board.addRoundedRect(QRectF(0.5, 0.5, s - 1, s - 1), s * 0.18, s * 0.18);
    p.fillPath(board, QColor(0x1f, 0x3a, 0x68));

    const QRectF chip(s * 0.28, s * 0.28, s * 0.44, s * 0.44);
    // The pen scales with the icon but stays at least one unit wide: 16 and 24 give 1, 48 gives 2.
    p.setPen(QPen(QColor(0xf2, 0xb1, 0x34), qMax(1.0, s / 24)));
    const int pins = 3;
    for (int i = 0; i < pins; ++i) {
        // Dividing by pins + 1 leaves equal gaps at both ends. At size 32 the chip starts at 8.96
        // and is 14.08 wide, so the pins sit at 12.48, 16 and 19.52.
        const qreal at = chip.left() + chip.width() * (i + 1) / (pins + 1);
        p.drawLine(QPointF(at, s * 0.14), QPointF(at, chip.top()));
        p.drawLine(QPointF(at, chip.bottom()), QPointF(at, s * 0.86));
        const qreal down = chip.top() + chip.height() * (i + 1) / (pins + 1);
        p.drawLine(QPointF(s * 0.14, down), QPointF(chip.left(), down));
        p.drawLine(QPointF(chip.right(), down), QPointF(s * 0.86, down));
    }
    // The chip is painted after the pins so that it covers their inner ends.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xe8, 0xee, 0xf6));
    p.drawRoundedRect(chip, s * 0.05, s * 0.05);
    p.setBrush(QColor(0x1f, 0x3a, 0x68));
    p.drawEllipse(QPointF(chip.left() + chip.width() * 0.22, chip.top() + chip.height() * 0.22), s * 0.035,
                  s * 0.035);
    return pixmap;
}

}  // namespace

QIcon applicationIcon() {
    // Built on the first call, which needs a running QGuiApplication because QPixmap does.
    static const QIcon icon = [] {
        QIcon built;
        for (int size : {16, 24, 32, 48, 64}) built.addPixmap(drawIcon(size));
        return built;
    }();
    return icon;
}

}  // namespace korvane::utility
