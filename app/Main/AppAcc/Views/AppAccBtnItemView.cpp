// See AppAccBtnItemView.h.
#include "AppAccBtnItemView.h"

#include "Common/AppImages.h"
#include "Common/LeftClick.h"
#include "Common/UiHelpers.h"

#include <QPainter>

// Paints the button's background picture and passes left clicks to clickBlock. Pointer events only
// choose the picture's name and ask for a repaint; the pixmap itself is made while painting. It
// starts disabled, so its owner must enable it.
AppAccBtnItemView::AppAccBtnItemView(QWidget* parent) : QWidget(parent)
{
    setEnabled(false);
    showImage(QStringLiteral("acc_btn_bg_img"));
    Ui::onLeftClick(this, [this]() {
        if (clickBlock) {
            clickBlock();
        }
    });
}

void AppAccBtnItemView::showImage(const QString& name)
{
    m_imageName = name;
    m_image = {};
    update();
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
    // Sizes are compared without the pixel ratio: 380 pixels at ratio 2 still match a side of 190.
    if (m_image.isNull() || m_image.deviceIndependentSize().toSize() != size()) {
        m_image = Ui::pixmap(m_imageName, size());
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_image);
}
