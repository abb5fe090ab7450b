// See PageCloseButton.h.
#include "PageCloseButton.h"

#include "AppImages.h"
#include "BaseWebViewController.h"

#include <QEvent>

// Shows a cross on a round, partly transparent ground and hides it while the page's error view
// offers its own. setPage filters the events of the page's close button, whose Show and Hide
// events make this button decide its visibility again.
PageCloseButton::PageCloseButton(const QColor& backing, QWidget* parent) : CVHoverButton(parent)
{
    normalImage = Ui::icon(QStringLiteral("icon_common_window_close_white"));
    hoverImage = Ui::icon(QStringLiteral("icon_common_window_close_white_hover"));
    normalBoardColor.reset();
    setIcon(*normalImage);
    setIconSize(QSize(20, 20));
    QColor ground = backing;
    ground.setAlphaF(0.8f);
    setBackgroundColor(ground);
    // Half the side, 14 of 28, turns the square into a circle.
    setCornerRadius(Side / 2);
    setFixedSize(Side, Side);
    setToolTip(QStringLiteral("关闭"));
}

void PageCloseButton::setPage(BaseWebViewController* page)
{
    m_page = page;
    page->closeButton()->installEventFilter(this);
}

bool PageCloseButton::eventFilter(QObject* watched, QEvent* event)
{
    // The guarded pointer is tested first, as it turns null once the page is deleted.
    if (m_page && watched == m_page->closeButton() &&
        (event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
        const bool pageOffersClose =
            m_page->isShowingError() && m_page->closeButton()->isVisibleTo(m_page->netErrorView());
        setVisible(!pageOffersClose);
    }
    return CVHoverButton::eventFilter(watched, event);
}
