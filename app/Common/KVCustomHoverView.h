// A plain view that tells when the pointer enters or leaves it and when it is clicked.
#pragma once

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
    void enterEvent(QEnterEvent*) override
    {
        if (hoverStateChanged) {
            hoverStateChanged(true);
        }
    }
    void leaveEvent(QEvent*) override
    {
        if (hoverStateChanged) {
            hoverStateChanged(false);
        }
    }
    void mousePressEvent(QMouseEvent*) override { emit clicked(); }
};
