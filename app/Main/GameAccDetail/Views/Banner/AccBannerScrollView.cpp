// See AccBannerScrollView.h.
#include "AccBannerScrollView.h"

#include "Common/Animations.h"
#include "Common/AppImages.h"
#include "Common/CVHoverButton.h"
#include "Common/GradientLayers.h"
#include "Common/HexColor.h"
#include "Common/ImageViews.h"
#include "Common/KVRouterManager.h"
#include "Common/PageControls.h"
#include "Common/RoundedClipEffect.h"
#include "Common/UiHelpers.h"
#include "Common/WJCycleScrollView.h"
#include "Main/GameAccDetail/Views/CycleStrip.h"
#include "Main/GameAccDetail/Views/GameImageLoader.h"
#include "Network/ConsoleLine.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

// Shows banners in a cycling strip and lays paging controls over it while the pointer is inside.
// setBanners fills the strip and remakes the dots; the strip reports page changes back through
// pageChanged, which moves the current dot. Entering zooms the strip, stops its timer and shows
// the controls, and leaving undoes this. The shade is a child of the strip while the buttons and
// dots are children of this view, so the shade follows the zoom and the controls keep their place
// and size.
AccBannerScrollView::AccBannerScrollView(AppContext& app, QWidget* parent) : QWidget(parent), m_app(app)
{
    setFixedHeight(124);
    // Rounded corners that clip the banners, also while they are zoomed.
    setGraphicsEffect(new RoundedClipEffect(CornerRadius, this));
    m_strip = new CycleStrip(this);
    m_strip->installEventFilter(this);
    Ui::onLeftClick(this, [this]() { clickCurrent(); });
    m_strip->pageChanged = [this](int page) {
        // There is no page control until the first setBanners call.
        if (m_pageControl) {
            m_pageControl->currentPage = page;
            m_pageControl->updateItems();
        }
    };
    // The shade lies in the strip, over the banners, so that it zooms with them.
    m_coverView = new ScrollCoverView(m_strip);
    Ui::addVerticalGradient(m_coverView, Ui::fromHex(QStringLiteral("#000000"), 0),
                            Ui::fromHex(QStringLiteral("#000000"), 1), {});
    m_coverView->hide();
    placeCover();
    // The paging buttons: 20 x 20, 12 inside the bottom-left corner, the right one 8 beside the left.
    const auto pagingButton = [this](const QString& image) {
        auto* button = new CVHoverButton(this);
        button->normalImage = Ui::icon(image + QStringLiteral("_normal"));
        button->hoverImage = Ui::icon(image + QStringLiteral("_hover"));
        button->disableHover = true;
        button->setIcon(*button->normalImage);
        button->setIconSize(QSize(20, 20));
        button->setFixedSize(20, 20);
        button->hide();
        return button;
    };
    m_leftBtn = pagingButton(QStringLiteral("banner_left"));
    m_rightBtn = pagingButton(QStringLiteral("banner_right"));
    connect(m_leftBtn, &QPushButton::clicked, this, &AccBannerScrollView::pageLeft);
    connect(m_rightBtn, &QPushButton::clicked, this, &AccBannerScrollView::pageRight);
}

void AccBannerScrollView::setBanners(const QList<BannerDataInfo>& banners)
{
    m_orgDataList = banners;
    // The dots are remade before the strip gets its pages, so a page change reported from here on
    // meets a control with the new count.
    rebuildPageControl(static_cast<int>(banners.size()));
    // The page builder refers to the caller's list, so it may run only during this call;
    // m_orgDataList is the copy kept for later clicks.
    m_strip->setPages(banners.size(), [this, &banners](int index) {
        QWidget* picture = GameImageLoader::picture(m_app, banners.at(index).image);
        picture->setProperty("bannerIndex", index);
        return picture;
    });
    m_coverView->raise(); // the new pictures came in above it
    m_strip->restartTimer();
}

void AccBannerScrollView::rebuildPageControl(int pageCount)
{
    delete m_pageControl;
    m_pageControl = new NoticePageControl(this);
    // Over the shade's dark bottom the other pages' dots are light.
    m_pageControl->normalItemColor = QColor::fromRgbF(1, 1, 1, 0.6f);
    m_pageControl->pageCount = pageCount;
    m_pageControl->reloadItems();
    // A new control starts hidden like the buttons, and showControls brings it up.
    m_pageControl->hide();
    placeDots();
}

bool AccBannerScrollView::controlsShown() const
{
    // The left button stands for the group that showControls switches. isHidden reads the button's
    // own flag, so the answer does not depend on whether the banner's window is on screen.
    return !m_leftBtn->isHidden();
}

void AccBannerScrollView::showControls(bool shown)
{
    for (QWidget* control : {static_cast<QWidget*>(m_leftBtn), static_cast<QWidget*>(m_rightBtn),
                             static_cast<QWidget*>(m_coverView), static_cast<QWidget*>(m_pageControl)}) {
        if (control) {
            control->setVisible(shown);
        }
    }
}

// Moves one banner on or back. The pressed button is disabled and the strip's timer stopped for
// 300 ms, so neither a second click on it nor the timer adds another move meanwhile. With fewer
// than two banners nothing scrolls, but the button and timer are still paused and resumed.
void AccBannerScrollView::page(QPushButton* pressed, int delta)
{
    pressed->setEnabled(false);
    m_strip->stopTimer();
    if (m_strip->shownCount() >= 2) {
        m_strip->scrollToIndex(m_strip->currentIndex() + delta);
    }
    // Having this view as context drops the callback if the view is destroyed first; the button is
    // its child and would be gone too.
    QTimer::singleShot(300, this, [this, pressed]() {
        m_strip->restartTimer();
        pressed->setEnabled(true);
    });
}

void AccBannerScrollView::pageLeft()
{
    page(m_leftBtn, -1);
}

void AccBannerScrollView::pageRight()
{
    page(m_rightBtn, 1);
}

void AccBannerScrollView::clickCurrent()
{
    // Uses the page, which counts banners, and not the strip's scroll index; the list has the
    // order in which the pages were built.
    KVRouterManager::routeAt(m_orgDataList, m_strip->currentPage());
}

void AccBannerScrollView::scrollWillStart()
{
    Console::printLine(QStringLiteral("scroll will start"));
}

void AccBannerScrollView::scrollDidEnd()
{
    Console::printLine(QStringLiteral("scroll did end"));
}

void AccBannerScrollView::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    // In an inactive window m_hovered stays false, so the matching leave event changes nothing
    // either.
    if (!Ui::inActiveWindow(this)) {
        return;
    }
    m_hovered = true;
    // Starts from the present geometry, so entering again during the zoom back continues without a
    // jump. A view of 400 by 124 grows its strip to about 440 by 136.
    Animations::move(m_strip, m_strip->geometry(), Animations::scaled(rect(), HoverZoom), HoverZoomMs,
                     Animations::easeInEaseOut());
    m_strip->stopTimer();
    // One banner still zooms but gets no controls, as there is nothing to page to.
    showControls(m_orgDataList.size() >= 2);
}

void AccBannerScrollView::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    if (!m_hovered) {
        return; // the entry did not count (another window was the active one)
    }
    m_hovered = false;
    Animations::move(m_strip, m_strip->geometry(), rect(), HoverZoomMs, Animations::easeInEaseOut());
    m_strip->restartTimer();
    showControls(false);
}

void AccBannerScrollView::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
    event->accept(); // the other buttons stop at the banner (its click is the left one, onLeftClick)
}

void AccBannerScrollView::placeDots()
{
    if (m_pageControl) {
        // Measured from the control's own size: in a 400 by 124 view, dots 40 wide and 8 high land
        // at x 350, y 106. The control must therefore have its items before this runs.
        m_pageControl->move(width() - DotsInset - m_pageControl->width(),
                            height() - DotsInset - m_pageControl->height());
        m_pageControl->raise();
    }
}

void AccBannerScrollView::placeCover()
{
    // The cover is the strip's child, so it takes the strip's rect in local coordinates. The
    // gradient layers are sized separately to match it.
    m_coverView->setGeometry(m_strip->rect());
    for (LinearGradientLayer* shade : Ui::gradientLayers(m_coverView)) {
        shade->setGeometry(m_coverView->rect());
    }
}

bool AccBannerScrollView::eventFilter(QObject* watched, QEvent* event)
{
    // The zoom resizes the strip while this view keeps its size, so resizeEvent does not run;
    // watching the strip keeps the shade covering it at each step.
    if (watched == m_strip && event->type() == QEvent::Resize) {
        placeCover();
    }
    return QWidget::eventFilter(watched, event);
}

void AccBannerScrollView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A resize under the pointer must keep the zoomed size, or the strip would shrink while
    // m_hovered is still true.
    m_strip->setGeometry(m_hovered ? Animations::scaled(rect(), HoverZoom) : rect());
    placeCover();
    m_leftBtn->move(12, height() - 12 - m_leftBtn->height());
    // With the left button at x 12 and 20 wide, the right one starts at 40; both sit at y 92 in
    // the height of 124.
    m_rightBtn->move(m_leftBtn->x() + m_leftBtn->width() + 8, m_leftBtn->y());
    m_leftBtn->raise();
    m_rightBtn->raise();
    placeDots();
}
