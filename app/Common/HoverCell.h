// A row of a list or panel that lights up while the pointer is over it and tells its owner when it
// is clicked (a left click, LeftClick.h). The row draws both looks in updateStyle(); entry and exit only flip isHover
// and call it. The pointer lights a row only while its window is the active one (a row that also lights up in a window
// in the background says so with hoverWhileInactive); leaving always puts the light out.
#pragma once

#include <QWidget>
#include <functional>

class HoverCell : public QWidget {
    Q_OBJECT
public:
    explicit HoverCell(QWidget* parent = nullptr);

    // Redraws the row for isHover and whatever else it shows (chosen, running, ...).
    virtual void updateStyle() = 0;

    bool isHover = false;
    // Called on a click on the row; the owner may rebuild its rows from it (delete them later).
    // Without it the row's presses go on to its parent, as for a plain widget.
    std::function<void()> clicked;

protected:
    bool hoverWhileInactive = false;

    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
};
