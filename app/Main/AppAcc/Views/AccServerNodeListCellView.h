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

class GameScreens;
class QLabel;
class SpinnerView;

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

// A spinner while no latency is known (0 or less), else one of three quality levels.
class AccNodeQualityView : public QWidget {
    Q_OBJECT
public:
    explicit AccNodeQualityView(QWidget* parent = nullptr);
    void updateQuality(double delay);
    QString imageName() const { return m_imageName; }
    bool spinning() const;

private:
    QString m_imageName;
    SpinnerView* m_spinner;
    QLabel* m_level;
};

class AccServerNodeListCellView : public HoverCell {
    Q_OBJECT
public:
    AccServerNodeListCellView(GameScreens& screens, NodeRow row, QWidget* parent = nullptr);
    void updateStyle() override;

    NodeRow item() const { return m_item; }
    QString iconName() const { return m_iconName; }
    QString text() const;
    bool badgeShown() const;
    bool loadingShown() const;
    bool recommendShown() const;
    AccNodeQualityView* qualityView() const { return m_quality; }

private:
    GameScreens& m_screens;
    NodeRow m_item;
    QString m_iconName;
    QLabel* m_contentLabel = nullptr;
    QLabel* m_icon = nullptr;
    QWidget* m_accingBg = nullptr;
    SpinnerView* m_animationIcon = nullptr;
    SpinnerView* m_loading = nullptr;
    QLabel* m_recommendIcon = nullptr;
    AccNodeQualityView* m_quality = nullptr;
};
