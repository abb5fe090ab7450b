// One page of the notice ticker, as high as the ticker (72 points): on a faint rounded background,
// a rounded green tag "公告" and the notice's title in white at 0.8, wrapped by words onto at most
// two lines (a longer title ends in "…" on the second).
#pragma once

#include "Storage/OperateDataModels.h"

#include <QWidget>
#include <optional>

class ElidedLabel;

class NoticeItemCell : public QWidget {
    Q_OBJECT
public:
    static constexpr int TagRadius = 6;
    static constexpr int MaxLines = 2;

    explicit NoticeItemCell(QWidget* parent = nullptr);
    // Shows the notice (its title; nothing without one).
    void setInfo(const std::optional<NoticeDataInfo>& notice);
    const std::optional<NoticeDataInfo>& info() const { return m_info; }

    QWidget* bgView() const { return m_bgView; }
    QWidget* tagView() const { return m_tagView; }
    ElidedLabel* tagLabel() const { return m_tagLabel; }
    ElidedLabel* noticeLabel() const { return m_noticeLabel; }

private:
    std::optional<NoticeDataInfo> m_info;
    QWidget* m_bgView;
    QWidget* m_tagView;
    ElidedLabel* m_tagLabel;
    ElidedLabel* m_noticeLabel;
};
