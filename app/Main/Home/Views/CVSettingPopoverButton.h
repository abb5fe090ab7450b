// One entry of the settings popover: an icon and a title that light up under the pointer; a (left)
// click on it runs clickedCallback.
#pragma once

#include "Common/ElidedLabel.h"

#include <QWidget>
#include <functional>

class QLabel;

class CVSettingPopoverButton : public QWidget {
    Q_OBJECT
public:
    CVSettingPopoverButton(QString normalIcon, QString hoverIcon, const QString& title, QWidget* parent = nullptr);

    std::function<void()> clickedCallback;
    ElidedLabel* titleLabel() const { return m_titleLabel; }
    QLabel* iconImageView() const { return m_iconImageView; }
    void setHovered(bool hovered);

protected:
    void enterEvent(QEnterEvent* event) override { setHovered(true); }
    void leaveEvent(QEvent* event) override { setHovered(false); }
    void resizeEvent(QResizeEvent* event) override;

private:
    QString m_normalIcon;
    QString m_hoverIcon;
    QLabel* m_iconImageView;
    ElidedLabel* m_titleLabel;
};
