// See AppAccBtnItemView.h.
#include "AppAccBtnItemView.h"

#include "Common/AppImages.h"

#include <QLabel>
#include <QMouseEvent>

AppAccBtnItemView::AppAccBtnItemView(QWidget* parent) : QWidget(parent)
{
    setEnabled(false);
    m_iconImageView = new QLabel(this);
    m_iconImageView->setScaledContents(true);
    showImage(QStringLiteral("acc_btn_bg_img"));
}

void AppAccBtnItemView::showImage(const QString& name)
{
    m_imageName = name;
    m_iconImageView->setObjectName(name);
    m_iconImageView->setPixmap(Ui::pixmap(name, size().isEmpty() ? QSize(190, 190) : size()));
}

void AppAccBtnItemView::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
    event->accept(); // taken here, not passed on to the button around the item
    if (isEnabled() && clickBlock) {
        clickBlock();
    }
}

void AppAccBtnItemView::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    if (isEnabled()) {
        showImage(QStringLiteral("acc_btn_bg_img_hover"));
    }
}

void AppAccBtnItemView::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    if (isEnabled()) {
        showImage(QStringLiteral("acc_btn_bg_img"));
    }
}

void AppAccBtnItemView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_iconImageView->setGeometry(rect());
}
