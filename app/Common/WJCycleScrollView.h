// The endless image carousel of the main window's banner area: remote pictures shown one at a time,
// advancing by itself on a timer, reporting clicks by picture index, with a row of dots. The
// pictures repeat 100 times over so that the carousel never reaches an end: item i shows picture
// i mod n, it starts in the middle and goes back to the middle after the last item. Each advance
// slides: in 0.25 s, slow at both ends, the picture shown leaves to the left as the next one comes
// in from the right (also from the last item to the middle one, which shows the next picture).
#pragma once

#include "PageControls.h"

#include <QHash>
#include <QImage>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>

class QTimer;
class QVariantAnimation;

class WJCycleScrollView : public QWidget {
    Q_OBJECT
public:
    // Loads the picture at a URL and calls back with it (a null image when it cannot); the
    // carousel only asks, the owner decides how (the app's image loader and cache).
    using ImageFetcher = std::function<void(const QString& url, std::function<void(const QImage&)> done)>;

    static constexpr int SlideMs = 250;

    explicit WJCycleScrollView(QWidget* parent = nullptr);

    ImageFetcher imageFetcher;
    QImage placeholderImage;
    double autoScrollInterval = 4.0;
    std::function<void(int index)> itemClick;
    bool autoScroll = true;
    static constexpr int mutiCount = 100;

    // Restarts the carousel on a new list of picture URLs.
    void setImagesGroup(const QStringList& urls);
    QStringList imagesGroup() const { return m_images; }
    int totalItemsCount() const { return m_total; }
    int currentItem() const { return m_current; }
    bool isTimerRunning() const;
    WJPageControl* pageControl() const { return m_pageControl; }
    // The picture the current item shows now (the placeholder until it has loaded).
    QImage shownImage() const;

    // One timer tick: the next item, back to the middle after the last.
    void automaticScroll();
    // The slide to the current item while it runs (none at rest, nor when animations play at
    // length 0); its progress runs from 0 to 1.
    QVariantAnimation* slideAnimation() const { return m_slide; }
    // A live scroll by the user stops the timer and its end starts it again, each with a console
    // line; the carousel takes no scrolling from the user, only its timer moves it.
    void scrollWillStart();
    void scrollDidEnd();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void startTimer();
    void stopTimer();
    // Slides from the current item to `item` when `animated`, else shows it at once.
    void scrollToItem(int item, bool animated);
    void stopSlide();
    void requestImage(const QString& url);
    QImage imageOf(int item) const;
    void paintItem(QPainter& painter, int item, const QRectF& place) const;

    QStringList m_images;
    int m_total = 0;
    int m_current = 0;
    int m_previous = 0; // the item sliding out
    QVariantAnimation* m_slide = nullptr;
    QPointer<QTimer> m_timer;
    WJPageControl* m_pageControl;
    QHash<QString, QImage> m_loaded;
};

// A click-through overlay (the game banner shows it while the pointer is over the banner).
class ScrollCoverView : public QWidget {
    Q_OBJECT
public:
    explicit ScrollCoverView(QWidget* parent = nullptr) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
};
