// The banner strip of the game detail panel: 124 points high, one banner picture at a time, on to
// the next every 5 s, endless both ways, with page dots, paging buttons and a shade behind them
// while the pointer is over it (two or more banners); a click follows the banner's redirect.
#pragma once

#include "Common/LeftClick.h"
#include "Storage/OperateDataModels.h"

#include <QWidget>

class AppContext;
class CycleStrip;
class NoticePageControl;
class QPushButton;
class ScrollCoverView;

class AccBannerScrollView : public QWidget {
    Q_OBJECT
public:
    explicit AccBannerScrollView(AppContext& app, QWidget* parent = nullptr);
    void setBanners(const QList<BannerDataInfo>& banners);
    // Under the pointer (in the active window) the banners zoom to 1.1 about the centre (clipped by
    // the carousel) in 0.25 s, slow at both ends and at 1.05 halfway, and back when it leaves.
    static constexpr double HoverZoom = 1.1;
    static constexpr int HoverZoomMs = 250;
    static constexpr int CornerRadius = 8;
    // The page dots sit this far inside the bottom-right corner.
    static constexpr int DotsInset = 10;
    CycleStrip* strip() const { return m_strip; }
    // One dot per banner, made again with every banner list.
    NoticePageControl* pageControl() const { return m_pageControl; }
    // The shade shown with the paging controls: over the whole banner (and zoomed with it), black
    // from transparent at the top to opaque at the bottom.
    ScrollCoverView* coverView() const { return m_coverView; }
    bool controlsShown() const;
    QPushButton* leftBtn() const { return m_leftBtn; }
    QPushButton* rightBtn() const { return m_rightBtn; }
    void pageLeft();
    void pageRight();
    // A click on the banner shown (a left click on the carousel).
    void clickCurrent();
    // The start and end of a live scroll by the user write a console line each; the banners take no
    // scrolling from the user, only the timer and the paging buttons move them.
    void scrollWillStart();
    void scrollDidEnd();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void page(QPushButton* pressed, int delta);
    void rebuildPageControl(int pageCount);
    void showControls(bool shown);
    void placeDots();
    void placeCover();

    AppContext& m_app;
    QList<BannerDataInfo> m_orgDataList;
    CycleStrip* m_strip;
    bool m_hovered = false;
    QPushButton* m_leftBtn;
    QPushButton* m_rightBtn;
    NoticePageControl* m_pageControl = nullptr;
    ScrollCoverView* m_coverView;
};
