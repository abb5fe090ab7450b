// See HomeFunctionItemContent.h.
#include "HomeFunctionItemContent.h"

#include "Common/AppImages.h"
#include "Common/HexColor.h"
#include "Common/UiHelpers.h"

#include <QLabel>

// Shows an icon over a small title, with a highlight square behind them. The pointer events keep
// isHover and the square in step by themselves, while itemSelected is a plain field: whoever
// changes it must call updateLook() to have the title recoloured.
HomeFunctionItemContent::HomeFunctionItemContent(QWidget* parent)
    : QWidget(parent), m_hoverBgView(new QWidget(this)), m_icon(new QLabel(this)), m_nameLabel(new QLabel(this))
{
    setupViews();
}

void HomeFunctionItemContent::setupViews()
{
    m_hoverBgView->setObjectName(QStringLiteral("hoverBgView"));
    m_hoverBgView->setAttribute(Qt::WA_StyledBackground);
    m_hoverBgView->setStyleSheet(
        QStringLiteral("#hoverBgView { background: rgba(255,255,255,0.15); border-radius: 8px; }"));
    m_hoverBgView->setFixedSize(64, 64);
    m_hoverBgView->hide();
    m_icon->setFixedSize(24, 24);
    // This icon and the text below stand until they are replaced through icon() and nameLabel();
    // the green title lasts until the first updateLook().
    m_icon->setPixmap(Ui::pixmap(QStringLiteral("icon_main_item_game_selected"), QSize(24, 24)));
    m_nameLabel->setText(QStringLiteral("影音加速"));
    m_nameLabel->setAlignment(Qt::AlignCenter);
    QFont font = m_nameLabel->font();
    font.setPixelSize(10);
    m_nameLabel->setFont(font);
    m_nameLabel->setStyleSheet(QStringLiteral("background: transparent; color: rgb(6,208,153);"));
    setMinimumSize(64, 64);
}

// Redraws the square and the title colour from the two flags; the icon is not touched, so a
// selected picture has to be set separately.
void HomeFunctionItemContent::updateLook()
{
    m_hoverBgView->setVisible(isHover);
    const QColor title = itemSelected ? QColor(Qt::white) : Ui::fromHex(QStringLiteral("#8B8B8D"));
    m_nameLabel->setStyleSheet(QStringLiteral("background: transparent; color: %1;").arg(title.name()));
}

void HomeFunctionItemContent::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    // A row entered while its window is inactive stays unlit, even if the window is activated
    // under a resting pointer, until the pointer enters again. Leaving clears the highlight
    // whatever the window's state.
    if (window()->isActiveWindow()) {
        isHover = true;
        m_hoverBgView->show();
    }
}

void HomeFunctionItemContent::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    isHover = false;
    m_hoverBgView->hide();
}

void HomeFunctionItemContent::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_hoverBgView->move((width() - 64) / 2, (height() - 64) / 2);
    m_icon->move((width() - 24) / 2, 12);
    // In a 64 x 64 row the square fills the row, the icon sits at (20, 12) and the title starts at
    // y = 42.
    m_nameLabel->setGeometry(0, 12 + 24 + 6, width(), m_nameLabel->sizeHint().height());
}
