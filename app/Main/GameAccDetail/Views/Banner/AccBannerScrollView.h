// The banner strip of the game detail panel: 124 points high, one banner picture at a time, on to
// the next every 5 s, endless both ways, with page dots and paging buttons while the pointer is
// over it (two or more banners); a click follows the banner's redirect.
#pragma once

#include "Storage/OperateDataModels.h"

#include <QWidget>

class AppContext;
class CycleStrip;
class QPushButton;

class AccBannerScrollView : public QWidget {
    Q_OBJECT
public:
    explicit AccBannerScrollView(AppContext& app, QWidget* parent = nullptr);
    void setBanners(const QList<BannerDataInfo>& banners);
    // Under the pointer the banners zoom to 1.1 about the centre (clipped by the carousel), in
    // 0.25 s, and back when it leaves.
    static constexpr double HoverZoom = 1.1;
    static constexpr int HoverZoomMs = 250;
    CycleStrip* strip() const { return m_strip; }
    bool controlsShown() const;
    void pageLeft();
    void pageRight();
    // A click on the banner shown.
    void clickCurrent();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void page(QPushButton* pressed, int delta);

    AppContext& m_app;
    QList<BannerDataInfo> m_orgDataList;
    CycleStrip* m_strip;
    bool m_hovered = false;
    QPushButton* m_leftBtn;
    QPushButton* m_rightBtn;
};
