// The application screen's operation data views: the advert carousel (one 314 × 120 banner at a
// time, on every 5 s, endless, page dots, a click opens the banner's link; every banner is reported
// as seen on each reload) and the news list (36-point rows, underlined when they lead somewhere).
#pragma once

#include "Common/ElidedLabel.h"
#include "Common/HomeBannerItemModel.h"
#include "Storage/OperateDataModels.h"

#include <QLabel>
#include <QWidget>
#include <functional>

class AppContext;
class CycleStrip;
class QVBoxLayout;

class AppBannerScrollView : public QWidget {
    Q_OBJECT
public:
    explicit AppBannerScrollView(AppContext& app, QWidget* parent = nullptr);
    void reloadData(const QList<HomeBannerItemModel>& banners);
    CycleStrip* strip() const { return m_strip; }
    bool dotsShown() const;
    void clickCurrent();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    AppContext& m_app;
    QList<HomeBannerItemModel> m_orgDataList;
    CycleStrip* m_strip;
    QWidget* m_dots;
};

// One row of the news list: the entry's title on one line (underlined when it leads somewhere),
// brighter under the pointer.
class AppNewsItemView : public ElidedLabel {
    Q_OBJECT
public:
    AppNewsItemView(const NewsDataInfo& entry, QWidget* parent = nullptr);
    // The look under the pointer (white 5 % behind a full white title) or without it.
    void setHovered(bool hovered);
};

class AppNewsInfoView : public QWidget {
    Q_OBJECT
public:
    explicit AppNewsInfoView(AppContext& app, QWidget* parent = nullptr);
    void setDataSources(const QList<NewsDataInfo>& entries);
    QList<AppNewsItemView*> rows() const { return m_rows; }
    void clickRow(int index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The panel: rounded, dark grey from top to bottom, with a faint band at the top once it holds
    // two rows or more.
    void paintEvent(QPaintEvent* event) override;

private:
    AppContext& m_app;
    QList<NewsDataInfo> m_dataSources;
    QVBoxLayout* m_list;
    QList<AppNewsItemView*> m_rows;
};
