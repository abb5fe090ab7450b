// A click as a user makes one: the left button pressed over a view and released over it again. Other
// buttons (a right click opens no link), a press that the pointer carries off the view before the
// release, and a release with no press on the view (the press that opened a pop-up under the
// pointer) make no click. Every clickable view of the app follows this rule, through
// `Ui::onLeftClick` or, where the view handles its own mouse events, a LeftClick of its own.
#pragma once

#include <QMouseEvent>
#include <QPoint>
#include <QWidget>
#include <functional>

class QAbstractItemView;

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
    // A left press on the view waits for its release.
    bool isPressed() const { return m_pressed; }

private:
    bool m_pressed = false;
};

namespace Ui {

// Where on a view (in its own coordinates) its clicks count; everywhere when empty.
using ClickArea = std::function<bool(const QPoint& position)>;

// Whether the keyboard reaches a clickable view: `reach`, Tab stops on it (while its area takes
// clicks at its middle), Return, Enter and Space act as a click on it and the arrows go on to the
// nearest clickable view beside it (the next row, tile or entry); `skip` for a view whose click the
// keyboard makes in another way (a backdrop that Escape closes, a face whose buttons take the focus).
enum class Keys { reach, skip };

// Makes the view clickable by the rule above: `action` runs at the release of each click on it that
// begins and ends where `area` allows, while the view is enabled (a double click is two clicks). The
// left button's presses there, and their releases, stay with the view: neither its own handlers nor
// its parent see them. Other buttons, and presses outside the area, go on as they would without it.
// A view has one such action; a second call replaces the first. `action` may delete the view.
void onLeftClick(QWidget* view, std::function<void()> action, ClickArea area = {}, Keys keys = Keys::reach);

// True when the view has a click (onLeftClick) that the keyboard reaches now (tests).
bool keyboardReaches(const QWidget* view);
// True when the view has a click (onLeftClick) that a left click at its middle makes now (tests).
bool takesLeftClicks(const QWidget* view);

// Lets the pointer choose a row of a list, table or tree by the same rule: the row under a left
// press becomes the current (and selected) one when the button is released over that same row.
// Other buttons, a press carried off its row, a release with no press and a drag change nothing;
// the view's own press handling (which would choose the row at the press of any button) never
// sees them. The keyboard keeps its own way through the rows.
void chooseRowsByLeftClick(QAbstractItemView* view);

} // namespace Ui
