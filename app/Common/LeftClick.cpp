// See LeftClick.h.
#include "LeftClick.h"

#include <QEvent>

namespace {

const char* const FilterName = "leftClick";

// Watches one view's left button and turns its presses and releases into clicks.
class LeftClickFilter : public QObject {
public:
    explicit LeftClickFilter(QWidget* view) : QObject(view), m_view(view)
    {
        setObjectName(QString::fromLatin1(FilterName));
        view->installEventFilter(this);
    }

    std::function<void()> action;
    Ui::ClickArea area;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_view || !m_view->isEnabled()) {
            return false;
        }
        const QEvent::Type type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick &&
            type != QEvent::MouseButtonRelease) {
            return false;
        }
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) {
            return false;
        }
        if (type != QEvent::MouseButtonRelease) {
            if (!within(mouse)) {
                return false;
            }
            m_click.press(mouse);
            mouse->accept();
            return true;
        }
        if (!m_click.isPressed()) {
            return false; // no press of this view's: the release is not its click
        }
        const bool clicked = m_click.release(mouse, m_view) && within(mouse);
        mouse->accept();
        if (clicked && action) {
            const std::function<void()> run = action; // the action may delete the view and this filter
            run();
        }
        return true;
    }

private:
    bool within(const QMouseEvent* mouse) const { return !area || area(mouse->position().toPoint()); }

    QWidget* m_view;
    LeftClick m_click;
};

} // namespace

namespace Ui {

void onLeftClick(QWidget* view, std::function<void()> action, ClickArea area)
{
    auto* filter = dynamic_cast<LeftClickFilter*>(
        view->findChild<QObject*>(QString::fromLatin1(FilterName), Qt::FindDirectChildrenOnly));
    if (!filter) {
        filter = new LeftClickFilter(view);
    }
    filter->action = std::move(action);
    filter->area = std::move(area);
}

} // namespace Ui
