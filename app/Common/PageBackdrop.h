// The background behind one of the service's web pages. On an X screen the page goes on the screen
// over the window's painted widgets, through a hole that they leave for it; a background painted
// under the page covers the page there (pictures of the widgets still show it). So the background
// is painted around the page while the page shows, and the page's own background is the
// background's colour, which the pane shows until the page draws.
#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>

class BaseWebViewController;

namespace Ui {

// Fills the surface's rounded rectangle with the colour but for the part that the page (a widget
// of the same window, or none) covers while it is shown.
void fillAroundPage(QWidget* surface, const QColor& color, qreal radius, const QWidget* page);

} // namespace Ui

class PageBackdrop : public QWidget {
public:
    PageBackdrop(const QColor& color, qreal radius, QWidget* parent);

    // The page shown over the backdrop: its background becomes the backdrop's colour, and the
    // backdrop leaves it clear while its web view shows (the error view in its place is painted on).
    void setPage(BaseWebViewController* page);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QColor m_color;
    qreal m_radius;
    QPointer<QWidget> m_pageView;
};
