// A plain panel that tells its owner when the pointer enters or leaves it (while its window is the
// active one) and when it is clicked; several views of the app derive from it.
#pragma once

#include "UiHelpers.h"

#include <QWidget>
#include <functional>

class KVCustomHoverView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    std::function<void(bool hovered)> hoverStateChanged;

signals:
    void clicked();

protected:
    void enterEvent(QEnterEvent* event) override
    {
        QWidget::enterEvent(event);
        report(true);
    }
    void leaveEvent(QEvent* event) override
    {
        QWidget::leaveEvent(event);
        report(false);
    }
    void mousePressEvent(QMouseEvent*) override { emit clicked(); }

private:
    void report(bool hovered)
    {
        if (hoverStateChanged && Ui::inActiveWindow(this)) {
            hoverStateChanged(hovered);
        }
    }
};
