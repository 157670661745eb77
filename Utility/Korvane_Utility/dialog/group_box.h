// A group box drawn the way the dialog templates place it: the frame fills
// the control's rectangle, and its top line runs through the middle of the
// title, which stands on it near the left end. (Qt's styles put the frame
// below the title instead, some dialog units lower, where it runs into the
// controls placed near the group's top.)
#pragma once

#include <QGroupBox>

namespace korvane::utility {

class CGroupBox : public QGroupBox {
    Q_OBJECT
public:
    using QGroupBox::QGroupBox;

    // The frame, in the box's coordinates: all of it but the upper half of
    // the title's height.
    QRect frameRect() const;
    // Where the title goes (the frame's line is left out there).
    QRect titleRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace korvane::utility
