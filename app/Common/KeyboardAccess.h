// How the keyboard works the app's windows, in one place: an application-wide event filter that
// install() puts up once (the app at start; the shared widgets whenever they are made, so a view
// shown alone behaves as in the app).
// - Focus shows: the widget that holds the keyboard focus, once the user works by key, carries a
//   ring in the accent colour around it (a view of its own laid over the widget's parent, which
//   takes no pointer); a mouse press puts the ring away until the next key. The unfocused look of
//   every view stays as it is.
// - Return and Enter press a focused button as Space does.
// - Escape runs the close action of the nearest view around the focus that has one (closeOnEscape).
// - A cover (markCover: progress panel, side panels, launch advert, tips) takes the keyboard as it
//   takes the pointer: while it shows, the views under it get no key and no shortcut, Tab and the
//   arrows never reach them, the focus goes into the cover and comes back where it was when the
//   cover goes.
#pragma once

#include <QWidget>
#include <functional>

namespace Keyboard {

// Puts the application-wide filter up (once; later calls do nothing).
void install();

// True while the keyboard focus is to be shown: the user's last gesture was a key.
bool focusShown();

// Escape anywhere in `view` (the focus in it or in a view it holds) runs `close` while the view shows.
// A second call replaces the first.
void closeOnEscape(QWidget* view, std::function<void()> close);

// `cover` takes the keyboard, as described above, whenever it shows. `content`, when given, is a view
// stacked above the cover that belongs to it (the panel a backdrop holds up): the focus goes into
// it first.
void markCover(QWidget* cover, QWidget* content = nullptr);
// True when a cover that shows lies over `widget` (and not around it): it gets no keys then.
bool isCovered(const QWidget* widget);
// True when `view` is a cover, or the content of one (tests).
bool isCover(const QWidget* view);
// The cover that shows over a part of `window` (the last one raised), or null.
QWidget* shownCover(const QWidget* window);

// Tells `changed` whenever the shown focus (focusShown() and the focus on `view` or a view in it)
// comes or goes: views that show on hover what a press will do (or the controls a press reaches)
// show it on the shown focus as well. Ends with the view.
void onFocusShown(QWidget* view, std::function<void(bool shown)> changed);

// Moves the focus from `from` to the nearest of `candidates` in the direction of an arrow `key`
// (Qt::Key_Up, Down, Left, Right); false, and nothing moves, when none lies that way.
bool moveFocusByArrow(QWidget* from, const QList<QWidget*>& candidates, int key);

// The ring view while it shows, else null (tests).
QWidget* focusRing();

} // namespace Keyboard
