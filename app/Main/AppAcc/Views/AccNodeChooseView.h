// The node choice panel of the application screen: the automatic choice, or one relay node of one
// server area. It lists the areas of the web API, loads an area's nodes from the node service when
// the user opens it, measures every node with UDP echo probes, sorts them by delay and tells its
// host the choice. While an application acceleration runs it marks the line in use and asks before
// switching. Node lists and probe results of an earlier showing are stale and change nothing.
#pragma once

#include "AccServerNodeListCellView.h"
#include "Common/AnswerGate.h"
#include "SlideInPanel.h"

#include <QWidget>
#include <functional>
#include <optional>

class GameScreens;
class QPushButton;
class QVBoxLayout;

class AccNodeChooseView : public SlideInPanel {
    Q_OBJECT
public:
    explicit AccNodeChooseView(GameScreens& screens, QWidget* parent = nullptr);

    // Slides in over the host and loads the areas (nothing while it shows already).
    void show(QWidget* host);
    // Empty: the automatic choice.
    std::function<void(const std::optional<AccNodeDetailModel>&)> nodeSelctedCallBack;

    // How long the probes run before the nodes are sorted (1.5 s).
    void setProbeWindowMs(int ms) { m_probeWindowMs = ms; }
    // Sorting: by delay, an empty or zero delay counting as 1000, keeping the service's order.
    static QList<AccNodeDetailModel> sortedByDelay(const QList<AccNodeDetailModel>& nodes);

    const QList<NodeRow>& dataSource() const { return m_dataSource; }
    bool loadErrorShown() const;
    // A user's click on the row at the index.
    void handleSelection(int index);
    void reGetServerAction();
    QList<AccServerNodeListCellView*> rowViews() const { return m_rowViews; }

private:
    void requestAreaList();
    void buildRows(const AccAreaListInfoModel& list);
    void requestNodeList(const NodeRow& row);
    void probeNodes(const QList<AccNodeDetailModel>& nodes, std::function<void(const QList<AccNodeDetailModel>&)> done);
    void showNodes(const QList<AccNodeDetailModel>& nodes, const NodeRow& row);
    void removeNodeRows();
    void selectNode(const NodeRow& row);
    void selectAutoServer(const NodeRow& row);
    void reload();
    void setLoadErrorShown(bool shown);

    GameScreens& m_screens;
    QList<NodeRow> m_dataSource;
    NodeRow m_selectedItem;
    NodeRow m_selectedNode;
    AnswerGate m_areasGate; // the area list, asked once per showing and on "retry"
    AnswerGate m_nodesGate; // the node lists of the areas, one per showing
    int m_probeWindowMs = 1500;
    QWidget* m_contentBackView;
    QVBoxLayout* m_rows;
    QWidget* m_scroll;
    QWidget* m_loadErrorView;
    QList<AccServerNodeListCellView*> m_rowViews;
};
