// See KeyboardAccess.h.
#include "KeyboardAccess.h"

#include "HoverStyleButton.h"
#include "UiHelpers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QSet>
#include <QShortcut>

namespace {

const char* const EscapeName = "closeOnEscape";
const char* const RingName = "focusRing";
// The ring stands this far outside the focused view, drawn with this pen.
constexpr int RingGap = 3;
constexpr qreal RingPen = 2.0;

QColor ringColor()
{
    return Ui::rgb(49, 217, 172); // the accent, in its bright form: it reads on the dark grounds and on the buttons
}

// The ring around the focused view: laid over the view's parent, above the view, taking no pointer.
class FocusRing : public QWidget {
public:
    FocusRing()
    {
        setObjectName(QString::fromLatin1(RingName));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

    void follow(QWidget* target)
    {
        QWidget* parent = target->isWindow() ? target : target->parentWidget();
        if (parentWidget() != parent) {
            setParent(parent);
        }
        const QRect box = target->isWindow() ? target->rect() : target->geometry();
        // Outside the view where its parent leaves room, at the parent's edge where it does not.
        setGeometry(box.adjusted(-RingGap, -RingGap, RingGap, RingGap) & parent->rect());
        const auto* button = qobject_cast<const HoverStyleButton*>(target);
        m_radius = (button ? button->cornerRadius() : 4) + RingGap;
        show();
        raise();
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(ringColor(), RingPen));
        const qreal inset = RingPen / 2;
        painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), m_radius, m_radius);
    }

private:
    qreal m_radius = 4;
};

class EscapeAction : public QObject {
public:
    explicit EscapeAction(QWidget* view) : QObject(view) { setObjectName(QString::fromLatin1(EscapeName)); }
    std::function<void()> close;
};

struct Cover {
    QPointer<QWidget> view;
    QPointer<QWidget> content;

    bool shown() const { return view && view->isVisible(); }
    // The widget is the cover's, or its content's, or in them.
    bool holds(const QWidget* widget) const
    {
        return view && (view == widget || view->isAncestorOf(widget) ||
                        (content && (content == widget || content->isAncestorOf(widget))));
    }
};

struct FocusWatch {
    QPointer<QWidget> view;
    std::function<void(bool)> changed;
    bool shown = false;
};

bool focusReachable(const QWidget* widget)
{
    return widget->isVisible() && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus) &&
           !widget->focusProxy() && widget->objectName() != QLatin1String(RingName);
}

QPoint centreInWindow(const QWidget* widget)
{
    return widget->mapTo(widget->window(), widget->rect().center());
}

// True when `upper` is stacked above `lower` (neither holds the other, same window).
bool stackedAbove(const QWidget* upper, const QWidget* lower)
{
    QSet<const QWidget*> lowerChain;
    for (const QWidget* at = lower; at; at = at->parentWidget()) {
        lowerChain.insert(at);
    }
    const QWidget* up = upper;
    while (up->parentWidget() && !lowerChain.contains(up->parentWidget())) {
        up = up->parentWidget();
    }
    const QWidget* common = up->parentWidget();
    if (!common) {
        return false;
    }
    const QWidget* low = lower;
    while (low->parentWidget() != common) {
        low = low->parentWidget();
    }
    const QObjectList& order = common->children();
    return order.indexOf(const_cast<QWidget*>(up)) > order.indexOf(const_cast<QWidget*>(low));
}

class Access : public QObject {
public:
    static Access& shared()
    {
        static Access* access = [] {
            auto* made = new Access;
            qApp->installEventFilter(made);
            QObject::connect(qApp, &QApplication::focusChanged, made,
                             [made](QWidget*, QWidget* now) { made->focusMoved(now); });
            return made;
        }();
        return *access;
    }

    bool keyMode = false;
    QList<Cover> covers;
    QList<FocusWatch> watches;

    bool covered(const QWidget* widget) const
    {
        if (!widget) {
            return false;
        }
        const QWidget* window = widget->window();
        for (const Cover& cover : covers) {
            if (!cover.shown() || cover.view->window() != window || cover.holds(widget)) {
                continue;
            }
            // The view, or a view that holds it (a list whose rows scroll beyond the cover's
            // edge), lies under the cover where its middle is.
            const QRect area(cover.view->mapTo(window, QPoint(0, 0)), cover.view->size());
            for (const QWidget* at = widget; at && at != window && !at->isAncestorOf(cover.view);
                 at = at->parentWidget()) {
                if (area.contains(centreInWindow(at)) && stackedAbove(cover.view, at)) {
                    return true;
                }
            }
        }
        return false;
    }

    const Cover* find(const QWidget* view) const
    {
        for (const Cover& cover : covers) {
            if (cover.view == view) {
                return &cover;
            }
        }
        return nullptr;
    }

    QWidget* coverShownIn(const QWidget* window) const
    {
        QWidget* found = nullptr;
        for (const Cover& cover : covers) {
            if (cover.shown() && cover.view->window() == window && !covered(cover.view)) {
                found = cover.view;
            }
        }
        return found;
    }

    // The innermost cover that shows and holds `widget`.
    const Cover* coverAround(const QWidget* widget) const
    {
        const Cover* found = nullptr;
        for (const Cover& cover : covers) {
            if (cover.shown() && cover.holds(widget) && (!found || found->view->isAncestorOf(cover.view))) {
                found = &cover;
            }
        }
        return found;
    }

    void refresh()
    {
        QWidget* focus = QApplication::focusWidget();
        const bool ringShown = keyMode && focus && focus->isVisible() && !focus->isWindow();
        if (ringShown) {
            if (!m_ring) {
                m_ring = new FocusRing;
            }
            m_ring->follow(focus);
        } else if (m_ring) {
            m_ring->hide();
        }
        for (qsizetype i = 0; i < watches.size(); ++i) {
            FocusWatch& watch = watches[i];
            if (!watch.view) {
                watches.removeAt(i--);
                continue;
            }
            const bool shown = keyMode && focus && (focus == watch.view || watch.view->isAncestorOf(focus));
            if (shown != watch.shown) {
                watch.shown = shown;
                const std::function<void(bool)> changed = watch.changed; // it may end the view
                changed(shown);
            }
        }
    }

    QWidget* ring() const { return m_ring && m_ring->isVisible() ? m_ring.data() : nullptr; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            setKeyMode(false);
            return false;
        case QEvent::FocusIn: {
            // Only a key turns the ring on (a window that opens gives its first view the focus "by
            // Tab" on its own); a view the pointer gave the focus puts it away.
            if (static_cast<QFocusEvent*>(event)->reason() == Qt::MouseFocusReason) {
                keyMode = false;
            }
            return false;
        }
        case QEvent::Show:
        case QEvent::Hide:
            if (auto* widget = qobject_cast<QWidget*>(watched)) {
                if (event->type() == QEvent::Show && widget->isWindow() && widget->windowType() == Qt::Popup) {
                    // Once it is up (the pop-up takes the keys from then on).
                    QMetaObject::invokeMethod(
                        this, [shown = QPointer<QWidget>(widget)]() { focusIntoPopup(shown); }, Qt::QueuedConnection);
                }
                if (find(widget)) {
                    if (event->type() == QEvent::Show) {
                        // Once its owner has raised it and shown what it holds (the same turn).
                        QMetaObject::invokeMethod(
                            this,
                            [this, shown = QPointer<QWidget>(widget)]() {
                                const Cover* cover = shown ? find(shown) : nullptr;
                                if (cover && cover->shown()) {
                                    coverShown(*cover);
                                }
                            },
                            Qt::QueuedConnection);
                    } else {
                        coverHidden(widget);
                    }
                }
                followIfMoved(widget);
            }
            return false;
        case QEvent::Move:
        case QEvent::Resize:
            if (auto* widget = qobject_cast<QWidget*>(watched)) {
                followIfMoved(widget);
            }
            return false;
        case QEvent::KeyPress:
            return keyPressed(watched, static_cast<QKeyEvent*>(event));
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
            return dropUnderCover(watched, event);
        case QEvent::Shortcut:
            if (auto* shortcut = qobject_cast<QShortcut*>(watched)) {
                if (covered(qobject_cast<QWidget*>(shortcut->parent()))) {
                    return true;
                }
            }
            return false;
        default:
            return false;
        }
    }

private:
    QPointer<FocusRing> m_ring;
    QHash<QWidget*, QPointer<QWidget>> m_focusBefore;

    void setKeyMode(bool on)
    {
        if (keyMode != on) {
            keyMode = on;
            refresh();
        }
    }

    void focusMoved(QWidget* now)
    {
        refresh();
        if (!keyMode || !now) {
            return;
        }
        // A view reached by key inside a scrolled list comes into sight, as the pointer would find it.
        for (QWidget* at = now->parentWidget(); at && !at->isWindow(); at = at->parentWidget()) {
            if (auto* area = qobject_cast<QScrollArea*>(at);
                area && area->widget() && area->widget()->isAncestorOf(now)) {
                area->ensureWidgetVisible(now, 0, 0);
                break;
            }
        }
    }

    void followIfMoved(QWidget* widget)
    {
        if (!m_ring || !m_ring->isVisible() || widget == m_ring) {
            return;
        }
        QWidget* focus = QApplication::focusWidget();
        if (focus && (widget == focus || widget->isAncestorOf(focus))) {
            refresh();
        }
    }

    bool dropUnderCover(QObject* watched, QEvent* event)
    {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && covered(widget)) {
            event->accept();
            return true;
        }
        return false;
    }

    bool keyPressed(QObject* watched, QKeyEvent* event)
    {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget) {
            return false;
        }
        if (covered(widget)) {
            event->accept();
            return true;
        }
        setKeyMode(true);
        const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
        const int key = event->key();
        if ((key == Qt::Key_Tab || key == Qt::Key_Backtab) && (mods & ~Qt::ShiftModifier) == 0) {
            return tabWithinCovers(widget, event, key == Qt::Key_Tab && !(mods & Qt::ShiftModifier));
        }
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && mods == 0) {
            auto* button = qobject_cast<QAbstractButton*>(widget);
            if (button && button->hasFocus() && button->isEnabled()) {
                event->accept();
                if (!event->isAutoRepeat()) {
                    button->click(); // as Space presses it
                }
                return true;
            }
            return false;
        }
        if (key == Qt::Key_Escape && mods == 0) {
            for (QWidget* at = widget; at; at = at->isWindow() ? nullptr : at->parentWidget()) {
                auto* action =
                    at->findChild<EscapeAction*>(QString::fromLatin1(EscapeName), Qt::FindDirectChildrenOnly);
                if (action && action->close && at->isVisible()) {
                    event->accept();
                    const std::function<void()> close = action->close; // it may end the view
                    close();
                    return true;
                }
                if (find(at) && at->isVisible()) {
                    return false; // a cover without a close of its own: what lies under it is not reached
                }
            }
        }
        return false;
    }

    // Tab and Shift+Tab while a cover shows in the window: they go round the views that are not under
    // it (the cover's own and those beside it), never onto one under it. Without a cover Qt's own
    // way holds.
    bool tabWithinCovers(QWidget* widget, QKeyEvent* event, bool forward)
    {
        // A pop-up's own views, too: Qt's way starts from the focus of the window under it.
        if (!coverAround(widget) && !coverShownIn(widget->window()) && widget->window()->windowType() != Qt::Popup) {
            return false;
        }
        event->accept();
        QWidget* at = widget;
        for (int steps = 0; steps < 100000; ++steps) {
            at = forward ? at->nextInFocusChain() : at->previousInFocusChain();
            if (!at || at == widget) {
                break;
            }
            if (at->window() == widget->window() && focusReachable(at) && !covered(at)) {
                at->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
                break;
            }
        }
        return true;
    }

    void coverShown(const Cover& cover)
    {
        QWidget* window = cover.view->window();
        QWidget* focus = window->focusWidget();
        if (focus && focus != window && !covered(focus) && !cover.holds(focus)) {
            return; // the focus is beside the cover: it stays
        }
        if (!cover.holds(focus)) {
            m_focusBefore.insert(cover.view, focus);
        }
        focusInto(cover);
    }

    // The focus on the first view of the cover's content, or of the cover, that takes it; on the cover
    // itself when none does.
    void focusInto(const Cover& cover)
    {
        for (QWidget* root : {cover.content.data(), cover.view.data()}) {
            if (!root || !root->isVisible()) {
                continue;
            }
            for (QWidget* at = root->nextInFocusChain(); at && at != root; at = at->nextInFocusChain()) {
                if (root->isAncestorOf(at) && at->isVisibleTo(root) && at->isEnabled() &&
                    (at->focusPolicy() & Qt::TabFocus) && !at->focusProxy()) {
                    at->setFocus(Qt::OtherFocusReason);
                    return;
                }
            }
            if (root->focusPolicy() & Qt::TabFocus) {
                root->setFocus(Qt::OtherFocusReason);
                return;
            }
        }
        cover.view->setFocus(Qt::OtherFocusReason);
    }

    // A pop-up has the keyboard while it shows (Qt gives it every key of the app's windows): the
    // focus goes to its first view that Tab stops on, unless it has gone into it already. One that
    // hands its keys to another view (a completer's list) keeps its way.
    static void focusIntoPopup(QWidget* popup)
    {
        if (!popup || !popup->isVisible() || popup->focusProxy() || QApplication::activePopupWidget() != popup) {
            return;
        }
        QWidget* focus = QApplication::focusWidget();
        if (focus && (focus == popup || popup->isAncestorOf(focus))) {
            return;
        }
        for (QWidget* at = popup->nextInFocusChain(); at && at != popup; at = at->nextInFocusChain()) {
            if (popup->isAncestorOf(at) && focusReachable(at)) {
                at->setFocus(Qt::PopupFocusReason);
                return;
            }
        }
    }

    void coverHidden(QWidget* cover)
    {
        const QPointer<QWidget> before = m_focusBefore.take(cover);
        if (before && before->isVisible() && before->isEnabled() && !covered(before)) {
            before->setFocus(Qt::OtherFocusReason);
        }
    }
};

} // namespace

namespace Keyboard {

void install()
{
    if (qApp) {
        Access::shared();
    }
}

bool focusShown()
{
    return Access::shared().keyMode;
}

void closeOnEscape(QWidget* view, std::function<void()> close)
{
    install();
    auto* action = view->findChild<EscapeAction*>(QString::fromLatin1(EscapeName), Qt::FindDirectChildrenOnly);
    if (!action) {
        action = new EscapeAction(view);
    }
    action->close = std::move(close);
}

void markCover(QWidget* cover, QWidget* content)
{
    Access& access = Access::shared();
    access.covers.removeIf([cover](const Cover& known) { return !known.view || known.view == cover; });
    access.covers.append(Cover{cover, content});
}

bool isCovered(const QWidget* widget)
{
    return Access::shared().covered(widget);
}

bool isCover(const QWidget* view)
{
    for (const Cover& cover : Access::shared().covers) {
        if (cover.view == view || (cover.content && cover.content == view)) {
            return true;
        }
    }
    return false;
}

QWidget* shownCover(const QWidget* window)
{
    return Access::shared().coverShownIn(window);
}

void onFocusShown(QWidget* view, std::function<void(bool)> changed)
{
    Access& access = Access::shared();
    access.watches.append(FocusWatch{view, std::move(changed), false});
    access.refresh();
}

bool moveFocusByArrow(QWidget* from, const QList<QWidget*>& candidates, int key)
{
    const QPoint origin = centreInWindow(from);
    QWidget* best = nullptr;
    qint64 bestScore = 0;
    for (QWidget* candidate : candidates) {
        if (candidate == from || candidate->window() != from->window() || !focusReachable(candidate) ||
            isCovered(candidate)) {
            continue;
        }
        const QPoint to = centreInWindow(candidate);
        const int dx = to.x() - origin.x();
        const int dy = to.y() - origin.y();
        int ahead = 0;
        int aside = 0;
        switch (key) {
        case Qt::Key_Down:
            ahead = dy, aside = dx;
            break;
        case Qt::Key_Up:
            ahead = -dy, aside = dx;
            break;
        case Qt::Key_Right:
            ahead = dx, aside = dy;
            break;
        case Qt::Key_Left:
            ahead = -dx, aside = dy;
            break;
        default:
            return false;
        }
        if (ahead <= 0) {
            continue;
        }
        const qint64 score = qint64(ahead) + 2 * qint64(std::abs(aside));
        if (!best || score < bestScore) {
            best = candidate;
            bestScore = score;
        }
    }
    if (!best) {
        return false;
    }
    best->setFocus(Qt::TabFocusReason);
    return true;
}

QWidget* focusRing()
{
    return Access::shared().ring();
}

} // namespace Keyboard
