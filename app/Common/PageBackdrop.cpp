// See PageBackdrop.h.
#include "PageBackdrop.h"

#include "BaseWebViewController.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWebEnginePage>
#include <QWebEngineView>

// Paints a rounded ground with a hole where a shown web page lies. setPage gives the page the
// ground's colour, remembers its web view and filters that view's events; when the view shows,
// hides, moves or resizes, a repaint is scheduled, and fillAroundPage cuts the hole again from the
// view's present place.
void Ui::fillAroundPage(QWidget* surface, const QColor& color, qreal radius, const QWidget* page)
{
    QPainterPath background;
    background.addRoundedRect(QRectF(surface->rect()), radius, radius);
    // The mapping below goes through the window both widgets share, so a page in another window
    // cuts no hole. Visibility is asked relative to that window, so the answer does not depend on
    // the window itself being shown.
    if (page && page->window() == surface->window() && page->isVisibleTo(page->window())) {
        const QPoint topLeft = surface->mapFrom(surface->window(), page->mapTo(page->window(), QPoint(0, 0)));
        QPainterPath pane;
        pane.addRect(QRectF(QRect(topLeft, page->size())));
        background = background.subtracted(pane);
    }
    QPainter painter(surface);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(background, color);
}

PageBackdrop::PageBackdrop(const QColor& color, qreal radius, QWidget* parent)
    : QWidget(parent), m_color(color), m_radius(radius)
{
}

void PageBackdrop::setPage(BaseWebViewController* page)
{
    page->webView()->page()->setBackgroundColor(m_color);
    m_pageView = page->webView();
    m_pageView->installEventFilter(this);
    update();
}

void PageBackdrop::paintEvent(QPaintEvent* /*event*/)
{
    Ui::fillAroundPage(this, m_color, m_radius, m_pageView);
}

bool PageBackdrop::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_pageView && (event->type() == QEvent::Show || event->type() == QEvent::Hide ||
                                  event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
        update();
    }
    return QWidget::eventFilter(watched, event);
}
