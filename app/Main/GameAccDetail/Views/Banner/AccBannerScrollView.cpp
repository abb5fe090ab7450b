// See AccBannerScrollView.h.
#include "AccBannerScrollView.h"

#include "Common/Animations.h"
#include "Common/KVRouterManager.h"
#include "Main/GameAccDetail/Views/CycleStrip.h"
#include "Main/GameAccDetail/Views/GameImageLoader.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>

AccBannerScrollView::AccBannerScrollView(AppContext& app, QWidget* parent) : QWidget(parent), m_app(app)
{
    setFixedHeight(124);
    m_strip = new CycleStrip(this);
    m_leftBtn = new QPushButton(QStringLiteral("‹"), this);
    m_rightBtn = new QPushButton(QStringLiteral("›"), this);
    for (QPushButton* button : {m_leftBtn, m_rightBtn}) {
        button->setFixedSize(20, 20);
        button->hide();
    }
    connect(m_leftBtn, &QPushButton::clicked, this, &AccBannerScrollView::pageLeft);
    connect(m_rightBtn, &QPushButton::clicked, this, &AccBannerScrollView::pageRight);
}

void AccBannerScrollView::setBanners(const QList<BannerDataInfo>& banners)
{
    m_orgDataList = banners;
    m_strip->setPages(banners.size(), [this, &banners](int index) {
        QLabel* picture = GameImageLoader::picture(m_app, banners.at(index).image);
        picture->setProperty("bannerIndex", index);
        return picture;
    });
    m_strip->restartTimer();
}

bool AccBannerScrollView::controlsShown() const
{
    return !m_leftBtn->isHidden();
}

void AccBannerScrollView::page(QPushButton* pressed, int delta)
{
    pressed->setEnabled(false);
    m_strip->stopTimer();
    if (m_strip->shownCount() >= 2) {
        m_strip->scrollToIndex(m_strip->currentIndex() + delta);
    }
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
    KVRouterManager::routeAt(m_orgDataList, m_strip->currentPage());
}

void AccBannerScrollView::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    m_hovered = true;
    Animations::move(m_strip, m_strip->geometry(), Animations::scaled(rect(), HoverZoom), HoverZoomMs);
    m_strip->stopTimer();
    const bool paging = m_orgDataList.size() >= 2;
    m_leftBtn->setVisible(paging);
    m_rightBtn->setVisible(paging);
}

void AccBannerScrollView::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    m_hovered = false;
    Animations::move(m_strip, m_strip->geometry(), rect(), HoverZoomMs);
    m_strip->restartTimer();
    m_leftBtn->hide();
    m_rightBtn->hide();
}

void AccBannerScrollView::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
    clickCurrent();
}

void AccBannerScrollView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_strip->setGeometry(m_hovered ? Animations::scaled(rect(), HoverZoom) : rect());
    m_leftBtn->move(12, height() - 32);
    m_rightBtn->move(40, height() - 32);
    m_leftBtn->raise();
    m_rightBtn->raise();
}
