// A row of a list or panel that lights up while the pointer is over it and tells its owner when it
// is clicked. The row draws both looks in updateStyle(); entry and exit only flip isHover and call it.
// The pointer lights a row only while its window is the active one (a row that also lights up in a
// window in the background says so with hoverWhileInactive); leaving always puts the light out.
#pragma once

#include <QWidget>
#include <functional>

class HoverCell : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

    // Redraws the row for isHover and whatever else it shows (chosen, running, ...).
    virtual void updateStyle() = 0;

    bool isHover = false;
    // Called on a press inside the row; the owner may rebuild its rows from it (delete them later).
    std::function<void()> clicked;

protected:
    bool hoverWhileInactive = false;

    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    // Without a `clicked` handler the press goes on to the parent, as for a plain widget.
    void mousePressEvent(QMouseEvent* event) override;
};
