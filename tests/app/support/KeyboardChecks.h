// Checks of what the keyboard does in the open windows, whatever views they hold (header only:
// widgets). The controls that act on a click are found in the windows as they are: every shown,
// enabled button, view with a left click (LeftClick.h), text field and
// list with rows to choose, but for those under a cover and those on a web page. In each window:
// - Tab and Shift+Tab, pressed from the focus on, reach every one of them (or a view in it) and
//   never a view under a cover;
// - focus shows: the window's picture around each view the focus reaches differs with the focus
//   and without it;
// - under a cover the focus is out from under it, and no key sent to a covered control acts (no
//   window, view or menu appears or goes, no row is chosen, nothing opens).
// The checks put the focus back where it was.
#pragma once

#include "Common/KeyboardAccess.h"
#include "Common/LeftClick.h"
#include "LabelFit.h"
#include "PointerChecks.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QLineEdit>
#include <QTest>

namespace keyboard {

inline bool isRing(const QWidget* widget)
{
    return widget->objectName() == QLatin1String("focusRing");
}

// The shown, enabled controls of the window that act on a left click, but those under a cover,
// the covers themselves (Escape closes them) and those on a web page.
inline QList<QWidget*> actingControls(QWidget* window)
{
    QList<QWidget*> found;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (!widget->isVisible() || !widget->isEnabled() || widget->window() != window || isRing(widget) ||
            widget->testAttribute(Qt::WA_TransparentForMouseEvents) || pointer::onPage(widget) ||
            Keyboard::isCover(widget) || Keyboard::isCovered(widget) || widget->rect().isEmpty()) {
            continue;
        }
        bool acts = false;
        if (qobject_cast<QAbstractButton*>(widget)) {
            acts = true;
        } else if (auto* field = qobject_cast<QLineEdit*>(widget)) {
            acts = !field->isReadOnly();
        } else if (auto* list = qobject_cast<QAbstractItemView*>(widget)) {
            acts = list->selectionMode() != QAbstractItemView::NoSelection && list->model() &&
                   list->model()->rowCount(list->rootIndex()) > 0;
        } else {
            // A view whose click the keyboard makes in another way (Ui::Keys::skip: a backdrop that
            // Escape closes, a face whose own views take the focus) is left to that way.
            acts = Ui::takesLeftClicks(widget) && Ui::keyboardReaches(widget);
        }
        if (acts) {
            found.append(widget);
        }
    }
    return found;
}

// The window's focus, or the window when none of its views has it.
inline QWidget* focusIn(QWidget* window)
{
    QWidget* focus = window->focusWidget();
    return focus ? focus : window;
}

// The part of the window around a view that its focus mark may take.
inline QRect aroundInWindow(const QWidget* widget)
{
    QWidget* window = widget->window();
    return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size()).adjusted(-6, -6, 6, 6) & window->rect();
}

struct WalkResult {
    // The views the focus stood on, in order.
    QList<QPointer<QWidget>> focused;
    QStringList faults;
};

// Presses Tab (or Shift+Tab) in the window, from its focus on, until the focus comes back to where it
// started or `steps` presses went by; checks at each press that the focus is not under a cover and,
// where `pictures`, that it shows.
inline WalkResult tabAround(QWidget* window, bool forward, int steps, bool pictures)
{
    WalkResult result;
    QWidget* last = focusIn(window);
    QWidget* first = nullptr;
    if (last != window) {
        result.focused.append(last); // where it stands already counts as reached
    }
    int still = 0;
    for (int i = 0; i < steps && window->isVisible(); ++i) {
        QWidget* from = focusIn(window);
        // The window before the press: the view the focus goes to as it looks without the focus.
        const QImage unfocused = pictures ? window->grab().toImage() : QImage();
        if (pointer::onPage(from)) {
            // A web page takes Tab for its own links and passes it on when they end; the walk steps
            // over it to the next view of the window.
            QWidget* page = from;
            while (page && !page->inherits("QWebEngineView")) {
                page = page->parentWidget();
            }
            QWidget* next = page;
            do {
                next = forward ? next->nextInFocusChain() : next->previousInFocusChain();
            } while (next && next != page &&
                     (page->isAncestorOf(next) || !next->isVisible() || !next->isEnabled() ||
                      !(next->focusPolicy() & Qt::TabFocus) || next->window() != window));
            if (next && next != page) {
                next->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            }
        } else {
            QTest::keyClick(from, forward ? Qt::Key_Tab : Qt::Key_Backtab);
        }
        QCoreApplication::sendPostedEvents();
        QWidget* now = focusIn(window);
        if (now == last) {
            if (++still > 20) {
                break; // the focus stays where it is (a trap, or nothing else to reach)
            }
            continue;
        }
        still = 0;
        if (now == first) {
            break; // round once
        }
        if (!first) {
            first = now;
        }
        result.focused.append(now);
        if (Keyboard::isCovered(now)) {
            result.faults.append(
                QStringLiteral("%1 reaches %2 under a cover")
                    .arg(forward ? QStringLiteral("Tab") : QStringLiteral("Shift+Tab"), labelfit::describe(now)));
        }
        if (pictures && now != window) {
            const QRect region = aroundInWindow(now);
            const QImage with = window->grab(region).toImage();
            const qreal ratio = unfocused.devicePixelRatio();
            const QImage without = unfocused.copy(
                QRect((QPointF(region.topLeft()) * ratio).toPoint(), (QSizeF(region.size()) * ratio).toSize()));
            if (with.convertToFormat(QImage::Format_ARGB32) == without.convertToFormat(QImage::Format_ARGB32)) {
                result.faults.append(QStringLiteral("the focus on %1 does not show").arg(labelfit::describe(now)));
            }
        }
        last = now;
    }
    return result;
}

// Whether the focus on `focused` reaches the control: on it or on a view in it.
inline bool reaches(const QWidget* focused, const QWidget* control)
{
    return focused == control || control->isAncestorOf(focused) || control->focusProxy() == focused;
}

// The keyboard faults of the window's current state (see the top of the file).
inline QStringList windowFaults(QWidget* window, bool pictures, int* reachedCount = nullptr)
{
    QStringList faults;
    pointer::makeActive(window);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(); // a cover that showed takes the focus on the next turn
    if (window->windowType() == Qt::Popup && !(window->focusWidget() && window->isAncestorOf(window->focusWidget()))) {
        return faults; // a pop-up takes the keyboard only where the window system grabs it for it
    }
    const QPointer<QWidget> before = window->focusWidget();
    if (before && Keyboard::isCovered(before)) {
        faults.append(QStringLiteral("the focus stays on %1 under a cover").arg(labelfit::describe(before)));
    }
    QList<QPointer<QWidget>> controls;
    for (QWidget* control : actingControls(window)) {
        controls.append(control);
    }
    const int steps = 2 * static_cast<int>(window->findChildren<QWidget*>().size()) + 40;
    for (bool forward : {true, false}) {
        const WalkResult walk = tabAround(window, forward, steps, pictures && forward);
        faults += walk.faults;
        for (const QPointer<QWidget>& control : controls) {
            if (!control || !control->isVisible() || !control->isEnabled()) {
                continue; // gone meanwhile (a list that was answered again, a face that changed)
            }
            const bool found = std::any_of(walk.focused.cbegin(), walk.focused.cend(),
                                           [control](const QWidget* at) { return at && reaches(at, control); });
            if (!found) {
                QStringList stops;
                for (const QPointer<QWidget>& at : walk.focused) {
                    stops.append(at ? labelfit::describe(at).section(QStringLiteral(" > "), -1)
                                    : QStringLiteral("(gone)"));
                }
                faults.append(QStringLiteral("%1 never reaches %2 (it stops on: %3)")
                                  .arg(forward ? QStringLiteral("Tab") : QStringLiteral("Shift+Tab"),
                                       labelfit::describe(control), stops.join(QStringLiteral(", "))));
            }
        }
    }
    if (reachedCount) {
        *reachedCount += static_cast<int>(controls.size());
    }
    if (before) {
        before->setFocus(Qt::OtherFocusReason);
    } else if (QWidget* focus = window->focusWidget()) {
        focus->clearFocus();
    }
    QCoreApplication::sendPostedEvents();
    return faults;
}

// Keys sent to every control under a cover of the window, each as if it had the focus: none acts.
inline QStringList coveredKeyFaults(QWidget* window, const std::function<int()>& opened, int* sent = nullptr)
{
    QStringList faults;
    if (!Keyboard::shownCover(window)) {
        return faults;
    }
    QList<QPointer<QWidget>> covered;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (widget->isVisible() && widget->isEnabled() && widget->window() == window && Keyboard::isCovered(widget) &&
            (widget->focusPolicy() & Qt::TabFocus)) {
            covered.append(widget);
        }
    }
    const pointer::ClickState before = pointer::clickState(opened);
    for (const QPointer<QWidget>& widget : covered) {
        for (Qt::Key key :
             {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter, Qt::Key_Down, Qt::Key_Right, Qt::Key_Escape}) {
            if (!widget || !widget->isVisible()) {
                break;
            }
            QTest::keyClick(widget, key);
            if (sent) {
                ++*sent;
            }
            const pointer::ClickState after = pointer::clickState(opened);
            if (!(after == before)) {
                faults.append(QStringLiteral("key %1 on %2 under a cover: %3")
                                  .arg(QKeySequence(key).toString(), labelfit::describe(widget),
                                       pointer::whatChanged(before, after)));
                return faults; // the state moved on: the rest would only repeat it
            }
        }
    }
    return faults;
}

} // namespace keyboard
