// A ticker of notices: one full-width page 72 points high per notice (a NoticeItemCell), moving on
// every 5 s unless the pointer is over it in the active window, endless in both directions; a click
// follows the redirect of the notice shown.
#pragma once

#include "Common/LeftClick.h"
#include "Storage/OperateDataModels.h"

#include <QWidget>

class CycleStrip;

class NoticeCycleScrollView : public QWidget {
    Q_OBJECT
public:
    static constexpr int PageHeight = 72;

    explicit NoticeCycleScrollView(QWidget* parent = nullptr);
    // Fills the pages (the last and the first copied around them for two or more) and starts paging.
    void setNotices(const QList<NoticeDataInfo>& notices);
    const QList<NoticeDataInfo>& notices() const { return m_orgDataList; }
    CycleStrip* strip() const { return m_strip; }
    // The notice shown now; on a copy at either end, the notice it copies.
    QString currentTitle() const;
    // A click on the ticker (a left click): the shown notice's redirect.
    void selectItem();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QList<NoticeDataInfo> m_orgDataList;
    CycleStrip* m_strip;
    bool m_hovered = false;
};
