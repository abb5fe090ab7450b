// A plain panel that tells its owner when the pointer enters it (while its window is the active one)
// and when it leaves again (whichever window is active by then), and when it is clicked (a left
// click, LeftClick.h); several views of the app use it.
#pragma once

#include "LeftClick.h"
#include "UiHelpers.h"

#include <QWidget>
#include <functional>

class KVCustomHoverView : public QWidget {
    Q_OBJECT
public:
    explicit KVCustomHoverView(QWidget* parent = nullptr) : QWidget(parent)
    {
        Ui::onLeftClick(this, [this]() { emit clicked(); });
    }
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

private:
    void report(bool hovered)
    {
        if (hovered ? !Ui::inActiveWindow(this) : !m_entered) {
            return;
        }
        m_entered = hovered;
        if (hoverStateChanged) {
            hoverStateChanged(hovered);
        }
    }

    bool m_entered = false;
};
