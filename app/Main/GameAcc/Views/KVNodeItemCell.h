// One row of the node table of the zone and node window: the node's name, its own delay, the delay
// to the game through it coloured by quality, a marker for the node being accelerated, and a hover
// and selection highlight.
#pragma once

#include "Common/ElidedLabel.h"
#include "Common/HoverCell.h"
#include "Storage/NodeModels.h"

#include <QColor>
#include <QWidget>
#include <optional>

class QLabel;

class KVNodeItemCell : public HoverCell {
    Q_OBJECT
public:
    struct Look {
        QString text;
        QColor color;
        QString toolTip;
    };
    // "超时" in red for no answer; the delay in ms otherwise.
    static Look nodeDelayLook(const KVNodeInfoModel& node);
    // The game delay coloured green up to 100 ms, orange up to 199, red above; "智能专线" when only
    // the node delay is known.
    static Look gameDelayLook(const KVNodeInfoModel& node);

    explicit KVNodeItemCell(QWidget* parent = nullptr);
    void configure(const KVNodeInfoModel& node);
    void updateStyle() override;

    bool selectStatus = false;
    QWidget* accingBg() const { return m_accingBg; }
    ElidedLabel* nodeLabel() const { return m_nodeLabel; }
    QLabel* nodeDelayLabel() const { return m_nodeDelayLabel; }
    QLabel* gameDelayLabel() const { return m_gameDelayLabel; }
    bool hoverViewShown() const;
    QWidget* hoverView() const { return m_hoverView; }

protected:
    // The highlight keeps its insets at whatever width the list gives the row.
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The name from the left (as wide as its text and 5 more, at most up to 275 before the right
    // edge, the marker included), the marker 5 after it, and each delay at its own offset from the
    // right edge (the node delay ends 214 before it, the game delay 40 before it).
    void placeParts();

    std::optional<KVNodeInfoModel> m_node;
    QWidget* m_hoverView;
    ElidedLabel* m_nodeLabel;
    QLabel* m_nodeDelayLabel;
    QLabel* m_gameDelayLabel;
    QWidget* m_accingBg;
};
