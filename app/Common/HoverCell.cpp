// See HoverCell.h.
#include "HoverCell.h"

#include "UiHelpers.h"

void HoverCell::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    if (!hoverWhileInactive && !Ui::inActiveWindow(this)) {
        return;
    }
    isHover = true;
    updateStyle();
}

void HoverCell::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    isHover = false;
    updateStyle();
}

void HoverCell::mousePressEvent(QMouseEvent* event)
{
    if (clicked) {
        clicked();
    } else {
        QWidget::mousePressEvent(event);
    }
}
