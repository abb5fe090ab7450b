// See WindowDrag.h.
#include "WindowDrag.h"

#include <QMouseEvent>
#include <QObject>
#include <QWidget>
#include <QWindow>

namespace {

class BackgroundDrag : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* window = static_cast<QWidget*>(watched);
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* press = static_cast<QMouseEvent*>(event);
            if (press->button() != Qt::LeftButton) {
                return false;
            }
            // The window manager moves it where it can (Wayland has no other way); else by hand.
            if (window->windowHandle() && window->windowHandle()->startSystemMove()) {
                return true;
            }
            m_dragging = true;
            m_grab = press->globalPosition().toPoint() - window->frameGeometry().topLeft();
            return true;
        }
        case QEvent::MouseMove:
            if (m_dragging) {
                window->move(static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - m_grab);
                return true;
            }
            return false;
        case QEvent::MouseButtonRelease:
            m_dragging = false;
            return false;
        default:
            return false;
        }
    }

private:
    bool m_dragging = false;
    QPoint m_grab;
};

} // namespace

namespace Ui {

void enableBackgroundDrag(QWidget* window)
{
    // Once per window. (The filter class has no meta-object of its own, so looking for it among the
    // window's children would find any child and never install it.)
    if (!window->property("backgroundDrag").toBool()) {
        window->setProperty("backgroundDrag", true);
        window->installEventFilter(new BackgroundDrag(window));
    }
}

} // namespace Ui
