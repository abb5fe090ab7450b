// A click as a user makes one: the left button pressed over a view and released over it again. Other
// buttons (a right click opens no link), and a press that the pointer carries off the view before
// the release, make no click. Header only.
#pragma once

#include <QMouseEvent>
#include <QWidget>

class LeftClick {
public:
    // From the view's press: true when the press may start a click (the left button).
    bool press(const QMouseEvent* event)
    {
        m_pressed = event->button() == Qt::LeftButton;
        return m_pressed;
    }
    // From the view's release: true when it ends a click on the view.
    bool release(const QMouseEvent* event, const QWidget* view)
    {
        const bool pressed = m_pressed;
        if (event->button() == Qt::LeftButton) {
            m_pressed = false;
        }
        return pressed && event->button() == Qt::LeftButton && view->rect().contains(event->position().toPoint());
    }

private:
    bool m_pressed = false;
};
