// One row of the information centre's list: the message title (two lines at most, broken between
// any two characters, the second line ending in "…" when the title is longer), a green line along
// the left edge and a light background while selected, and a green dot while unread.
#pragma once

#include "InfomationCenterModel.h"

#include <QWidget>

class ElidedLabel;

class InformationCenterCellContent : public QWidget {
    Q_OBJECT
public:
    explicit InformationCenterCellContent(QWidget* parent = nullptr);

    bool contentIsSelected = false;
    void configure(const InfomationCenterModel& model);

    QWidget* backView() const { return m_backView; }
    QWidget* selectLine() const { return m_selectLine; }
    ElidedLabel* contentLabel() const { return m_contentLabel; }
    QWidget* unreadPoint() const { return m_unreadPoint; }
    // The label's text colour now (for the read, unselected look).
    QColor titleColor() const { return m_titleColor; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutTitle();

    QWidget* m_backView;
    QWidget* m_selectLine;
    ElidedLabel* m_contentLabel;
    QWidget* m_unreadPoint;
    QColor m_titleColor;
    QString m_title;
    bool m_hovered = false;
};
