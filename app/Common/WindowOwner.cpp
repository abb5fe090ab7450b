// See WindowOwner.h.
#include "WindowOwner.h"

#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QWindow>
#include <algorithm>

namespace {

// An application-wide event filter sees widgets being shown and passes them to adoptWindow, which
// ties top-level windows to the main window in g_owner and centres those not yet placed.
// ownWindowsBy has to run first, with the application object already made, or no filter is
// installed. g_owner empties itself when the main window is destroyed, and adoption then does
// nothing.
QPointer<QWidget> g_owner;

bool ownable(const QWidget* window)
{
    if (!window || !window->isWindow() || window == g_owner) {
        return false;
    }
    const Qt::WindowType type = window->windowType();
    return type == Qt::Window || type == Qt::Dialog || type == Qt::Tool || type == Qt::Sheet;
}

class Adopter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The show event comes before the native window is mapped: the window manager learns of
        // the owner as the window appears.
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            Ui::adoptWindow(static_cast<QWidget*>(watched));
        }
        // The filter only watches; returning true would keep the show event from the widget.
        return false;
    }
};

} // namespace

namespace Ui {

void ownWindowsBy(QWidget* mainWindow)
{
    static QPointer<Adopter> adopter;
    g_owner = mainWindow;
    if (!adopter && qApp) {
        adopter = new Adopter(qApp);
        qApp->installEventFilter(adopter);
    }
}

QWidget* owningWindow()
{
    return g_owner;
}

void adoptWindow(QWidget* window)
{
    if (!ownable(window) || !g_owner || g_owner->isHidden()) {
        return;
    }
    QWindow* handle = window->windowHandle();
    QWindow* ownerHandle = g_owner->window()->windowHandle();
    if (!handle || !ownerHandle || handle == ownerHandle) {
        return;
    }
    // A window shown again already has this parent, so it is not centred a second time.
    const bool first = handle->transientParent() != ownerHandle;
    if (first) {
        handle->setTransientParent(ownerHandle);
    }
    // Placed nowhere by itself: centred over the main window, kept on the main window's screen.
    if (first && !window->testAttribute(Qt::WA_Moved)) {
        const QRect over = g_owner->window()->frameGeometry();
        QRect placed(QPoint(0, 0), window->frameGeometry().size());
        placed.moveCenter(over.center());
        if (const QScreen* screen = g_owner->window()->screen()) {
            const QRect room = screen->availableGeometry();
            // The inner max keeps the bounds in order, as std::clamp needs: on a screen from 0 to
            // 1919 a window 2400 wide gives max(0, -481) = 0 and starts at the left edge.
            placed.moveLeft(
                std::clamp(placed.left(), room.left(), std::max(room.left(), room.right() - placed.width())));
            placed.moveTop(std::clamp(placed.top(), room.top(), std::max(room.top(), room.bottom() - placed.height())));
        }
        window->move(placed.topLeft());
    }
}

QList<QWidget*> ownedWindows()
{
    QList<QWidget*> owned;
    QWindow* ownerHandle = g_owner ? g_owner->window()->windowHandle() : nullptr;
    if (!ownerHandle) {
        return owned;
    }
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->windowHandle() && window->windowHandle()->transientParent() == ownerHandle) {
            owned.append(window);
        }
    }
    return owned;
}

} // namespace Ui
