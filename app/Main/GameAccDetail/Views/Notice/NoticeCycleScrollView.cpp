// See NoticeCycleScrollView.h.
#include "NoticeCycleScrollView.h"

#include "Common/KVRouterManager.h"
#include "Main/GameAcc/Views/ViewStyle.h"
#include "Main/GameAccDetail/Views/CycleStrip.h"

#include <QLabel>
#include <QVBoxLayout>

NoticeCycleScrollView::NoticeCycleScrollView(QWidget* parent) : QWidget(parent)
{
    m_strip = new CycleStrip(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_strip);
    setMinimumHeight(20);
}

void NoticeCycleScrollView::setNotices(const QList<NoticeDataInfo>& notices)
{
    m_orgDataList = notices;
    m_strip->setPages(notices.size(), [&notices](int index) {
        QLabel* page = ViewStyle::elidedLabel(notices.at(index).notice_title, ViewStyle::hex("#03B78E"), 14);
        page->setProperty("noticeIndex", index);
        return page;
    });
    m_strip->restartTimer();
}

QString NoticeCycleScrollView::currentTitle() const
{
    const int page = m_strip->currentPage();
    return page >= 0 && page < m_orgDataList.size() ? m_orgDataList.at(page).notice_title : QString();
}

void NoticeCycleScrollView::selectItem()
{
    KVRouterManager::routeAt(m_orgDataList, m_strip->currentPage());
}

void NoticeCycleScrollView::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    m_strip->stopTimer();
}

void NoticeCycleScrollView::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    m_strip->restartTimer();
}

void NoticeCycleScrollView::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
    selectItem();
}
