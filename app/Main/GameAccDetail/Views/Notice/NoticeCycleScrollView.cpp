// See NoticeCycleScrollView.h.
#include "NoticeCycleScrollView.h"

#include "Common/KVRouterManager.h"
#include "Common/UiHelpers.h"
#include "Main/GameAccDetail/Views/CycleStrip.h"
#include "NoticeItemCell.h"

#include <QVBoxLayout>

// Shows notices as pages of a CycleStrip and keeps the list they came from. Page and notice share
// one index, so the strip's current page picks both the title and the redirect. Entering in the
// active window stops the paging and leaving starts it again.
NoticeCycleScrollView::NoticeCycleScrollView(QWidget* parent) : QWidget(parent)
{
    m_strip = new CycleStrip(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_strip);
    setFixedHeight(PageHeight);
    Ui::onLeftClick(this, [this]() { selectItem(); });
}

void NoticeCycleScrollView::setNotices(const QList<NoticeDataInfo>& notices)
{
    m_orgDataList = notices;
    // The builder refers to the caller's list, so it may only be used during this call. It makes a
    // new cell each time, so one index can be asked for twice.
    m_strip->setPages(notices.size(), [&notices](int index) {
        auto* page = new NoticeItemCell;
        page->setInfo(notices.at(index));
        page->setProperty("noticeIndex", index);
        return page;
    });
    m_strip->restartTimer();
}

QString NoticeCycleScrollView::currentTitle() const
{
    const int page = m_strip->currentPage();
    // Without notices, no page number is in range and the title is empty.
    return page >= 0 && page < m_orgDataList.size() ? m_orgDataList.at(page).notice_title : QString();
}

void NoticeCycleScrollView::selectItem()
{
    KVRouterManager::routeAt(m_orgDataList, m_strip->currentPage());
}

void NoticeCycleScrollView::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    if (Ui::inActiveWindow(this)) {
        m_hovered = true;
        m_strip->stopTimer();
    }
}

void NoticeCycleScrollView::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    // An entry that was ignored in an inactive window did not stop the timer, so its exit leaves
    // it alone.
    if (m_hovered) {
        m_hovered = false;
        m_strip->restartTimer();
    }
}

void NoticeCycleScrollView::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
    event->accept(); // the other buttons stop at the ticker (its click is the left one, onLeftClick)
}
