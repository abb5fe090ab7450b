// One application of the supported-applications grids: its icon with its name under it, on a
// container that brightens the name while the pointer is over the item. A click calls `clickBlock`.
#pragma once

#include "Common/ElidedLabel.h"

#include <QWidget>
#include <functional>

class KVCustomHoverView;
class QLabel;

class AppListItemView : public QWidget {
    Q_OBJECT
public:
    static constexpr int IconSide = 42;

    explicit AppListItemView(QWidget* parent = nullptr);

    std::function<void()> clickBlock;
    // The icon's width and height (the side panel's larger items use 48).
    void setIconSide(int side);
    // The name, cut at the end to the item's width, with the whole name as its tooltip.
    void setName(const QString& name);

    KVCustomHoverView* conView() const { return m_conView; }
    QLabel* appImageView() const { return m_appImageView; }
    ElidedLabel* nameLabel() const { return m_nameLabel; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    KVCustomHoverView* m_conView;
    QLabel* m_appImageView;
    ElidedLabel* m_nameLabel;
};
