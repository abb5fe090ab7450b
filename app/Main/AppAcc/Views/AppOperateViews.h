// The application screen's operation data views: the advert carousel (one 314 × 120 banner at a
// time, on every 5 s, endless, page dots, a click opens the banner's link; every banner is reported
// as seen on each reload) and the news list (36-point rows, underlined when they lead somewhere).
#pragma once

#include "Common/ElidedLabel.h"
#include "Common/HomeBannerItemModel.h"
#include "Common/LeftClick.h"
#include "Storage/OperateDataModels.h"

#include <QLabel>
#include <QWidget>
#include <functional>

class AppContext;
class CycleStrip;
class RowListView;

class AppBannerScrollView : public QWidget {
    Q_OBJECT
public:
    explicit AppBannerScrollView(AppContext& app, QWidget* parent = nullptr);
    void reloadData(const QList<HomeBannerItemModel>& banners);
    CycleStrip* strip() const { return m_strip; }
    bool dotsShown() const;
    // A click on the banner shown (a left click on the carousel): its link opens.
    void clickCurrent();
    // The start and end of a live scroll by the user write a console line each; the carousel takes
    // no scrolling from the user, only its timer moves it.
    void scrollWillStart();
    void scrollDidEnd();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    AppContext& m_app;
    QList<HomeBannerItemModel> m_orgDataList;
    CycleStrip* m_strip;
    QWidget* m_dots;
};

// One row of the news list: the entry's title on one line (underlined when it leads somewhere),
// brighter under the pointer while its window is the active one; a left click on it calls clickBlock.
class AppNewsItemView : public ElidedLabel {
    Q_OBJECT
public:
    static constexpr int RowHeight = 36;

    AppNewsItemView(const NewsDataInfo& entry, QWidget* parent = nullptr);
    // The look under the pointer (white 5 % behind a full white title) or without it.
    void setHovered(bool hovered);
    bool isHovered() const { return m_hovered; }

    std::function<void()> clickBlock;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool m_hovered = false;
};

// The news panel: its rows in a view that scrolls once they are taller than the panel (its thin
// scroller 5 points inside the top and bottom); a row coming into view and a click are reported.
class AppNewsInfoView : public QWidget {
    Q_OBJECT
public:
    explicit AppNewsInfoView(AppContext& app, QWidget* parent = nullptr);
    void setDataSources(const QList<NewsDataInfo>& entries);
    QList<AppNewsItemView*> rows() const { return m_rows; }
    RowListView* scrollView() const { return m_scrollView; }
    // A click on a row: the entry's redirect, then the report.
    void clickRow(int index);

protected:
    // The panel: rounded, dark grey from top to bottom, with a faint band at the top once it holds
    // two rows or more.
    void paintEvent(QPaintEvent* event) override;

private:
    AppContext& m_app;
    QList<NewsDataInfo> m_dataSources;
    RowListView* m_scrollView;
    QList<AppNewsItemView*> m_rows;
};
