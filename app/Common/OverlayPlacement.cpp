// See OverlayPlacement.h.
#include "OverlayPlacement.h"

#include <QEvent>

// Ties an overlay's geometry to its host. A child object of the overlay filters the events of the
// overlay, the host and the views above the host up to its window, and answers them by running the
// place function again. The object carries a fixed name, by which keep, update and hostOf find it,
// so the overlay itself holds the link. A change of parent rebuilds the watch list before the
// geometry is worked out.
OverlayPlacement::OverlayPlacement(QWidget* overlay, Place place, QWidget* host)
    : QObject(overlay), m_overlay(overlay), m_place(std::move(place)), m_fixedHost(host)
{
    setObjectName(QStringLiteral("overlayPlacement"));
    overlay->installEventFilter(this);
    watchHost();
}

void OverlayPlacement::keep(QWidget* overlay, Place place, QWidget* host)
{
    if (!overlay) {
        return;
    }
    // The old placement goes before the new one is made, so that a single child carries the name;
    // on a first call this deletes null, which does nothing.
    delete overlay->findChild<OverlayPlacement*>(QStringLiteral("overlayPlacement"), Qt::FindDirectChildrenOnly);
    auto* placement = new OverlayPlacement(overlay, std::move(place), host);
    placement->apply();
}

void OverlayPlacement::update(QWidget* overlay)
{
    if (auto* placement = overlay ? overlay->findChild<OverlayPlacement*>(QStringLiteral("overlayPlacement"),
                                                                          Qt::FindDirectChildrenOnly)
                                  : nullptr) {
        placement->apply();
    }
}

QWidget* OverlayPlacement::hostOf(const QWidget* overlay)
{
    const auto* placement =
        overlay ? overlay->findChild<OverlayPlacement*>(QStringLiteral("overlayPlacement"), Qt::FindDirectChildrenOnly)
                : nullptr;
    return placement ? placement->currentHost() : nullptr;
}

QRect OverlayPlacement::hostRect(const QWidget& overlay, const QWidget& host)
{
    if (overlay.parentWidget() == &host) {
        return host.rect();
    }
    // Overlay and host have no direct parent link here, so screen coordinates serve as the common
    // ground between them.
    const QPoint topLeft = host.mapToGlobal(QPoint(0, 0));
    if (overlay.isWindow() || !overlay.parentWidget()) {
        return {topLeft, host.size()};
    }
    return {overlay.parentWidget()->mapFromGlobal(topLeft), host.size()};
}

QRect OverlayPlacement::fill(const QWidget& overlay, const QWidget& host)
{
    return hostRect(overlay, host);
}

QRect OverlayPlacement::centre(const QWidget& overlay, const QWidget& host)
{
    const QRect room = hostRect(overlay, host);
    // The minimum is applied last and wins over the room: a hint 300 wide in a host 200 wide gives
    // 200, but a minimum of 240 gives 240 and starts the overlay 20 left of the host.
    const QSize size =
        overlay.sizeHint().boundedTo(overlay.maximumSize()).boundedTo(room.size()).expandedTo(overlay.minimumSize());
    return {room.x() + (room.width() - size.width()) / 2, room.y() + (room.height() - size.height()) / 2, size.width(),
            size.height()};
}

QWidget* OverlayPlacement::currentHost() const
{
    return m_fixedHost ? m_fixedHost.data() : m_overlay->parentWidget();
}

void OverlayPlacement::watchHost()
{
    // The old filters come off first, so that views no longer above the overlay stop moving it;
    // the guarded pointers skip views already deleted.
    for (const QPointer<QWidget>& watched : std::as_const(m_watched)) {
        if (watched) {
            watched->removeEventFilter(this);
        }
    }
    m_watched.clear();
    for (QWidget* at = currentHost(); at; at = at->parentWidget()) {
        at->installEventFilter(this);
        m_watched.append(at);
        if (at->isWindow()) {
            break;
        }
    }
}

bool OverlayPlacement::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (watched == m_overlay) {
        if (type == QEvent::ParentChange) {
            watchHost();
            apply();
        } else if (type == QEvent::Show) {
            apply();
        }
    } else if (type == QEvent::ParentChange) {
        watchHost(); // the host, or a view above it, moved to another parent
        apply();
    } else if (type == QEvent::Resize || type == QEvent::Move || type == QEvent::Show) {
        apply();
    }
    return QObject::eventFilter(watched, event);
}

void OverlayPlacement::apply()
{
    QWidget* host = currentHost();
    // The flag stops a nested placement when the work below leads back here. A hidden overlay can
    // wait, because its Show event places it.
    if (m_placing || !host || m_overlay->isHidden()) {
        return;
    }
    m_placing = true;
    const QRect place = m_place(*m_overlay, *host);
    if (m_overlay->geometry() != place) {
        m_overlay->setGeometry(place);
    }
    m_placing = false;
}
