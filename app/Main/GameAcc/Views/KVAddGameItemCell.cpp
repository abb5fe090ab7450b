// See KVAddGameItemCell.h.
#include "KVAddGameItemCell.h"

#include "Common/Animations.h"
#include "Common/AppImages.h"
#include "Common/GradientLayers.h"
#include "Common/ImageViews.h"
#include "ViewStyle.h"

// Builds a fixed 140 × 190 tile with a plus centred in its upper square, and changes its look as
// the pointer enters and leaves. The two handlers must stay a pair: the gradient added on entering
// is removed on leaving, and the square's alpha goes from 0.1 to 0.15 and back.
KVAddGameItemCell::KVAddGameItemCell(QWidget* parent) : QWidget(parent)
{
    setFixedSize(140, 190);
    m_bgView = new QWidget(this);
    m_bgView->setGeometry(0, 0, 140, 140);
    setBackgroundAlpha(0.1);
    m_addIcon = new AnimationImageView(m_bgView);
    m_addIcon->setObjectName(QStringLiteral("kv_add_game_icon"));
    m_addIcon->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_addIcon->setGeometry(50, 50, 40, 40);
    m_addIcon->setPixmap(Ui::pixmap(QStringLiteral("kv_add_game_icon"), m_addIcon->size()));
}

void KVAddGameItemCell::setBackgroundAlpha(double alpha)
{
    ViewStyle::setBox(m_bgView, ViewStyle::hex("#FFFFFF", alpha), 16);
}

void KVAddGameItemCell::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    // The turn is shown only: when it ends the plus stands unturned again.
    AnimationImageView* icon = m_addIcon;
    // The callback sets the angle at once from 90 to 0, without turning back.
    Animations::turn(icon, 0, SpinDegrees, SpinMs, [icon]() { icon->setAngle(0); });
    Ui::addVerticalGradient(this, ViewStyle::hex("#000000", 0.06), ViewStyle::hex("#000000", 0.03), {});
    setBackgroundAlpha(0.15);
}

void KVAddGameItemCell::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    // This turn already ends at 0, so it needs no callback.
    Animations::turn(m_addIcon, SpinDegrees, 0, SpinMs);
    Ui::removeGradientLayers(this);
    setBackgroundAlpha(0.1);
}
