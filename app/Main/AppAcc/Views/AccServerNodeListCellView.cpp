// See AccServerNodeListCellView.h.
#include "AccServerNodeListCellView.h"

#include "Common/AppImages.h"
#include "Main/GameAcc/Views/ViewStyle.h"
#include "Main/GameAccDetail/GameScreens.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

AccNodeQualityView::AccNodeQualityView(QWidget* parent) : QWidget(parent)
{
    setFixedSize(16, 16);
    m_spinner = new SpinnerView(this);
    m_spinner->setImage(QStringLiteral("icon_acc_loading_icon"));
    m_spinner->setGeometry(0, 0, 16, 16);
    m_level = new QLabel(this);
    m_level->setGeometry(0, 0, 16, 16);
    updateQuality(0);
}

void AccNodeQualityView::updateQuality(double delay)
{
    m_imageName = delay <= 0     ? QStringLiteral("icon_acc_loading_icon")
                  : delay <= 200 ? QStringLiteral("icon_acc_node_quality_level_three")
                  : delay <= 300 ? QStringLiteral("icon_acc_node_quality_level_two")
                                 : QStringLiteral("icon_acc_node_quality_level_one");
    const int bars = delay <= 0 ? 0 : delay <= 200 ? 3 : delay <= 300 ? 2 : 1;
    if (bars > 0) {
        m_level->setPixmap(Ui::pixmap(m_imageName, QSize(16, 16)));
    }
    m_level->setVisible(bars > 0);
    m_spinner->setSpinning(delay <= 0);
    m_spinner->setVisible(delay <= 0);
}

bool AccNodeQualityView::spinning() const
{
    return m_spinner->wantsSpinning();
}

AccServerNodeListCellView::AccServerNodeListCellView(GameScreens& screens, NodeRow row, QWidget* parent)
    : HoverCell(parent), m_screens(screens), m_item(std::move(row))
{
    using Type = NodeListWrapperModel::ListCellType;
    setAutoFillBackground(true);
    if (m_item->type == Type::spacing) {
        setFixedHeight(8);
        return;
    }
    setFixedHeight(56);
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(50, 0, 40, 0);
    line->setSpacing(10);
    m_icon = new QLabel(this);
    m_icon->setFixedSize(20, 20);
    m_contentLabel = ViewStyle::label(QStringLiteral("自动智能选线加速"), Qt::white, 16, this);
    if (m_item->type != Type::server) {
        line->addWidget(m_icon);
    }
    line->addWidget(m_contentLabel, 1);
    if (m_item->type == Type::autoServer || m_item->type == Type::server) {
        m_accingBg = new QWidget(this);
        auto* badge = new QVBoxLayout(m_accingBg);
        badge->setContentsMargins(0, 0, 0, 0);
        m_animationIcon = new SpinnerView(m_accingBg);
        m_animationIcon->setObjectName(QStringLiteral("kv_node_choose_accing_rotate"));
        m_animationIcon->setFixedSize(22, 22);
        badge->addWidget(m_animationIcon, 0, Qt::AlignHCenter);
        badge->addWidget(ViewStyle::label(QStringLiteral("加速中"), QColor(3, 183, 142, 204), 12, m_accingBg));
        line->addWidget(m_accingBg);
        m_accingBg->hide();
    }
    if (m_item->type == Type::server) {
        m_loading = new SpinnerView(this);
        m_loading->setObjectName(QStringLiteral("icon_acc_node_list_loading"));
        m_loading->setFixedSize(18, 18);
        line->addWidget(m_loading);
        line->addWidget(m_icon);
        m_recommendIcon = ViewStyle::label(QStringLiteral("荐"), ViewStyle::hex("#FF9F15"), 10, this);
        m_recommendIcon->setObjectName(QStringLiteral("icon_acc_server_recommend"));
        m_recommendIcon->setGeometry(0, 0, 20, 20);
        const AccAreaInfo area = m_item->serverInfo.value_or(AccAreaInfo());
        m_contentLabel->setText(area.areaNameCn);
        m_contentLabel->setToolTip(area.areaNameCn);
        m_recommendIcon->setVisible(area.isRecommend);
        const bool loading = m_item->loading;
        m_loading->setVisible(loading);
        m_loading->setSpinning(loading);
        m_icon->setVisible(!loading);
    }
    if (m_item->type == Type::node) {
        m_contentLabel->setText(m_item->nodeInfo ? m_item->nodeInfo->name : QString());
        m_quality = new AccNodeQualityView(this);
        line->addWidget(m_quality);
        m_quality->updateQuality(m_item->nodeInfo ? m_item->nodeInfo->delay.value_or(0) : 0);
    }
    updateStyle();
}

void AccServerNodeListCellView::updateStyle()
{
    using Type = NodeListWrapperModel::ListCellType;
    if (m_item->type == Type::spacing) {
        return;
    }
    const bool chosen = m_item->isSelected;
    QPalette palette = this->palette();
    if (m_item->type == Type::node) {
        palette.setColor(QPalette::Window, QColor(68, 73, 75, 204));
        m_iconName = chosen    ? QStringLiteral("icon_acc_mode_select")
                     : isHover ? QStringLiteral("icon_acc_mode_normal_hover")
                               : QStringLiteral("icon_acc_mode_unselect");
        ViewStyle::setTextColor(m_contentLabel, QColor(255, 255, 255, chosen || isHover ? 204 : 153));
    } else {
        palette.setColor(QPalette::Window, chosen || isHover ? QColor(69, 73, 75) : QColor(80, 84, 87));
        ViewStyle::setTextColor(m_contentLabel, chosen || isHover ? QColor(Qt::white) : QColor(255, 255, 255, 204));
        if (m_item->type == Type::autoServer) {
            m_iconName = chosen    ? QStringLiteral("icon_acc_mode_select")
                         : isHover ? QStringLiteral("icon_acc_mode_normal_hover")
                                   : QStringLiteral("icon_acc_mode_unselect");
        } else {
            m_iconName = chosen    ? QStringLiteral("icon_acc_node_mode_right_select")
                         : isHover ? QStringLiteral("icon_acc_node_mode_right")
                                   : QStringLiteral("icon_acc_node_mode_right_normal");
        }
    }
    setPalette(palette);
    m_icon->setText(m_item->type == Type::server ? (chosen ? QStringLiteral("⌄") : QStringLiteral("›"))
                                                 : (chosen ? QStringLiteral("●") : QStringLiteral("○")));
    m_icon->setObjectName(m_iconName);
    if (m_accingBg) {
        const bool appRuns = m_screens.isAppAccelerating();
        bool badge = false;
        if (m_item->type == Type::autoServer) {
            badge = appRuns && chosen;
        } else {
            const std::optional<AccNodeDetailModel>& accing = m_screens.accingAppNode();
            badge = appRuns && accing && m_item->serverInfo &&
                    m_item->serverInfo->areaNameEn == accing->areaListModel.areaNameEn;
        }
        m_accingBg->setVisible(badge);
        m_animationIcon->setSpinning(badge);
    }
}

QString AccServerNodeListCellView::text() const
{
    return m_contentLabel ? m_contentLabel->text() : QString();
}

bool AccServerNodeListCellView::badgeShown() const
{
    return m_accingBg && !m_accingBg->isHidden();
}

bool AccServerNodeListCellView::loadingShown() const
{
    return m_loading && !m_loading->isHidden();
}

bool AccServerNodeListCellView::recommendShown() const
{
    return m_recommendIcon && !m_recommendIcon->isHidden();
}
