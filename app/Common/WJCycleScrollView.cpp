// See WJCycleScrollView.h.
#include "WJCycleScrollView.h"

#include "ImageViews.h"
#include "LeftClick.h"

#include <QPainter>
#include <QTimer>

WJCycleScrollView::WJCycleScrollView(QWidget* parent) : QWidget(parent), m_pageControl(new WJPageControl(this))
{
    setObjectName(QStringLiteral("WJCycleScrollView"));
    setCursor(Qt::PointingHandCursor);
    m_pageControl->hide();
    Ui::onLeftClick(this, [this]() {
        if (!m_images.isEmpty() && itemClick) {
            itemClick(m_current % static_cast<int>(m_images.size()));
        }
    });
}

void WJCycleScrollView::setImagesGroup(const QStringList& urls)
{
    stopTimer();
    m_images = urls;
    m_total = static_cast<int>(urls.size()) * mutiCount;
    if (urls.size() >= 2 && autoScroll) {
        startTimer();
    }
    m_pageControl->setGeometry(0, height() - 20, width(), 20);
    m_pageControl->pageCount = static_cast<int>(urls.size());
    m_pageControl->currentPage = 0;
    m_pageControl->reloadItems();
    m_pageControl->setVisible(urls.size() >= 2);
    m_pageControl->raise();
    for (const QString& url : urls) {
        requestImage(url);
    }
    scrollToItem(m_total > 0 ? m_total / 2 : 0);
}

bool WJCycleScrollView::isTimerRunning() const
{
    return m_timer && m_timer->isActive();
}

QImage WJCycleScrollView::shownImage() const
{
    if (m_images.isEmpty()) {
        return placeholderImage;
    }
    return m_loaded.value(m_images.at(m_current % m_images.size()), placeholderImage);
}

void WJCycleScrollView::startTimer()
{
    stopTimer();
    auto* timer = new QTimer(this);
    timer->setInterval(static_cast<int>(autoScrollInterval * 1000));
    connect(timer, &QTimer::timeout, this, &WJCycleScrollView::automaticScroll);
    timer->start();
    m_timer = timer;
}

void WJCycleScrollView::stopTimer()
{
    if (m_timer) {
        m_timer->stop();
        m_timer->deleteLater();
    }
    m_timer = nullptr;
}

void WJCycleScrollView::automaticScroll()
{
    if (m_total == 0) {
        return;
    }
    int target = m_current + 1;
    if (target >= m_total) {
        target = m_total / 2;
    }
    scrollToItem(target);
    m_pageControl->currentPage = target % static_cast<int>(m_images.size());
    m_pageControl->updateItems();
}

void WJCycleScrollView::scrollWillStart()
{
    stopTimer();
}

void WJCycleScrollView::scrollDidEnd()
{
    startTimer();
}

void WJCycleScrollView::scrollToItem(int item)
{
    m_current = item;
    update();
}

void WJCycleScrollView::requestImage(const QString& url)
{
    const QUrl link(url);
    if (!imageFetcher || !link.isValid() || link.scheme().isEmpty() || m_loaded.contains(url)) {
        return; // not an address: the placeholder stays
    }
    QPointer<WJCycleScrollView> self(this);
    imageFetcher(url, [self, url](const QImage& image) {
        if (self && !image.isNull()) {
            self->m_loaded.insert(url, image);
            self->update();
        }
    });
}

void WJCycleScrollView::paintEvent(QPaintEvent*)
{
    const QImage image = shownImage();
    if (image.isNull() || width() <= 0 || height() <= 0) {
        return;
    }
    // The centre of the picture cut to the item's proportions, drawn over the whole item.
    const qreal w = image.width();
    const qreal h = image.height();
    const qreal W = width();
    const qreal H = height();
    QRectF source;
    if (H / h >= W / w) {
        source = QRectF(0, 0, std::floor(W * h / H), h);
    } else {
        source = QRectF(0, 0, w, std::floor(H * w / W));
    }
    source.moveTo(std::floor((w - source.width()) / 2), std::floor((h - source.height()) / 2));
    QPainter painter(this);
    Ui::drawRoundedImage(painter, QRectF(rect()), 8, image, QRectF(rect()), source); // corner radius 8
}

void WJCycleScrollView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_pageControl->setGeometry(0, height() - 20, width(), 20);
    m_pageControl->updateItems();
}
