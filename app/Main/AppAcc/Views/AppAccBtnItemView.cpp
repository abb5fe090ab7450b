// See AppAccBtnItemView.h.
#include "AppAccBtnItemView.h"

#include "Common/AppImages.h"
#include "Common/UiHelpers.h"

#include <QMouseEvent>
#include <QPainter>

AppAccBtnItemView::AppAccBtnItemView(QWidget* parent) : QWidget(parent)
{
    setEnabled(false);
    showImage(QStringLiteral("acc_btn_bg_img"));
}

void AppAccBtnItemView::showImage(const QString& name)
{
    m_imageName = name;
    m_image = {};
    update();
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
    if (isEnabled() && Ui::inActiveWindow(this)) {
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

void AppAccBtnItemView::paintEvent(QPaintEvent*)
{
    if (m_image.isNull() || m_image.deviceIndependentSize().toSize() != size()) {
        m_image = Ui::pixmap(m_imageName, size());
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_image);
}
