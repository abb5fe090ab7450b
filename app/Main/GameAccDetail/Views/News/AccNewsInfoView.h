// The game detail panel's news list: one 34-point row per entry (AccNewsItemView: a 16-point icon
// and a one-line title, underlined when the entry leads somewhere, lit under the pointer), in a view
// that scrolls once the rows are taller than it, 11 points inside the news area's top and bottom. A
// click follows the entry's redirect; a row coming into view and a click are reported.
#pragma once

#include "Common/ElidedLabel.h"
#include "Common/LeftClick.h"
#include "Storage/OperateDataModels.h"

#include <QWidget>
#include <functional>
#include <optional>

class AppContext;
class QLabel;
class RowListView;

class AccNewsItemView : public QWidget {
    Q_OBJECT
public:
    explicit AccNewsItemView(AppContext& app, QWidget* parent = nullptr);
    void configure(const std::optional<NewsDataInfo>& entry);

    std::optional<NewsDataInfo> info;
    std::function<void(const std::optional<NewsDataInfo>&)> clickBlock;
    QLabel* iconImageView() const { return m_icon; }
    ElidedLabel* titleLabel() const { return m_title; }
    bool underlined() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    AppContext& m_app;
    QLabel* m_icon;
    ElidedLabel* m_title;
};

class AccNewsInfoView : public QWidget {
    Q_OBJECT
public:
    static constexpr int RowHeight = 34;
    // The list's margin inside the news area, above and below.
    static constexpr int ListInset = 11;

    explicit AccNewsInfoView(AppContext& app, QWidget* parent = nullptr);
    void setDataSources(const QList<NewsDataInfo>& entries);
    QList<AccNewsItemView*> rows() const { return m_rows; }
    RowListView* scrollView() const { return m_scrollView; }

    // Where rows and clicks are reported.
    std::function<void(const QString& event)> reportEvent;

private:
    AppContext& m_app;
    RowListView* m_scrollView;
    QList<AccNewsItemView*> m_rows;
};
