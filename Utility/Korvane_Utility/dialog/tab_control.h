// The tab control of the main window: a row of tabs over a framed pane. The
// pages are its children and are shown and hidden by the main window, not
// by the control. Like the platform's tab control it notifies only selections
// made by the user, never those made by code, and ignores the mouse wheel.
#pragma once

#include <QTabBar>
#include <QWidget>

namespace korvane::utility {

class CTabControl : public QWidget {
    Q_OBJECT
public:
    explicit CTabControl(QWidget* parent = nullptr);

    int insertItem(int index, const QString& text);
    int itemCount() const;
    QString itemText(int index) const;

    // The selected tab, or -1 when there is none.
    int currentSelection() const;
    // Selects a tab without notifying.
    void setCurrentSelection(int index);
    // The user's step to the next (+1) or previous (-1) tab, wrapping
    // around: selects it and notifies, as a click on it does.
    void stepSelection(int step);

    QRect itemRect(int index) const;
    // Gives every tab this height (the width follows each tab's text).
    void setItemSize(QSize size);

    // The area below the tabs and inside the frame, where a page goes.
    QRect pageRect() const;

    QTabBar* tabBar() const;

signals:
    // The user selected another tab.
    void selectionChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class Bar;

    void layoutBar();

    Bar* bar_;
};

}  // namespace korvane::utility
