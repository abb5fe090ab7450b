// How every view laid over another view (its host) keeps its place over the host for as long as it
// shows: side panels, the game panel, the progress HUD, the toast, load-failure views, the launch
// advert, tips and pop-ups. The place is worked out again from the host as it is now whenever the
// host, or any view between it and its window, changes size or position, when the host's window
// moves, and whenever the overlay is shown; an overlay never keeps a size its host had once.
#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <functional>

class OverlayPlacement : public QObject {
    Q_OBJECT
public:
    // Where the overlay goes, in its parent's coordinates (on the screen, for a window of its own),
    // given the overlay and its host as they are now. It may read the overlay (its size hint, its
    // position in a slide) but must not change it.
    using Place = std::function<QRect(const QWidget& overlay, const QWidget& host)>;

    // Keeps `overlay` where `place` puts it over `host`, from now on. Without a host the overlay's
    // parent is its host, also after the overlay moves to another parent. A second call replaces
    // the first. The placement ends with the overlay; a host that goes ends it too.
    static void keep(QWidget* overlay, Place place, QWidget* host = nullptr);
    // Puts the overlay at its place now: after a change the host cannot see (the overlay's own
    // size hint, a new anchor). Nothing for an overlay without a placement.
    static void update(QWidget* overlay);
    // The overlay's host, or null when it has no placement (tests and owners).
    static QWidget* hostOf(const QWidget* overlay);

    // The common places: the host's whole rectangle; and the overlay at its own size hint (no
    // larger than the host, no smaller than its minimum) in the host's middle.
    static QRect fill(const QWidget& overlay, const QWidget& host);
    static QRect centre(const QWidget& overlay, const QWidget& host);
    // The host's rectangle in the coordinates `place` answers in for this overlay.
    static QRect hostRect(const QWidget& overlay, const QWidget& host);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    OverlayPlacement(QWidget* overlay, Place place, QWidget* host);
    QWidget* currentHost() const;
    // Watches the host, every view up to its window, and the window.
    void watchHost();
    void apply();

    QWidget* m_overlay;
    Place m_place;
    // The host given; null when the host is the overlay's parent.
    QPointer<QWidget> m_fixedHost;
    QList<QPointer<QWidget>> m_watched;
    bool m_placing = false;
};
