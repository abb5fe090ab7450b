// See CVSettingPopoverButton.h.
#include "CVSettingPopoverButton.h"

#include "Common/AppImages.h"
#include "Common/LeftClick.h"

#include <QLabel>

// Builds a clickable row from an icon and an elided title, and restyles both as the pointer enters
// and leaves. Each look is painted by setHovered(), which the constructor also calls so that the
// row has its resting look before any pointer event.
CVSettingPopoverButton::CVSettingPopoverButton(QString normalIcon, QString hoverIcon, const QString& title,
                                               QWidget* parent)
    : QWidget(parent), m_normalIcon(std::move(normalIcon)), m_hoverIcon(std::move(hoverIcon)),
      m_iconImageView(new QLabel(this)), m_titleLabel(new ElidedLabel(title, this))
{
    setAttribute(Qt::WA_StyledBackground);
    m_iconImageView->setFixedSize(20, 20);
    m_iconImageView->setStyleSheet(QStringLiteral("background: transparent;"));
    setCursor(Qt::PointingHandCursor);
    QFont font = m_titleLabel->font();
    font.setPixelSize(16);
    m_titleLabel->setFont(font);
    setHovered(false);
    Ui::onLeftClick(this, [this]() {
        // Looked up at click time, so the owner may set the callback after construction.
        if (clickedCallback) {
            clickedCallback();
        }
    });
}

void CVSettingPopoverButton::setHovered(bool hovered)
{
    const QString& icon = hovered ? m_hoverIcon : m_normalIcon;
    m_iconImageView->setObjectName(icon);
    m_iconImageView->setPixmap(Ui::pixmap(icon, QSize(20, 20)));
    m_titleLabel->setStyleSheet(
        QStringLiteral("color: rgba(255,255,255,%1); background: transparent;").arg(hovered ? 1.0 : 0.8));
    // The class name in the selector keeps the rounded ground off the icon and title inside.
    setStyleSheet(QStringLiteral("CVSettingPopoverButton { border-radius: 16px; background: %1; }")
                      .arg(hovered ? QStringLiteral("rgba(255,255,255,0.1)") : QStringLiteral("transparent")));
}

void CVSettingPopoverButton::resizeEvent(QResizeEvent*)
{
    m_iconImageView->move(23, (height() - 20) / 2);
    const int left = 23 + 20 + 10;
    // At a width of 170 the title starts at 53 and gets 107; below 63 the width is held at 0.
    m_titleLabel->setGeometry(left, 0, std::max(0, width() - left - 10), height());
}
