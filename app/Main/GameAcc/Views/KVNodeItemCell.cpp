// See KVNodeItemCell.h.
#include "KVNodeItemCell.h"

#include "ViewStyle.h"

#include <QHBoxLayout>
#include <QLabel>

KVNodeItemCell::Look KVNodeItemCell::nodeDelayLook(const KVNodeInfoModel& node)
{
    if (!node.nodeDelay || *node.nodeDelay <= 0) {
        return {QStringLiteral("超时"), ViewStyle::hex("#FF5B5B"), {}};
    }
    return {ViewStyle::delayText(*node.nodeDelay) + QStringLiteral("ms"), ViewStyle::hex("#9D9D9E"), {}};
}

KVNodeItemCell::Look KVNodeItemCell::gameDelayLook(const KVNodeInfoModel& node)
{
    if (!node.gameDelay) {
        if (!node.nodeDelay || *node.nodeDelay <= 0) {
            return {QStringLiteral("超时"), ViewStyle::hex("#FF5B5B"), {}};
        }
        return {QStringLiteral("智能专线"), ViewStyle::hex("#36D179"), QStringLiteral("智能计算最快专线通道")};
    }
    const double g = *node.gameDelay;
    const QString text = g <= 0 ? QStringLiteral("超时") : ViewStyle::delayText(g) + QStringLiteral("ms");
    const QString color = g > 0 && g <= 100    ? QStringLiteral("#36D179")
                          : g > 100 && g < 200 ? QStringLiteral("#FF9F15")
                                               : QStringLiteral("#FF5B5B");
    return {text, ViewStyle::hex(color), {}};
}

KVNodeItemCell::KVNodeItemCell(QWidget* parent) : HoverCell(parent)
{
    setFixedHeight(46);
    m_hoverView = new QWidget(this);
    ViewStyle::setBox(m_hoverView, ViewStyle::hex("#FFFFFF", 0.06), 8);
    m_nodeLabel = ViewStyle::label(QStringLiteral("香港节点-12345-234-548489494994499"), ViewStyle::hex("#9D9D9E"), 12);
    m_nodeLabel->setMinimumWidth(10);
    m_nodeDelayLabel = ViewStyle::label(QStringLiteral("45ms"), ViewStyle::hex("#9D9D9E"), 12);
    m_gameDelayLabel = ViewStyle::label(QStringLiteral("45ms"), ViewStyle::hex("#FF0000"), 12);
    m_accingBg = ViewStyle::spinnerBadge(this, QStringLiteral("kv_node_choose_accing_rotate"), 14,
                                         QStringLiteral("kv_node_choose_accing_center"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(40, 3, 40, 3);
    row->addWidget(m_nodeLabel, 1);
    row->addWidget(m_accingBg);
    row->addSpacing(20);
    row->addWidget(m_nodeDelayLabel);
    row->addSpacing(60);
    row->addWidget(m_gameDelayLabel);
    updateStyle();
}

void KVNodeItemCell::configure(const KVNodeInfoModel& node)
{
    m_node = node;
    ViewStyle::setElidedText(m_nodeLabel, node.host_name);
    m_nodeLabel->setToolTip(node.host_name);
    const Look nodeLook = nodeDelayLook(node);
    m_nodeDelayLabel->setText(nodeLook.text);
    ViewStyle::setTextColor(m_nodeDelayLabel, nodeLook.color);
    m_gameDelayLabel->setToolTip({});
    const Look gameLook = gameDelayLook(node);
    m_gameDelayLabel->setText(gameLook.text);
    m_gameDelayLabel->setToolTip(gameLook.toolTip);
    ViewStyle::setTextColor(m_gameDelayLabel, gameLook.color);
}

void KVNodeItemCell::resizeEvent(QResizeEvent* event)
{
    HoverCell::resizeEvent(event);
    m_hoverView->setGeometry(rect().adjusted(24, 3, -24, -3));
}

void KVNodeItemCell::updateStyle()
{
    m_hoverView->setVisible(isHover || selectStatus);
    const QColor color = ViewStyle::hex(selectStatus ? "#FFFFFF" : "#9D9D9E");
    ViewStyle::setTextColor(m_nodeLabel, color);
    ViewStyle::setTextColor(m_nodeDelayLabel, color);
    m_hoverView->setGeometry(rect().adjusted(24, 3, -24, -3));
}

bool KVNodeItemCell::hoverViewShown() const
{
    return !m_hoverView->isHidden();
}
