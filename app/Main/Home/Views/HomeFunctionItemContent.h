// One row of the main window's sidebar: an icon above a short title, a light rounded square
// behind both while the pointer is over the row, and a white title when the row is selected.
#pragma once

#include <QWidget>

class QLabel;

class HomeFunctionItemContent : public QWidget {
    Q_OBJECT
public:
    explicit HomeFunctionItemContent(QWidget* parent = nullptr);

    bool isHover = false;
    bool itemSelected = false;
    QLabel* nameLabel() const { return m_nameLabel; }
    QLabel* icon() const { return m_icon; }
    QWidget* hoverBgView() const { return m_hoverBgView; }
    void updateLook();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setupViews();

    QWidget* m_hoverBgView;
    QLabel* m_icon;
    QLabel* m_nameLabel;
};
