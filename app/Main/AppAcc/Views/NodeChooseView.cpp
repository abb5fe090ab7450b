// See NodeChooseView.h.
#include "NodeChooseView.h"

#include "Common/AppImages.h"
#include "Common/EventViews.h"
#include "Main/GameAcc/Views/ViewStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace {

// Builds a fixed row of icon, name and icon between a background picture and a covering button.
// The row is placed by a layout, while the picture and the button lie outside it and are fitted to
// the view in resizeEvent. Each picture's asset name is also its widget's object name.
QLabel* imageView(const QString& name, QSize size, QWidget* parent)
{
    auto* view = new QLabel(parent);
    view->setObjectName(name);
    view->setFixedSize(size);
    view->setPixmap(Ui::pixmap(name, size));
    return view;
}

} // namespace

NodeChooseView::NodeChooseView(QWidget* parent) : QWidget(parent)
{
    setupUI();
}

void NodeChooseView::setupUI()
{
    // Made first so that it lies under everything else.
    m_backImageView = new QLabel(this);
    // resizeEvent reads this name back to load the picture, so changing it changes the background.
    m_backImageView->setObjectName(QStringLiteral("icon_app_acc_node_choose_back"));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(LabelGap);
    m_nodeLeftIcon = imageView(QStringLiteral("icon_app_acc_node_auto"), QSize(IconSide, IconSide), this);
    m_nodeNameLabel = new CustomLabel(this);
    m_nodeNameLabel->setText(QStringLiteral("自动模式（推荐）"));
    QFont font = m_nodeNameLabel->font();
    font.setPixelSize(13);
    m_nodeNameLabel->setFont(font);
    ViewStyle::setTextColor(m_nodeNameLabel, QColor(62, 69, 95));
    m_nodeRightIcon = imageView(QStringLiteral("icon_app_acc_node_select"), QSize(IconSide, IconSide), this);
    row->addWidget(m_nodeLeftIcon, 0, Qt::AlignVCenter);
    // The name takes all spare width: a view 200 wide leaves it 200 - 24 - 32 - 22 = 122.
    row->addWidget(m_nodeNameLabel, 1, Qt::AlignVCenter);
    row->addWidget(m_nodeRightIcon, 0, Qt::AlignVCenter);

    // Last, so that it lies over the row and every click on the view reaches it.
    m_backBtn = new QPushButton(this);
    m_backBtn->setFlat(true);
    m_backBtn->setStyleSheet(QStringLiteral("QPushButton{background:transparent;border:none;}"));
    m_backBtn->raise();
}

void NodeChooseView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_backImageView->setGeometry(rect());
    // Fetched again for each new size, so the picture always matches the view.
    m_backImageView->setPixmap(Ui::pixmap(m_backImageView->objectName(), size()));
    m_backBtn->setGeometry(rect());
}
