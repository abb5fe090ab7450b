// The history of a zone in the zone and node window: one KVHistroyNodeCell per recently used node
// (the day of use and the node's name), and GameServerNodeTipView, the dark tip bubble the two
// latency hint buttons show until the next click in the window.
#pragma once

#include "Common/ElidedLabel.h"
#include "Common/HoverCell.h"
#include "Storage/NodeModels.h"

#include <QPointer>
#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

class KVHistroyNodeCell : public HoverCell {
    Q_OBJECT
public:
    explicit KVHistroyNodeCell(QWidget* parent = nullptr);
    void configure(const KVNodeInfoModel& node);
    void updateStyle() override;

    bool selectStatus = false;
    QLabel* timeLabel() const { return m_timeLabel; }
    ElidedLabel* nodeLabel() const { return m_nodeLabel; }
    QWidget* hoverView() const { return m_hoverView; }

protected:
    // The highlight spans the whole row at whatever width the list gives it.
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* m_hoverView;
    QLabel* m_timeLabel;
    ElidedLabel* m_nodeLabel;
};

class GameServerNodeTipView : public QWidget {
    Q_OBJECT
public:
    static constexpr int Width = 144;
    static constexpr int Height = 56;

    // A 144 × 56 tip centred under the anchor, 2 points below it, inside the container (moved
    // sideways to stay whole in it, its arrow still at the anchor), wherever the anchor goes while
    // it shows; a click anywhere in the container (the tip included) removes it.
    static GameServerNodeTipView* show(QWidget* container, QWidget* anchor, const QString& text);
    QString text() const;
    // Where the arrow's point stands, from the tip's left edge.
    int arrowX() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static constexpr int Radius = 8;
    static constexpr int ArrowHeight = 6;
    static constexpr int ArrowHalfWidth = 5;

    explicit GameServerNodeTipView(QWidget* container);
    QLabel* m_infoLabel;
    QPointer<QWidget> m_anchor;
    QPushButton* m_coverBtn = nullptr;
};
