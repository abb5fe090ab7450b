// See AppListItemView.h.
#include "AppListItemView.h"

#include "Common/ImageViews.h"
#include "Common/KVCustomHoverView.h"
#include "Main/GameAcc/Views/ViewStyle.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {

// Builds a clickable icon-and-name cell whose hover and click both come from one container filling
// the item. The container's hover callback recolours the name through this function, at full or 60
// % white, and its clicked signal is passed on to clickBlock if one is set.
QColor nameColor(bool hovered)
{
    return ViewStyle::hex("#FFFFFF", hovered ? 1.0 : 0.6);
}

} // namespace

AppListItemView::AppListItemView(QWidget* parent) : QWidget(parent)
{
    m_conView = new KVCustomHoverView(this);
    auto* column = new QVBoxLayout(m_conView);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    m_appImageView = new AspectFillLabel(m_conView);
    m_appImageView->setFixedSize(IconSide, IconSide);
    m_nameLabel = ViewStyle::elidedLabel({}, nameColor(false), 12, m_conView);
    m_nameLabel->setAlignment(Qt::AlignCenter);
    // Without text interaction the label leaves mouse presses to the container under it.
    m_nameLabel->setTextInteractionFlags(Qt::NoTextInteraction);
    // Equal stretches above and below keep the icon and name centred vertically.
    column->addStretch();
    column->addWidget(m_appImageView, 0, Qt::AlignHCenter);
    column->addWidget(m_nameLabel);
    column->addStretch();
    m_conView->hoverStateChanged = [this](bool hovered) { ViewStyle::setTextColor(m_nameLabel, nameColor(hovered)); };
    connect(m_conView, &KVCustomHoverView::clicked, this, [this]() {
        if (clickBlock) {
            clickBlock();
        }
    });
}

void AppListItemView::setIconSide(int side)
{
    m_appImageView->setFixedSize(side, side);
}

void AppListItemView::setName(const QString& name)
{
    m_nameLabel->setFullText(name);
    m_nameLabel->setToolTip(name);
}

void AppListItemView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // No layout holds the container, so it is sized by hand here.
    m_conView->setGeometry(rect());
}
