// Checks of what the keyboard does in the open windows, whatever views they hold (header only:
// widgets). The controls that act on a click are found in the windows as they are: every shown,
// enabled button, view with a left click (LeftClick.h), text field and
// list with rows to choose, but for those under a cover and those on a web page. A cover is found
// in the window itself: a view that takes the pointer where a control shows (the view a press at
// the control's middle reaches, by stacking order, is another one), whether or not the app knows it
// for one. In each window:
// - Tab and Shift+Tab, pressed from the focus on, reach every one of them (or a view in it) and
//   never a view under a cover;
// - focus shows: the window's picture around each view the focus reaches differs with the focus
//   and without it;
// - under a cover the focus is out from under it, and no key sent to a covered control acts (no
//   window, view or menu appears or goes, no row is chosen, nothing opens).
// A pop-up is opened by key from the control that opens it: the focus goes into it, Tab goes round
// its rows, keys pressed in the window under it reach only the pop-up, Escape closes it and the
// focus comes back to the control (popupFaults).
// The checks put the focus back where it was.
#pragma once

#include "Common/ElidedLabel.h"
#include "Common/KeyboardAccess.h"
#include "Common/LeftClick.h"
#include "LabelFit.h"
#include "PointerChecks.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace keyboard {

inline bool isRing(const QWidget* widget)
{
    return widget->objectName() == QLatin1String("focusRing");
}

// A shown, enabled view of the window that acts on a left click (but those on a web page).
inline bool acts(QWidget* widget, QWidget* window)
{
    if (!widget->isVisible() || !widget->isEnabled() || widget->window() != window || isRing(widget) ||
        widget->testAttribute(Qt::WA_TransparentForMouseEvents) || pointer::onPage(widget) ||
        widget->rect().isEmpty()) {
        return false;
    }
    if (qobject_cast<QAbstractButton*>(widget)) {
        return true;
    }
    if (auto* field = qobject_cast<QLineEdit*>(widget)) {
        return !field->isReadOnly();
    }
    if (auto* list = qobject_cast<QAbstractItemView*>(widget)) {
        return list->selectionMode() != QAbstractItemView::NoSelection && list->model() &&
               list->model()->rowCount(list->rootIndex()) > 0;
    }
    // A view whose click the keyboard makes in another way (Ui::Keys::skip: a backdrop that Escape
    // closes, a face whose own views take the focus) is left to that way.
    return Ui::takesLeftClicks(widget) && Ui::keyboardReaches(widget);
}

// The view that stands over `control` for the pointer: a press at the middle of what shows of the
// control reaches another view there (the topmost that takes the mouse, QWidget::childAt), neither
// the control nor one it holds. Given whole: the view beside the control's own that holds what the
// press reaches (a backdrop, a panel). Null when the press reaches the control, or none of it shows,
// or a view around both takes the press as a click (a face laid on a round button whose holder
// clicks it).
inline QWidget* standsOver(QWidget* control)
{
    QWidget* window = control->window();
    const QRect shown = labelfit::drawnRect(control, false);
    if (control == window || shown.isEmpty()) {
        return nullptr;
    }
    QWidget* hit = window->childAt(shown.center());
    if (!hit || hit == control || control->isAncestorOf(hit) || hit->isAncestorOf(control)) {
        return nullptr;
    }
    QWidget* cover = hit;
    while (cover->parentWidget() && !cover->parentWidget()->isAncestorOf(control)) {
        cover = cover->parentWidget();
    }
    for (QWidget* around = cover->parentWidget(); around;
         around = around->isWindow() ? nullptr : around->parentWidget()) {
        if (Ui::takesLeftClicks(around)) {
            return nullptr;
        }
    }
    return cover;
}

// The controls of the window under a cover, each with what covers it: those the app knows to be
// covered (Keyboard::isCovered) and those another view stands over (standsOver). A control is a view
// that acts on a click or that Tab stops on.
inline QHash<QWidget*, QPointer<QWidget>> coveredControls(QWidget* window)
{
    QHash<QWidget*, QPointer<QWidget>> covered;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (!widget->isVisible() || !widget->isEnabled() || widget->window() != window || isRing(widget) ||
            pointer::onPage(widget) || widget->rect().isEmpty() ||
            !(acts(widget, window) || (widget->focusPolicy() & Qt::TabFocus))) {
            continue;
        }
        if (QWidget* over = standsOver(widget)) {
            covered.insert(widget, over);
        } else if (Keyboard::isCovered(widget)) {
            covered.insert(widget, Keyboard::shownCover(window));
        }
    }
    return covered;
}

inline QString coverName(const QHash<QWidget*, QPointer<QWidget>>& covered, QWidget* widget)
{
    const QPointer<QWidget> cover = covered.value(widget);
    return cover ? labelfit::describe(cover) : QStringLiteral("a cover");
}

// The shown, enabled controls of the window that act on a left click, but those under a cover,
// the covers themselves (Escape closes them) and those on a web page.
inline QList<QWidget*> actingControls(QWidget* window, const QHash<QWidget*, QPointer<QWidget>>& covered)
{
    QList<QWidget*> found;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (acts(widget, window) && !Keyboard::isCover(widget) && !Keyboard::isCovered(widget) &&
            !covered.contains(widget)) {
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
        } else if (QWidget* over = standsOver(now)) {
            result.faults.append(QStringLiteral("%1 reaches %2 under %3, which takes the pointer there")
                                     .arg(forward ? QStringLiteral("Tab") : QStringLiteral("Shift+Tab"),
                                          labelfit::describe(now), labelfit::describe(over)));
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
    if (window->windowType() != Qt::Popup) {
        pointer::makeActive(window); // a pop-up is not made the active window: it shows over it
    }
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(); // a cover that showed takes the focus on the next turn
    const QPointer<QWidget> before = window->focusWidget();
    const QHash<QWidget*, QPointer<QWidget>> covered = coveredControls(window);
    if (before && (Keyboard::isCovered(before) || covered.contains(before))) {
        faults.append(QStringLiteral("the focus stays on %1 under %2")
                          .arg(labelfit::describe(before), coverName(covered, before)));
    }
    QList<QPointer<QWidget>> controls;
    for (QWidget* control : actingControls(window, covered)) {
        controls.append(control);
    }
    const int steps = 2 * static_cast<int>(window->findChildren<QWidget*>().size()) + 40;
    for (bool forward : {true, false}) {
        const WalkResult walk = tabAround(window, forward, steps, pictures && forward);
        QStringList told = walk.faults;
        told.removeDuplicates(); // a trap under a cover is met on every round
        if (told.size() > 5) {
            const qsizetype more = told.size() - 5;
            told = told.first(5);
            told.append(QStringLiteral("and %1 more such").arg(more));
        }
        faults += told;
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
    const QHash<QWidget*, QPointer<QWidget>> under = coveredControls(window);
    QList<QPointer<QWidget>> covered;
    for (auto at = under.cbegin(); at != under.cend(); ++at) {
        if (at.key()->focusPolicy() & Qt::TabFocus) {
            covered.append(at.key());
        }
    }
    if (covered.isEmpty()) {
        return faults;
    }
    const pointer::ClickState before = pointer::clickState(opened);
    for (const QPointer<QWidget>& widget : covered) {
        for (Qt::Key key :
             {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter, Qt::Key_Down, Qt::Key_Right, Qt::Key_Escape}) {
            if (!widget || !widget->isVisible() || !(Keyboard::isCovered(widget) || standsOver(widget))) {
                break; // gone, or no longer covered (a cover that went meanwhile)
            }
            QTest::keyClick(widget, key);
            if (sent) {
                ++*sent;
            }
            const pointer::ClickState after = pointer::clickState(opened);
            if (!(after == before)) {
                faults.append(QStringLiteral("key %1 on %2 under %3: %4")
                                  .arg(QKeySequence(key).toString(), labelfit::describe(widget),
                                       coverName(under, widget), pointer::whatChanged(before, after)));
                return faults; // the state moved on: the rest would only repeat it
            }
        }
    }
    return faults;
}

// The texts a view shows (its labels' and buttons', whole where a label cuts them).
inline QStringList textsIn(QWidget* view)
{
    QStringList texts;
    QList<QWidget*> views = view->findChildren<QWidget*>();
    views.prepend(view);
    for (QWidget* at : std::as_const(views)) {
        if (auto* elided = qobject_cast<ElidedLabel*>(at)) {
            texts.append(elided->fullText());
        } else if (auto* label = qobject_cast<QLabel*>(at)) {
            texts.append(label->text());
        } else if (auto* button = qobject_cast<QAbstractButton*>(at)) {
            texts.append(button->text());
        }
    }
    return texts;
}

// Where the keys pressed while it watches go: the views that get them first.
class KeyReceivers : public QObject {
public:
    KeyReceivers() { qApp->installEventFilter(this); }
    QList<QPointer<QWidget>> views;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            if (auto* widget = qobject_cast<QWidget*>(watched)) {
                views.append(widget);
            }
        }
        return false;
    }
};

// A key pressed as the window system delivers it: to the window, which gives it to the view that
// takes the keyboard there (in a pop-up while one shows).
inline void pressIn(QWidget* window, Qt::Key key)
{
    QTest::keyClick(window->windowHandle(), key);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// The pop-up `popup` gives, opened by Space on `opener` (a control of a window that the pop-up is
// not open over): the focus goes into it; keys pressed in the window under it reach the pop-up's
// views only; Tab and Shift+Tab go round it (windowFaults) and reach a view that shows each of
// `rows`; Escape closes it and the focus is back on the control that opened it (`opener` again: it
// may be made anew). The pop-up is closed at the end.
inline QStringList popupFaults(const std::function<QWidget*()>& opener, const std::function<QWidget*()>& popup,
                               const QStringList& rows, bool pictures, int* reachedCount = nullptr)
{
    QStringList faults;
    QWidget* from = opener();
    if (!from || !from->isVisible()) {
        return {QStringLiteral("the control that opens the pop-up does not show")};
    }
    QWidget* under = from->window();
    pointer::makeActive(under);
    from->setFocus(Qt::TabFocusReason);
    pressIn(under, Qt::Key_Space);
    const QPointer<QWidget> shown = popup();
    if (!shown || !shown->isVisible()) {
        return {QStringLiteral("Space on %1 opens no pop-up").arg(labelfit::describe(from))};
    }
    QWidget* focus = QApplication::focusWidget();
    if (!focus || !shown->isAncestorOf(focus)) {
        faults.append(
            QStringLiteral("%1 opens with the focus outside it (on %2)")
                .arg(labelfit::describe(shown), focus ? labelfit::describe(focus) : QStringLiteral("nothing")));
    }
    {
        KeyReceivers receivers;
        for (Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab, Qt::Key_Down, Qt::Key_Up, Qt::Key_Right, Qt::Key_Left,
                            Qt::Key_End, Qt::Key_A}) {
            pressIn(under, key);
            for (const QPointer<QWidget>& at : std::as_const(receivers.views)) {
                if (at && at != shown && !shown->isAncestorOf(at)) {
                    faults.append(
                        QStringLiteral("key %1 pressed while %2 shows reaches %3 under it")
                            .arg(QKeySequence(key).toString(), labelfit::describe(shown), labelfit::describe(at)));
                    break;
                }
            }
            receivers.views.clear();
            if (!shown || !shown->isVisible()) {
                return faults << QStringLiteral("key %1 closes the pop-up").arg(QKeySequence(key).toString());
            }
        }
    }
    faults += windowFaults(shown, pictures, reachedCount);
    const WalkResult walk =
        tabAround(shown, true, 2 * static_cast<int>(shown->findChildren<QWidget*>().size()) + 40, false);
    for (const QString& row : rows) {
        const bool found = std::any_of(walk.focused.cbegin(), walk.focused.cend(), [&row](const QWidget* at) {
            return at && textsIn(const_cast<QWidget*>(at)).contains(row);
        });
        if (!found) {
            faults.append(QStringLiteral("Tab never reaches \"%1\" in %2").arg(row, labelfit::describe(shown)));
        }
    }
    if (QWidget* in = QApplication::focusWidget(); !in || !shown->isAncestorOf(in)) {
        faults.append(QStringLiteral("Tab takes the focus out of %1").arg(labelfit::describe(shown)));
    }
    pressIn(under, Qt::Key_Escape);
    if (shown && shown->isVisible()) {
        faults.append(QStringLiteral("Escape does not close %1").arg(labelfit::describe(shown)));
        shown->hide();
        return faults;
    }
    QWidget* back = opener();
    if (!back || QApplication::focusWidget() != back) {
        faults.append(QStringLiteral("Escape closes the pop-up and leaves the focus on %1, not on the control that "
                                     "opened it")
                          .arg(QApplication::focusWidget() ? labelfit::describe(QApplication::focusWidget())
                                                           : QStringLiteral("nothing")));
    }
    return faults;
}

} // namespace keyboard
