// Pictures of the main window on a virtual X display while its size changes under what is open: the
// more-applications panel, the node panel and the game panel (failed, with its error row, notice
// and news) after the window went from 1000 x 660 to 900 x 600 and to 1200 x 760; my games and the
// catalogue with ten games at 900 x 600; and the zone window while its first node list is on its
// way. Each is kept as a PNG in the build's screenshot folder and must show something; each panel
// must still cover its host and each grid must show its tiles whole.
#include "AppScreenFixtures.h"
#include "AppTestMain.h"
#include "Common/Animations.h"
#include "Common/CVHoverButton.h"
#include "Common/KVProgressHUD.h"
#include "Common/UiHelpers.h"
#include "GuiTestHelpers.h"
#include "Main/AppAcc/ViewControllers/AppNewAccViewController.h"
#include "Main/AppAcc/Views/AccAppListView.h"
#include "Main/AppAcc/Views/AccNodeChooseView.h"
#include "Main/GameAcc/ViewControllers/GameAccViewController.h"
#include "Main/GameAcc/ViewControllers/GameStoreListViewController.h"
#include "Main/GameAcc/ViewControllers/MineGameListViewController.h"
#include "Main/GameAcc/Views/GameGrid.h"
#include "Main/GameAcc/Windows/KVServerNodeChooseWindowController.h"
#include "Main/GameAccDetail/AccelerationScreens.h"
#include "Main/GameAccDetail/GameAccDetailView.h"
#include "Main/GameAccDetail/Views/GameAccSuccessAlertWindow.h"
#include "Main/GameAccDetail/Views/News/AccNewsInfoView.h"
#include "Main/Home/MainViewController.h"
#include "Screenshots.h"
#include "ScriptedAcceleration.h"
#include "Storage/KVDBManager.h"

#include <QScreen>

class TestScreenshotsResized : public ScriptedScreensTest {
    Q_OBJECT
private:
    std::unique_ptr<AccelerationScreens> m_shell;
    std::unique_ptr<MainViewController> m_window;

    void afterScreensInit() override
    {
        Ui::applyAppPalette(); // as the app starts
        m_ctx->defaults.setValue(GameAccSuccessAlertWindow::NotShowKey, true);
        m_server.setState("speedup_apps", supportedApplications(10));
        m_shell = std::make_unique<AccelerationScreens>();
        m_window = std::make_unique<MainViewController>(*m_ctx, m_shell.get());
        m_window->resize(1000, 660);
        m_window->show();
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }
    void beforeScreensCleanup() override
    {
        closeAllWindows();
        m_window.reset();
        m_shell.reset();
    }

    void resize(const QSize& size)
    {
        m_window->resize(size);
        QVERIFY(waitUntil([this, size]() { return m_window->size() == size; }));
    }
    // The window as the screen shows it, once its pictures and slides have settled.
    void keep(QWidget* window, const QString& name)
    {
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTest::qWait(400);
        const QImage shot = window->screen()->grabWindow(window->winId()).toImage();
        QVERIFY(saveScreenshot(shot, name));
        const QString problem = screenshotBlankness(shot);
        QVERIFY2(problem.isEmpty(), qPrintable(name + ": " + problem));
    }
    // The panel covers the whole window, its box rests at the window's right edge, and the blurred
    // backdrop was taken of the window at this size.
    static QString panelProblem(const SlideInPanel* panel)
    {
        const QWidget* host = panel->parentWidget();
        if (panel->geometry() != host->rect()) {
            return QStringLiteral("the panel does not cover its window");
        }
        const QWidget* box = panel->contentBox();
        if (box->geometry().right() != panel->width() - 1 || box->height() != panel->height()) {
            return QStringLiteral("the box is not at the window's right edge");
        }
        const QPixmap backdrop = panel->backdrop();
        return (QSizeF(backdrop.size()) / backdrop.devicePixelRatio()).toSize() == box->size()
                   ? QString()
                   : QStringLiteral("the backdrop is of another size than the box");
    }
    // Shows the panel, then keeps it at 900 x 600 and at 1200 x 760.
    void keepResized(const SlideInPanel* panel, const QString& name)
    {
        for (const QSize& size : {QSize(900, 600), QSize(1200, 760)}) {
            resize(size);
            QVERIFY(waitUntil([panel]() { return panelProblem(panel).isEmpty(); }));
            keep(m_window.get(), QStringLiteral("resized-%1x%2-%3").arg(size.width()).arg(size.height()).arg(name));
        }
        resize(QSize(1000, 660));
    }
    AppNewAccViewController* applicationScreen()
    {
        m_window->selectSidebarItem(0);
        auto* screen = qobject_cast<AppNewAccViewController*>(m_window->currentScreen());
        return screen && waitUntil([screen]() { return screen->appListView()->apps().size() == 8; }) ? screen : nullptr;
    }
    GameAccViewController* gameTab()
    {
        m_window->selectSidebarItem(1);
        return qobject_cast<GameAccViewController*>(m_window->currentScreen());
    }
    // Why the grid does not show every tile of its visible rows whole; empty when it does.
    static QString cutTiles(const GameGrid* grid)
    {
        for (const QWidget* tile : grid->tiles()) {
            const QRect at(tile->mapTo(grid->viewport(), QPoint(0, 0)), tile->size());
            if (at.left() < 0 || at.right() >= grid->viewport()->width()) {
                return QStringLiteral("a tile at x %1 is cut by the grid's %2 width")
                    .arg(at.x())
                    .arg(grid->viewport()->width());
            }
        }
        return {};
    }

private slots:
    void sidePanels()
    {
        AppNewAccViewController* screen = applicationScreen();
        QVERIFY(screen);
        screen->moreBtn()->click();
        AccAppMoreListView* more = screen->appMoreView();
        QVERIFY(waitUntil([more]() { return more->appListView()->apps().size() == 10; }));
        keepResized(more, QStringLiteral("more-applications"));
        more->dismiss();
        QVERIFY(waitUntil([more]() { return !more->isVisible(); }));

        screen->nodeRowClicked();
        AccNodeChooseView* nodes = screen->nodeChooseView();
        QVERIFY(waitUntil([nodes]() { return nodes->dataSource().size() >= 4; }));
        nodes->handleSelection(2);
        QVERIFY(waitUntil([nodes]() { return nodes->dataSource().size() > 6; }));
        keepResized(nodes, QStringLiteral("node-panel"));
    }

    // The game panel after a failed start: its error row, the notice line and a full news box.
    void gamePanel()
    {
        QJsonArray news;
        for (const char* title : {"新版本上线", "夏日狂欢活动开启", "服务器维护完成", "新赛季排位奖励公布"}) {
            news.append(QJsonObject{{"name", QString::fromUtf8(title)}, {"redirect_way", "NO_REDIRECT"}});
        }
        m_server.setState("game_news_default", news);
        QVERIFY(gameTab());
        GameScreens* screens = m_shell->screens();
        GameAccDetailView* panel = &screens->detailPanel();
        const KVGameInfo game = KVGameInfo::fromJson(
            QJsonObject{{"game_id", 1000},
                        {"game_name_cn", "永劫无间"},
                        {"game_name_en", "NARAKA: BLADEPOINT"},
                        {"zone_info", QJsonArray{QJsonObject{{"acct_id", 101}, {"name", "亚服"}, {"is_hot", 1}}}}});
        panel->show(game, game.zone_info.first(),
                    KVNodeInfoModel::fromJson(QJsonObject{{"host_name", "香港节点-1"}, {"public_ip", "127.0.0.9"}}),
                    screens->gameTabView, false);
        QVERIFY(waitUntil([panel]() { return panel->newsView()->isVisible() && panel->noticeShown(); }));
        panel->accelerateCurrentGame();
        QVERIFY(waitUntil([this]() { return gameStarts().size() == 1; }));
        play(EAcceleratorStatus::connecting);
        play(EAcceleratorStatus::off, 1009, QStringLiteral("节点连接超时，请稍后重试"));
        QVERIFY(waitUntil([panel]() { return panel->errorShown(); }));
        for (const QSize& size : {QSize(900, 600), QSize(1200, 760)}) {
            resize(size);
            QVERIFY(waitUntil([panel]() { return panel->geometry() == panel->parentWidget()->rect(); }));
            keep(m_window.get(), QStringLiteral("resized-%1x%2-game-panel").arg(size.width()).arg(size.height()));
        }
    }

    // Ten games in my games and in the catalogue, at the window's least size: four whole columns.
    void gameGrids()
    {
        m_server.setState("game_catalogue", QJsonObject{{"1", 10}});
        QVERIFY(m_ctx->store.saveSync([](QSqlDatabase& db) {
            QList<KVGameInfo> games;
            for (qint64 id = 1000; id < 1010; ++id) {
                games.append(KVGameInfo::fromJson(QJsonObject{{"game_id", id}}));
            }
            return KVDBManager::saveMyGames(games, {}, db);
        }));
        resize(QSize(900, 600));
        GameAccViewController* tab = gameTab();
        QVERIFY(tab);
        tab->setShowType(GameAccViewController::ShowType::mineGame);
        MineGameListViewController* mine = tab->mineGameVc();
        QVERIFY(waitUntil([mine]() { return mine->datasource().size() == 10; }));
        QVERIFY2(cutTiles(mine->grid()).isEmpty(), qPrintable(cutTiles(mine->grid())));
        keep(m_window.get(), QStringLiteral("resized-900x600-my-games"));
        tab->setShowType(GameAccViewController::ShowType::gameStore);
        GameStoreListViewController* store = tab->gameStoreVc();
        QVERIFY(waitUntil([store]() { return store->gameDataArray().size() == 10; }));
        QVERIFY2(cutTiles(store->grid()).isEmpty(), qPrintable(cutTiles(store->grid())));
        keep(m_window.get(), QStringLiteral("resized-900x600-game-store"));
    }

    // The zone window on its first opening, its node list still on its way: the progress panel over
    // the whole node column with "获取中，请稍后".
    void zoneWindowLoading()
    {
        m_server.mode(QStringLiteral("/api/common_bll/acct/v1/mac/node_assign"), QStringLiteral("slow"), 1, 3600);
        const KVGameInfo game = KVGameInfo::fromJson(
            QJsonObject{{"game_id", 1000},
                        {"game_name_cn", "永劫无间"},
                        {"zone_info", QJsonArray{QJsonObject{{"acct_id", 101}, {"name", "亚服"}, {"is_hot", 1}},
                                                 QJsonObject{{"acct_id", 102}, {"name", "国际服"}}}}});
        KVServerNodeChooseWindowController::chooseZoneAndNode(*m_shell->screens(), game, false, true, std::nullopt,
                                                              std::nullopt, {});
        KVServerNodeChooseWindowController* window = KVServerNodeChooseWindowController::current();
        QVERIFY(window);
        QVERIFY(window->isLoading());
        KVProgressHUD* hud = KVProgressHUD::shared();
        QVERIFY(hud && hud->isVisible());
        QCOMPARE(hud->geometry(), hud->parentWidget()->rect());
        QCOMPARE(KVProgressHUD::currentText(), QStringLiteral("获取中，请稍后"));
        keep(window, QStringLiteral("zone-window-loading"));
        window->close();
    }
};

CORVANE_TEST_MAIN(TestScreenshotsResized)
#include "TestScreenshotsResized.moc"
