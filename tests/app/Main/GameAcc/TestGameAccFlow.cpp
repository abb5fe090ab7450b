// A user's way through the game screens: find a game in the catalogue, open its zone and node
// choice from the detail panel, let the window rank two nodes by UDP echo latency (real responders
// on loopback), accelerate on the fastest through the app's own start pipeline, and see the panel
// reach the accelerated state (the helper's statuses played by the scripted stand-in); the game is
// then first among the user's games, its tile showing the running time.
#include "AppTestMain.h"
#include "GuiTestHelpers.h"
#include "Main/GameAcc/ViewControllers/GameAccViewController.h"
#include "Main/GameAcc/ViewControllers/GameStoreListViewController.h"
#include "Main/GameAcc/ViewControllers/MineGameListViewController.h"
#include "Main/GameAcc/Views/GameGrid.h"
#include "Main/GameAcc/Views/MineGameListItem.h"
#include "Main/GameAcc/Windows/KVServerNodeChooseWindowController.h"
#include "Main/GameAccDetail/GameAccDetailView.h"
#include "Main/GameAccDetail/Views/GameAccBottomBtnView.h"
#include "Main/GameAccDetail/Views/GameAccSuccessAlertWindow.h"
#include "ScriptedAcceleration.h"
#include "UdpEchoResponders.h"

#include <QLabel>

class TestGameAccFlow : public ScriptedScreensTest {
    Q_OBJECT
private:
    void afterScreensInit() override { m_ctx->defaults.setValue(GameAccSuccessAlertWindow::NotShowKey, true); }
    void beforeScreensCleanup() override
    {
        closeAllWindows();
        m_screens.reset();
    }

private slots:
    void findChooseByLatencyAndAccelerate()
    {
        // Two nodes of the game's first zone: 150 ms away, and 5 ms away with 20 ms on to the area.
        UdpEchoResponders nodes(
            QJsonArray{QJsonObject{{"bind", "127.0.0.2"}, {"delay_ms", 150}},
                       QJsonObject{{"bind", "127.0.0.3"},
                                   {"delay_ms", 5},
                                   {"areas", QJsonArray{QJsonObject{{"area", "asia"}, {"delay", 20}}}}}});
        QVERIFY(nodes.ok());
        m_server.setState("game_nodes",
                          QJsonObject{{"10031", QJsonArray{QJsonObject{{"host_name", "慢"},
                                                                       {"public_ip", "127.0.0.2"},
                                                                       {"ping_ports", QJsonArray{nodes.port(0)}}},
                                                           QJsonObject{{"host_name", "快"},
                                                                       {"public_ip", "127.0.0.3"},
                                                                       {"ping_ports", QJsonArray{nodes.port(1)}}}}}});
        GameAccViewController tab(*m_screens);
        tab.resize(900, 800);
        tab.show();
        tab.setShowType(GameAccViewController::ShowType::gameStore);
        GameStoreListViewController* store = tab.gameStoreVc();
        QVERIFY(waitUntil([store]() { return store->gameDataArray().size() == 20; }));

        // The game from the catalogue: no stored choice, so the panel opens without zone and node.
        store->selectItem(3);
        GameAccDetailView* panel = m_screens->existingPanel();
        QVERIFY(waitUntil([this]() { return m_screens->existingPanel() && m_screens->existingPanel()->isVisible(); }));
        panel = m_screens->existingPanel();
        QCOMPARE(panel->gameInfo()->game_id, 1003);
        QVERIFY(!tab.contentView()->isVisible()); // the panel covers the tab
        QCOMPARE(panel->uiStatus(), EAcceleratorUIStatus::off);
        QVERIFY(gameStarts().isEmpty());

        // The zone and node selector opens the window, which ranks the nodes by latency.
        panel->areaNodeClicked();
        KVServerNodeChooseWindowController* window = KVServerNodeChooseWindowController::current();
        QVERIFY(window);
        QVERIFY(waitUntil([window]() { return !window->isLoading(); }));
        QCOMPARE(window->nodes().size(), 2);
        QCOMPARE(window->nodes().at(0).public_ip, "127.0.0.3");
        QVERIFY(window->nodes().at(0).gameDelay.value_or(0) >= 25);
        window->accAction();

        // The panel starts on that line and reaches the accelerated state.
        QVERIFY(waitUntil([this]() { return gameStarts().size() == 1; }));
        QCOMPARE(gameStarts().at(0)["server"]["address"].toString(), "127.0.0.3");
        QCOMPARE(gameStarts().at(0)["client"]["serverid"].toInteger(), 10031);
        QCOMPARE(gameStarts().at(0)["client"]["select_zone_flag"].toString(), "asia");
        play(EAcceleratorStatus::connecting);
        play(EAcceleratorStatus::on);
        QVERIFY(waitUntil([panel]() { return panel->btnView()->group() == GameAccBottomBtnView::Group::running; }));
        QVERIFY(m_screens->isAccelerating());

        // Leaving the panel shows the user's games, with the accelerated game first.
        panel->dismiss();
        QVERIFY(waitUntil([&tab]() { return tab.contentView()->isVisible(); }));
        QCOMPARE(tab.showType(), std::optional(GameAccViewController::ShowType::mineGame));
        QVERIFY(waitUntil([&tab]() {
            return !tab.mineGameVc()->datasource().isEmpty() && tab.mineGameVc()->datasource().first().game_id == 1003;
        }));
        // Its tile shows the running time of each tick (the tiles may be made again meanwhile).
        QVERIFY(waitUntil([this, &tab]() {
            emit m_ctx->accelerator.accDurationTick("00:00:07", 7);
            const QList<QWidget*> tiles = tab.mineGameVc()->grid()->tiles();
            auto* first = tiles.isEmpty() ? nullptr : qobject_cast<MineGameListItem*>(tiles.first());
            return first && first->accTimeLabel()->text() == "00:00:07";
        }));
    }
};

CORVANE_TEST_MAIN(TestGameAccFlow)
#include "TestGameAccFlow.moc"
