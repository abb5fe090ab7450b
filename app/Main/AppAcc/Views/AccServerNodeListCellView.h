// The rows of the application screen's node choice panel, one view per kind of row: the automatic
// choice, a server area (with its spinner while its nodes load), a relay node with its measured
// quality, and the gaps between them. Each shows hover, choice or expansion, and whether its line
// is the one a running application acceleration uses. Also the node quality icon.
#pragma once

#include "Common/HoverCell.h"
#include "Storage/NodeModels.h"

#include <QWidget>
#include <memory>
#include <optional>

class AnimationImageView;
class ElidedLabel;
class GameScreens;
class QLabel;

// One row of the node choice panel; rows are told apart by identity.
struct NodeListWrapperModel {
    enum class ListCellType { server = 0, autoServer = 1, node = 2, spacing = 3 };
    std::optional<AccAreaInfo> serverInfo;
    std::optional<AccNodeDetailModel> nodeInfo;
    // A server row's nodes once loaded, probed and sorted: the area's cache while the row lives.
    std::optional<QList<AccNodeDetailModel>> nodesArr;
    ListCellType type = ListCellType::spacing;
    bool isSelected = false; // server: expanded; automatic and node: the current choice
    bool loading = false;    // server: its nodes are being fetched and probed
};
using NodeRow = std::shared_ptr<NodeListWrapperModel>;

// A turning waiting icon while no latency is known (0 or less), else the picture of one of three
// quality levels.
class AccNodeQualityView : public QWidget {
    Q_OBJECT
public:
    static constexpr int Side = 16;

    explicit AccNodeQualityView(QWidget* parent = nullptr);
    void updateQuality(double delay);
    QString imageName() const { return m_imageName; }
    bool spinning() const;

private:
    QString m_imageName;
    AnimationImageView* m_icon;
};

class AccServerNodeListCellView : public HoverCell {
    Q_OBJECT
public:
    // Rows are this high; the gaps between them are 8.
    static constexpr int RowHeight = 56;
    static constexpr int SpacingHeight = 8;

    AccServerNodeListCellView(GameScreens& screens, NodeRow row, QWidget* parent = nullptr);
    // Shows `row` (of this view's kind), as the panel does with a row view it reuses on a reload; a
    // spinner that turns and still should keeps turning.
    void configure(NodeRow row);
    void updateStyle() override;

    NodeListWrapperModel::ListCellType type() const { return m_type; }
    NodeRow item() const { return m_item; }
    QString iconName() const { return m_iconName; }
    QString text() const;
    bool badgeShown() const;
    // The badge's "加速中" (automatic and server rows).
    QLabel* badgeLabel() const { return m_badgeLabel; }
    bool loadingShown() const;
    bool recommendShown() const;
    AccNodeQualityView* qualityView() const { return m_quality; }
    // The turning pictures: the server row's loading spinner and the accelerating badge's spinner.
    AnimationImageView* loadingView() const { return m_loading; }
    AnimationImageView* badgeSpinner() const { return m_animationIcon; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void makeBadge();
    void layoutParts();

    GameScreens& m_screens;
    NodeRow m_item;
    const NodeListWrapperModel::ListCellType m_type;
    QString m_iconName;
    QColor m_background;
    ElidedLabel* m_contentLabel = nullptr;
    QLabel* m_icon = nullptr;
    QWidget* m_accingBg = nullptr;
    AnimationImageView* m_animationIcon = nullptr;
    QLabel* m_badgeLabel = nullptr;
    AnimationImageView* m_loading = nullptr;
    QLabel* m_recommendIcon = nullptr;
    AccNodeQualityView* m_quality = nullptr;
};
