// See LeftClick.h.
#include "LeftClick.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QPersistentModelIndex>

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

// Takes every button's presses and releases, and the drags, from an item view's viewport (where the
// rows lie, and where its rows' own widgets pass on what they do not take).
class RowClickFilter : public QObject {
public:
    explicit RowClickFilter(QAbstractItemView* view) : QObject(view), m_view(view)
    {
        view->viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_view->viewport()) {
            return false;
        }
        const QEvent::Type type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick &&
            type != QEvent::MouseButtonRelease && type != QEvent::MouseMove) {
            return false;
        }
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (type == QEvent::MouseMove && mouse->buttons() == Qt::NoButton) {
            return false; // the pointer passing over the rows
        }
        mouse->accept();
        if (!m_view->isEnabled() || mouse->button() != Qt::LeftButton) {
            return true;
        }
        const QModelIndex here = m_view->indexAt(mouse->position().toPoint());
        if (type != QEvent::MouseButtonRelease) {
            m_pressed = here;
            return true;
        }
        const QModelIndex pressed = m_pressed;
        m_pressed = QPersistentModelIndex();
        if (pressed.isValid() && here == pressed && (here.flags() & Qt::ItemIsEnabled)) {
            m_view->setCurrentIndex(here);
        }
        return true;
    }

private:
    QAbstractItemView* m_view;
    QPersistentModelIndex m_pressed;
};

} // namespace

namespace Ui {

void chooseRowsByLeftClick(QAbstractItemView* view)
{
    new RowClickFilter(view);
}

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
