// See HoverCell.h.
#include "HoverCell.h"

#include "LeftClick.h"
#include "UiHelpers.h"

HoverCell::HoverCell(QWidget* parent) : QWidget(parent)
{
    // A row without a handler takes no clicks: they go on to its list, as for a plain widget.
    Ui::onLeftClick(
        this,
        [this]() {
            if (clicked) {
                clicked();
            }
        },
        [this](const QPoint&) { return bool(clicked); });
}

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
