// See LeftClick.h.
#include "LeftClick.h"

#include "KeyboardAccess.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QKeyEvent>
#include <QPersistentModelIndex>

namespace {

const char* const FilterName = "leftClick";

// Watches one view's left button and turns its presses and releases into clicks.
class LeftClickFilter : public QObject {
public:
    explicit LeftClickFilter(QWidget* view) : QObject(view), m_view(view), m_policy(view->focusPolicy())
    {
        setObjectName(QString::fromLatin1(FilterName));
        view->installEventFilter(this);
        Keyboard::install();
    }

    std::function<void()> action;
    Ui::ClickArea area;
    Ui::Keys keys = Ui::Keys::reach;

    // A click at its middle acts.
    bool takesClicks() const { return action && (!area || area(m_view->rect().center())); }
    // The keyboard reaches the view while it has an action and its area takes clicks at its middle.
    bool reached() const { return keys == Ui::Keys::reach && takesClicks(); }
    // Tab stops on the view while the keyboard reaches it (a view that took the focus on its own
    // keeps its way).
    void updateFocusPolicy()
    {
        const Qt::FocusPolicy wanted = reached() ? Qt::FocusPolicy(m_policy | Qt::TabFocus) : m_policy;
        if (m_view->focusPolicy() != wanted) {
            m_view->setFocusPolicy(wanted);
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_view) {
            return false;
        }
        if (event->type() == QEvent::Show || event->type() == QEvent::Polish) {
            updateFocusPolicy();
            return false;
        }
        if (!m_view->isEnabled()) {
            return false;
        }
        const QEvent::Type type = event->type();
        if (type == QEvent::KeyPress) {
            return keyPressed(static_cast<QKeyEvent*>(event));
        }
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

    bool keyPressed(QKeyEvent* key)
    {
        if (!reached() || (key->modifiers() & ~Qt::KeypadModifier) != 0) {
            return false;
        }
        switch (key->key()) {
        case Qt::Key_Space:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            key->accept();
            if (!key->isAutoRepeat()) {
                const std::function<void()> run = action; // the action may delete the view and this filter
                run();
            }
            return true;
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_Left:
        case Qt::Key_Right:
            return arrow(key);
        default:
            return false;
        }
    }

    // The arrows go among the clickable views beside this one: the rows of its list, the tiles of its
    // grid, the items of its panel (found in the nearest view around it, up to two levels, that holds
    // others).
    bool arrow(QKeyEvent* key)
    {
        QList<QWidget*> beside;
        QWidget* around = m_view->parentWidget();
        for (int level = 0; around && level < 2 && beside.isEmpty(); ++level) {
            for (QWidget* widget : around->findChildren<QWidget*>()) {
                if (widget != m_view && Ui::keyboardReaches(widget)) {
                    beside.append(widget);
                }
            }
            around = around->isWindow() ? nullptr : around->parentWidget();
        }
        if (Keyboard::moveFocusByArrow(m_view, beside, key->key())) {
            key->accept();
            return true;
        }
        return false;
    }

    QWidget* m_view;
    Qt::FocusPolicy m_policy;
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

void onLeftClick(QWidget* view, std::function<void()> action, ClickArea area, Keys keys)
{
    auto* filter = dynamic_cast<LeftClickFilter*>(
        view->findChild<QObject*>(QString::fromLatin1(FilterName), Qt::FindDirectChildrenOnly));
    if (!filter) {
        filter = new LeftClickFilter(view);
    }
    filter->action = std::move(action);
    filter->area = std::move(area);
    filter->keys = keys;
    filter->updateFocusPolicy();
}

bool takesLeftClicks(const QWidget* view)
{
    const auto* filter = dynamic_cast<const LeftClickFilter*>(
        view->findChild<QObject*>(QString::fromLatin1(FilterName), Qt::FindDirectChildrenOnly));
    return filter && filter->takesClicks() && view->isVisible() && view->isEnabled();
}

bool keyboardReaches(const QWidget* view)
{
    const auto* filter = dynamic_cast<const LeftClickFilter*>(
        view->findChild<QObject*>(QString::fromLatin1(FilterName), Qt::FindDirectChildrenOnly));
    return filter && filter->reached() && view->isVisible() && view->isEnabled();
}

} // namespace Ui
