// See WJCycleScrollView.h.
#include "WJCycleScrollView.h"

#include "Animations.h"
#include "ImageViews.h"
#include "LeftClick.h"
#include "Network/ConsoleLine.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVariantAnimation>
#include <cmath>

// Shows pictures as a carousel over a long run of numbered items, where the item number modulo the
// picture count picks the picture. setImagesGroup starts in the middle of the run, and each timer
// tick moves one item on through scrollToItem. That sets m_current at once, while a slide carries
// the painting over from m_previous. Fetched pictures go into m_loaded under their address, and
// the placeholder stands in until they arrive.
WJCycleScrollView::WJCycleScrollView(QWidget* parent) : QWidget(parent), m_pageControl(new WJPageControl(this))
{
    setObjectName(QStringLiteral("WJCycleScrollView"));
    setCursor(Qt::PointingHandCursor);
    m_pageControl->hide();
    Ui::onLeftClick(this, [this]() {
        if (!m_images.isEmpty() && itemClick) {
            // m_current runs over the repeated items: with 3 pictures, item 151 reports picture 1.
            // During a slide it is already the incoming item.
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
    // With an even mutiCount the middle falls on the first picture, in step with currentPage 0:
    // for 3 pictures and 100 repeats, item 150, and 150 % 3 = 0.
    scrollToItem(m_total > 0 ? m_total / 2 : 0, false);
}

bool WJCycleScrollView::isTimerRunning() const
{
    return m_timer && m_timer->isActive();
}

QImage WJCycleScrollView::shownImage() const
{
    return imageOf(m_current);
}

QImage WJCycleScrollView::imageOf(int item) const
{
    if (m_images.isEmpty()) {
        return placeholderImage;
    }
    return m_loaded.value(m_images.at(item % m_images.size()), placeholderImage);
}

void WJCycleScrollView::startTimer()
{
    // Ends an earlier timer first, so that two never move the carousel together.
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
    // scrollDidEnd starts the timer without looking at the pictures, so a tick can come with none;
    // the modulo below would then divide by zero.
    if (m_total == 0) {
        return;
    }
    int target = m_current + 1;
    if (target >= m_total) {
        // Past the end it jumps back to the middle, not to 0. With 300 items of 3 pictures, item
        // 299 shows picture 2 and item 150 shows picture 0, so the order carries on.
        target = m_total / 2;
    }
    scrollToItem(target, true);
    m_pageControl->currentPage = target % static_cast<int>(m_images.size());
    m_pageControl->updateItems();
}

void WJCycleScrollView::scrollWillStart()
{
    Console::printLine(QStringLiteral("scroll will start"));
    stopTimer();
}

void WJCycleScrollView::scrollDidEnd()
{
    Console::printLine(QStringLiteral("scroll did end"));
    startTimer();
}

void WJCycleScrollView::scrollToItem(int item, bool animated)
{
    stopSlide(); // a slide still running ends where it was going
    m_previous = m_current;
    m_current = item;
    const int length = Animations::duration(SlideMs);
    // Without a slide, the update below shows the new item at once.
    if (animated && length > 0 && m_previous != m_current) {
        m_slide = new QVariantAnimation(this);
        m_slide->setStartValue(0.0);
        m_slide->setEndValue(1.0);
        m_slide->setDuration(length);
        m_slide->setEasingCurve(Animations::easeInEaseOut());
        connect(m_slide, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
        // Clearing m_slide at the end is what brings paintEvent back to drawing the single current
        // item.
        connect(m_slide, &QVariantAnimation::finished, this, &WJCycleScrollView::stopSlide);
        m_slide->start();
    }
    update();
}

void WJCycleScrollView::stopSlide()
{
    if (m_slide) {
        m_slide->stop();
        // Deleted later, because this also runs from the animation's own finished signal.
        m_slide->deleteLater();
        m_slide = nullptr;
        update();
    }
}

void WJCycleScrollView::requestImage(const QString& url)
{
    const QUrl link(url);
    // m_loaded is kept when the set changes, so an address loaded for an earlier set is not
    // fetched again.
    if (!imageFetcher || !link.isValid() || link.scheme().isEmpty() || m_loaded.contains(url)) {
        return; // not an address: the placeholder stays
    }
    // The answer may come after the view is gone; the guarded pointer is then null and the picture
    // is dropped.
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
    if (width() <= 0 || height() <= 0) {
        return;
    }
    QPainter painter(this);
    const QRectF place(rect());
    if (!m_slide) {
        paintItem(painter, m_current, place);
        return;
    }
    // Mid-slide: the item going out and the next one beside it on its right, inside the carousel's
    // rounded corners.
    QPainterPath corners;
    corners.addRoundedRect(place, 8, 8);
    painter.setClipPath(corners);
    // Grows from 0 to the full width: halfway through at width 300, the old item lies at -150 and
    // the new one at 150.
    const qreal shift = place.width() * m_slide->currentValue().toReal();
    paintItem(painter, m_previous, place.translated(-shift, 0));
    paintItem(painter, m_current, place.translated(place.width() - shift, 0));
}

void WJCycleScrollView::paintItem(QPainter& painter, int item, const QRectF& place) const
{
    const QImage image = imageOf(item);
    if (image.isNull()) {
        return;
    }
    // The centre of the picture cut to the item's proportions, drawn over the whole item.
    const qreal w = image.width();
    const qreal h = image.height();
    const qreal W = place.width();
    const qreal H = place.height();
    QRectF source;
    // The larger of the two scales fills the place, and the other direction is cut. A 400x200
    // picture in a 100x100 place has scales 0.5 and 0.25, so a 200x200 piece is taken, starting at
    // x = 100.
    if (H / h >= W / w) {
        source = QRectF(0, 0, std::floor(W * h / H), h);
    } else {
        source = QRectF(0, 0, w, std::floor(H * w / W));
    }
    source.moveTo(std::floor((w - source.width()) / 2), std::floor((h - source.height()) / 2));
    Ui::drawRoundedImage(painter, place, 8, image, place, source); // corner radius 8
}

void WJCycleScrollView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The same strip, 20 high along the bottom, that setImagesGroup sets; it has to follow each
    // new size.
    m_pageControl->setGeometry(0, height() - 20, width(), 20);
    m_pageControl->updateItems();
}
