// The game tab against the test web API: the catalogue's segments, pages, empty and failed answers,
// the search with its empty and refused keywords, the user's games with their order, refresh,
// removal and the accelerated game first (never the applications' pseudo-game), and the window that
// asks the service for a missing game.
#include "Acceleration/AccGameUtil.h"
#include "AppServerTest.h"
#include "AppTestMain.h"
#include "Common/KVProgressHUD.h"
#include "Common/LoadFailViews.h"
#include "Common/UiHelpers.h"
#include "Common/WJToastView.h"
#include "ConsoleCapture.h"
#include "GuiTestHelpers.h"
#include "Main/GameAcc/ViewControllers/GameAccViewController.h"
#include "Main/GameAcc/ViewControllers/GameStoreListViewController.h"
#include "Main/GameAcc/ViewControllers/MineGameListViewController.h"
#include "Main/GameAcc/Views/GameGrid.h"
#include "Main/GameAcc/Views/GameTopSegmentView.h"
#include "Main/GameAcc/Views/MineGameListItem.h"
#include "Main/GameAcc/Views/SearchResultView.h"
#include "Main/GameAcc/Windows/FeedBackGameWindowController.h"
#include "Main/GameAccDetail/GameAccDetailView.h"
#include "Main/GameAccDetail/GameScreens.h"
#include "Screenshots.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>

namespace {

const QString GameList = QStringLiteral("/api/common_bll/v1/mac_game_list");
const QString Search = QStringLiteral("/api/common_bll/v1/game/mac_game_list/search/by_keyword");
const QString ByIds = QStringLiteral("/api/common_bll/v1/game/mac_game_list/by_game_ids");
const QString GameApply = QStringLiteral("/api/common_bll/v1/game_apply");

QList<qint64> idsOf(const QList<KVGameInfo>& games)
{
    QList<qint64> ids;
    for (const KVGameInfo& game : games) {
        ids.append(game.game_id);
    }
    return ids;
}

KVGameInfo stored(qint64 id)
{
    return KVGameInfo::fromJson(QJsonObject{{"game_id", id}, {"game_name_cn", QStringLiteral("存%1").arg(id)}});
}

} // namespace

class TestGameAccViewController : public AppServerTest {
    Q_OBJECT
private:
    std::unique_ptr<GameScreens> m_screens;

    void afterInit() override
    {
        signInLocally();
        m_screens = std::make_unique<GameScreens>(*m_ctx);
    }
    void beforeCleanup() override
    {
        closeAllWindows();
        m_screens.reset();
    }

private slots:
    void cataloguePagesAndSegments()
    {
        GameStoreListViewController store(*m_screens);
        store.resize(900, 700);
        store.show();
        QVERIFY(waitUntil([&store]() { return store.gameDataArray().size() == 20; }));
        GameTopSegmentView* bar = store.topSegmentView();
        QVERIFY(bar->isVisible());
        QCOMPARE(bar->showSegmentArray().size(), 3); // two categories and "平台"
        QCOMPARE(bar->items().at(1)->text(), "射击游戏大合...");
        QCOMPARE(bar->items().at(1)->toolTip(), "射击游戏大合集");
        QCOMPARE(GameTopSegmentView::itemText("射击游戏合集"), "射击游戏合集");
        QJsonObject query = m_server.requestsTo(GameList).at(0)["query"].toObject();
        QCOMPARE(query["page"].toString(), "1");
        QCOMPARE(query["limit"].toString(), "20");
        QCOMPARE(query["tag_id"].toString(), "1");
        QCOMPARE(query["sort_type"].toString(), "1");
        QTest::qWait(500); // the pictures arrive
        saveScreenshot(&store, QStringLiteral("game-catalogue"));

        // Scrolled to the end: the next pages, until one holds fewer than 20 games; each starts with
        // the console line "加载更多".
        QScrollBar* bar2 = store.grid()->verticalScrollBar();
        QVERIFY(waitUntil([bar2]() { return bar2->maximum() > 0; }));
        ConsoleCapture console;
        bar2->setValue(bar2->maximum());
        const bool nextPage = waitUntil([&store]() { return store.gameDataArray().size() == 40; });
        const QStringList lines = console.finish();
        QVERIFY(nextPage);
        QCOMPARE(lines.count(QStringLiteral("加载更多")), 1);
        QCOMPARE(store.currentPage(), 2);
        store.loadGames(KVAllFGameSegmentModel(), false); // page 1 of another segment resets the pages
        QVERIFY(waitUntil([&store]() { return store.gameDataArray().isEmpty() && !store.isLoadingMore(); }));
        QVERIFY(waitUntil([&store]() { return store.shownFailView() != nullptr; }));
        QCOMPARE(store.shownFailView()->infoLabel()->text(), "暂无内容");

        // A platform from the platform list.
        bar->clickItem(2);
        QVERIFY(bar->platformListShown());
        bar->choosePlatform(0);
        QVERIFY(!bar->platformListShown());
        QVERIFY(waitUntil([&store]() { return store.gameDataArray().size() == 5; }));
        QCOMPARE(m_server.requestsTo(GameList).last()["query"]["tag_id"].toString(), "101");
        QCOMPARE(bar->items().at(2)->text().left(5), "Steam");
        QVERIFY(!store.canLoadMore());
        QVERIFY(!store.shownFailView());
    }

    // A window large enough for every tile of a page: the next pages come without a scroll, while
    // the grid has no scroll bar and more exist; then every game can be reached.
    void aLargeWindowLoadsThePagesItShows_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("1920x1040") << QSize(1920, 1040);
        QTest::newRow("2560x1440") << QSize(2560, 1440);
    }
    void aLargeWindowLoadsThePagesItShows()
    {
        QFETCH(QSize, size);
        GameStoreListViewController store(*m_screens);
        store.resize(size);
        store.show();
        QScrollBar* bar = store.grid()->verticalScrollBar();
        QVERIFY(waitUntil([&store, bar]() {
            return store.gameDataArray().size() > 20 && !store.isLoadingMore() &&
                   (!store.canLoadMore() || bar->maximum() > 0);
        }));
        // The rest by scrolling, as in any window.
        while (store.canLoadMore()) {
            const qsizetype shown = store.gameDataArray().size();
            bar->setValue(bar->maximum());
            QVERIFY(waitUntil(
                [&store, shown]() { return store.gameDataArray().size() > shown && !store.isLoadingMore(); }));
        }
        QCOMPARE(store.gameDataArray().size(), 45);
    }

    void platformsOnly()
    {
        GameTopSegmentView bar;
        bar.show();
        int chosen = 0;
        bar.selectedSegmentBlock = [&chosen](const KVAllFGameSegmentModel&) { ++chosen; };
        QList<KVAllFGameSegmentModel> platforms;
        for (int i = 0; i < 7; ++i) {
            platforms.append(KVAllFGameSegmentModel::fromJson(
                QJsonObject{{"tag_name", QStringLiteral("平台%1").arg(i)}, {"tag_id", 100 + i}, {"tag_type", 1}}));
        }
        bar.setSegments({}, platforms);
        QCOMPARE(bar.showSegmentArray().size(), 1); // only "平台", nothing chosen
        QCOMPARE(chosen, 0);
        bar.clickItem(0);
        QVERIFY(bar.platformListShown());
        QCOMPARE(bar.platformList()->height(), 276); // six at once; the seventh by scrolling
        bar.clickItem(0);                            // a second click closes it
        QVERIFY(!bar.platformListShown());
        bar.clickItem(0);
        bar.choosePlatform(6);
        QCOMPARE(chosen, 1);
        QVERIFY(bar.showSegmentArray().first().isSelected);
        QCOMPARE(bar.items().first()->toolTip(), "平台6");
    }

    void failedLoadMoreAsksTheSamePageAgain()
    {
        GameStoreListViewController store(*m_screens);
        QVERIFY(waitUntil([&store]() { return store.gameDataArray().size() == 20; }));
        m_server.answer(GameList, 500, QJsonObject{{"ret", -5}, {"msg", "服务繁忙"}}, 1);
        const qsizetype toasts = WJToastView::history().size();
        store.loadGames(KVAllFGameSegmentModel::fromJson(QJsonObject{{"tag_id", 1}}), true);
        QVERIFY(waitUntil([&store]() { return !store.isLoadingMore(); }));
        QCOMPARE(store.currentPage(), 1);
        QCOMPARE(store.gameDataArray().size(), 20);
        QVERIFY(waitUntil([toasts]() { return WJToastView::history().size() > toasts; }));
        store.loadGames(KVAllFGameSegmentModel::fromJson(QJsonObject{{"tag_id", 1}}), true);
        QVERIFY(waitUntil([&store]() { return store.gameDataArray().size() == 40; }));
        const QJsonArray pages = m_server.requestsTo(GameList);
        QCOMPARE(pages.at(pages.size() - 2)["query"]["page"].toString(), "2");
        QCOMPARE(pages.last()["query"]["page"].toString(), "2");
    }

    void failedTagsOfferARetry()
    {
        m_server.answer("/api/common_bll/v1/game/mac_tag_list", 502, QJsonObject(), 1);
        GameStoreListViewController store(*m_screens);
        QVERIFY(waitUntil([&store]() { return store.shownFailView() != nullptr; }));
        QCOMPARE(store.shownFailView()->infoLabel()->text(), "加载失败，请重试");
        QVERIFY(store.topSegmentView()->isHidden());
        store.shownFailView()->btnClick();
        QVERIFY(waitUntil([&store]() { return store.gameDataArray().size() == 20; }));
        QVERIFY(!store.topSegmentView()->isHidden());
    }

    // The store refuses a keyword by the app's shared checks: punctuation and blanks alone, or one
    // character the service cannot match; such a character among others is searched for.
    void keywordChecks_data()
    {
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<bool>("sent");
        QTest::newRow("punctuation only") << QStringLiteral("，。！") << false;
        QTest::newRow("one emoji") << QStringLiteral("😀") << false;
        QTest::newRow("emoji after a name") << QStringLiteral("游戏😀") << true;
        QTest::newRow("emoji and a line feed") << QStringLiteral("😀\n") << true;
    }
    void keywordChecks()
    {
        QFETCH(QString, keyword);
        QFETCH(bool, sent);
        GameStoreListViewController store(*m_screens);
        store.show();
        QVERIFY(waitUntil([&store]() { return store.gameDataArray().size() == 20; }));
        store.startSearch(keyword);
        if (sent) {
            QVERIFY(waitUntil([this]() { return !m_server.requestsTo(Search).isEmpty(); }));
            QCOMPARE(m_server.requestsTo(Search).last()["query"]["keyword"].toString(), keyword);
        } else {
            QVERIFY(store.searchResultView()->noResultShown());
            QTest::qWait(100);
            QVERIFY(m_server.requestsTo(Search).isEmpty());
        }
    }

    void search()
    {
        GameStoreListViewController store(*m_screens);
        store.show();
        QVERIFY(waitUntil([&store]() { return store.gameDataArray().size() == 20; }));
        store.startSearch("游戏100");
        QVERIFY(waitUntil([&store]() { return store.searchResultView()->datasource().size() == 10; }));
        QVERIFY(store.grid()->isHidden());
        QVERIFY(!store.searchInfoBar()->isHidden());
        QVERIFY(store.gameCountLabel()->text().contains("10"));
        QCOMPARE(m_server.requestsTo(Search).last()["query"]["keyword"].toString(), "游戏100");

        store.startSearch("没有这个");
        QVERIFY(waitUntil([&store]() { return store.searchResultView()->noResultShown(); }));
        QVERIFY(store.searchInfoBar()->isHidden());

        // A new search: the last one's "nothing found" goes at once, under the loading message.
        m_server.mode(Search, "slow", 1, 1.0);
        store.startSearch("游戏100");
        QCOMPARE(KVProgressHUD::currentText(), "加载中...");
        QVERIFY(!store.searchResultView()->noResultShown());
        QVERIFY(waitUntil([&store]() { return store.searchResultView()->datasource().size() == 10; }));
        QVERIFY(!store.searchResultView()->noResultShown());
        m_server.clear();

        store.startSearch("没有这个");
        QVERIFY(waitUntil([&store]() { return store.searchResultView()->noResultShown(); }));

        const qsizetype searches = m_server.requestsTo(Search).size();
        store.startSearch(" ,.!? ");
        QVERIFY(store.searchResultView()->noResultShown());
        store.startSearch({}); // nothing
        QTest::qWait(100);
        QCOMPARE(m_server.requestsTo(Search).size(), searches);

        // Every attempt unanswered: the network library sends a request again on a connection that
        // closed without an answer, so one closed connection alone is no failure.
        m_server.mode(Search, "no_answer");
        // An earlier test's toast is in the history already: the failure's own is a new one. Until it
        // shows, the unanswered search may still reach the server after the next one.
        const qsizetype toasts = WJToastView::history().size();
        store.startSearch("游戏2");
        QVERIFY(waitUntil([toasts]() { return WJToastView::history().size() > toasts; }));
        QVERIFY(store.searchResultView()->noResultShown());
        m_server.clear(); // answered again

        // Return in another window of the app searches with the store's text.
        store.searchField()->setText("游戏200");
        QLineEdit elsewhere;
        elsewhere.show();
        elsewhere.activateWindow();
        elsewhere.setFocus();
        QVERIFY(QTest::qWaitForWindowActive(&elsewhere, kTestWaitMs));
        QTest::keyClick(&elsewhere, Qt::Key_Return);
        QVERIFY(waitUntil(
            [this]() { return m_server.requestsTo(Search).last()["query"]["keyword"].toString() == "游戏200"; }));
        QVERIFY(waitUntil([&store]() { return store.searchResultView()->datasource().size() == 3; }));

        store.searchField()->setText("x");
        store.searchField()->clear(); // back to the catalogue
        QVERIFY(!store.grid()->isHidden());
        QVERIFY(store.searchResultView()->isHidden());
    }

    // The accelerated game's tile among the search results takes the running time as it ticks; the
    // other tiles, and every tile while the applications run, take none.
    void searchResultsShowTheRunningTime()
    {
        GameStoreListViewController store(*m_screens);
        store.show();
        store.startSearch("游戏100");
        QVERIFY(waitUntil([&store]() { return store.searchResultView()->datasource().size() == 10; }));
        SearchResultView* results = store.searchResultView();
        const auto times = [results]() {
            QStringList texts;
            for (QWidget* widget : results->grid()->tiles()) {
                auto* tile = qobject_cast<MineGameListItem*>(widget);
                texts.append(tile ? tile->accTimeLabel()->text() : QStringLiteral("?"));
            }
            return texts;
        };
        // The game's panel runs it (a game counts as accelerated while its panel shows it so).
        m_ctx->gameAcc.setGame(results->datasource().at(2), GameZoneInfo::fromJson(QJsonObject{{"acct_id", 1}}),
                               KVNodeInfoModel::fromJson(QJsonObject{{"public_ip", "127.0.0.9"}}));
        m_ctx->accelerator.setAccingGameId(results->datasource().at(2).game_id);
        m_ctx->accelerator.updateStatus(EAcceleratorStatus::on, "CONNECTED", std::nullopt, std::nullopt);
        QVERIFY(m_screens->isAccelerating());
        emit m_ctx->accelerator.accDurationTick("00:00:09", 9);
        QStringList expected(10, QString());
        expected[2] = "00:00:09";
        QCOMPARE(times(), expected);
        m_ctx->accelerator.updateStatus(EAcceleratorStatus::off, "IDLE", std::nullopt, std::nullopt);

        m_ctx->accelerator.setAccingGameId(kAppAccGameId);
        m_ctx->accelerator.updateStatus(EAcceleratorStatus::on, "CONNECTED", std::nullopt, std::nullopt);
        emit m_ctx->accelerator.accDurationTick("00:00:10", 10);
        QCOMPARE(times(), QStringList(10, QString()));
        m_ctx->accelerator.updateStatus(EAcceleratorStatus::off, "IDLE", std::nullopt, std::nullopt);
    }

    void myGamesOrderRefreshAndRemoval()
    {
        // Stored: 1000 (liked), 1001, 9999 (no longer in the catalogue).
        QVERIFY(m_ctx->store.saveSync([](QSqlDatabase& db) {
            KVGameInfo liked = stored(1000);
            liked.liked = true;
            liked.dbSortIndex = 1;
            KVGameInfo plain = stored(1001);
            plain.dbSortIndex = 5;
            KVGameInfo gone = stored(9999);
            gone.dbSortIndex = 4;
            return KVDBManager::saveMyGames({liked, plain, gone}, {}, db);
        }));
        GameAccViewController tab(*m_screens);
        MineGameListViewController* mine = tab.mineGameVc();
        // The refresh keeps order and likes, takes the service's data, drops the unknown game.
        QVERIFY(waitUntil([mine]() { return mine->datasource().size() == 2; }));
        QCOMPARE(idsOf(mine->datasource()), (QList<qint64>{1000, 1001}));
        QCOMPARE(mine->datasource().at(1).game_name_cn, "游戏1001");
        QCOMPARE(mine->countText(), "2款游戏");
        const QString ids = m_server.requestsTo(ByIds).at(0)["query"]["game_ids"].toString();
        QCOMPARE(ids, "1000,1001,9999");

        // The accelerated game comes first while it runs.
        // (the manager's status as the helper's messages set it)
        m_ctx->accelerator.setAccingGameId(1001);
        m_ctx->accelerator.updateStatus(EAcceleratorStatus::on, "CONNECTED", std::nullopt, std::nullopt);
        QVERIFY(waitUntil([mine]() { return mine->datasource().first().game_id == 1001; }));
        m_ctx->accelerator.updateStatus(EAcceleratorStatus::off, "IDLE", std::nullopt, std::nullopt);
        QVERIFY(waitUntil([mine]() { return mine->datasource().first().game_id == 1000; }));

        // Removing a tile removes it at once and its row soon after.
        auto* tile = qobject_cast<MineGameListItem*>(mine->grid()->tiles().at(1));
        QVERIFY(tile);
        QVERIFY(!tile->likeButtonShown());
        tile->setHoverState(true);
        QVERIFY(tile->likeButtonShown() && tile->deleteButtonShown() && tile->startShown());
        tile->deleteGameAction();
        QCOMPARE(idsOf(mine->datasource()), QList<qint64>{1000});
        QCOMPARE(mine->countText(), "1款游戏");
        QVERIFY(waitUntil([this]() { return m_ctx->dbManager.fetchMyGames().size() == 1; }));

        // The add-game tile leads to the store.
        mine->selectItem(static_cast<int>(mine->datasource().size()));
        QCOMPARE(tab.showType(), std::optional(GameAccViewController::ShowType::gameStore));
    }

    // A reload (here the page's notification, as a game added elsewhere sends it) keeps the tiles
    // on screen and configures them again, and shows a new tile at once: the grid is never drawn
    // without its tiles, not even for one turn of the event loop.
    void reloadKeepsTheTiles()
    {
        m_server.answer(ByIds, 500, QJsonObject{{"ret", -1}}); // the stored list stays as it is
        QVERIFY(m_ctx->store.saveSync([](QSqlDatabase& db) {
            return KVDBManager::saveMyGames({stored(1000), stored(1001)}, {}, db);
        }));
        GameAccViewController tab(*m_screens);
        tab.resize(960, 640);
        tab.show();
        MineGameListViewController* mine = tab.mineGameVc();
        QVERIFY(waitUntil([mine]() { return mine->datasource().size() == 2 && mine->grid()->tiles().size() == 3; }));
        QVERIFY(waitUntil([mine]() { return mine->grid()->tiles().first()->isVisible(); }));
        const QList<QWidget*> before = mine->grid()->tiles();

        QVERIFY(
            m_ctx->store.saveSync([](QSqlDatabase& db) { return KVDBManager::saveMyGames({}, {stored(1002)}, db); }));
        m_ctx->center.post(AccGameUtil::ShowAccGameListPage);
        const QList<QWidget*> after = mine->grid()->tiles();
        QCOMPARE(after.size(), 4);
        QCOMPARE(after.mid(0, 2), before.mid(0, 2)); // the game tiles are the same
        QCOMPARE(after.last(), before.last());       // and so is the add-game tile
        QList<qint64> shownIds;
        for (QWidget* tile : after) {
            QVERIFY(tile->isVisible()); // at once, before the event loop turns
            if (auto* game = qobject_cast<MineGameListItem*>(tile)) {
                shownIds.append(game->game()->game_id);
            }
        }
        QCOMPARE(shownIds, idsOf(mine->datasource()));
        QCOMPARE(shownIds.size(), 3);
    }

    // While applications are accelerated (the pseudo-game 655) the games keep their stored order,
    // a saved game 655 among them, and no tile takes the running time.
    void applicationAccelerationLeavesTheGamesAlone()
    {
        m_server.answer(ByIds, 500, QJsonObject{{"ret", -1}}); // the stored list stays as it is
        QVERIFY(m_ctx->store.saveSync([](QSqlDatabase& db) {
            KVGameInfo first = stored(1000);
            first.dbSortIndex = 5;
            KVGameInfo second = stored(kAppAccGameId);
            second.dbSortIndex = 4;
            return KVDBManager::saveMyGames({first, second}, {}, db);
        }));
        GameAccViewController tab(*m_screens);
        MineGameListViewController* mine = tab.mineGameVc();
        QVERIFY(waitUntil([mine]() { return mine->datasource().size() == 2; }));
        QCOMPARE(idsOf(mine->datasource()), (QList<qint64>{1000, kAppAccGameId}));
        m_screens->detailPanel(); // the game panel exists, as it does once a game was shown

        auto* first = qobject_cast<MineGameListItem*>(mine->grid()->tiles().first());
        QVERIFY(first);
        first->setHoverState(true);
        m_ctx->accelerator.setAccingGameId(kAppAccGameId);
        m_ctx->accelerator.updateStatus(EAcceleratorStatus::on, "CONNECTED", std::nullopt, std::nullopt);
        QVERIFY(m_screens->isAccelerating());
        // The status change builds the list again and configures the tiles again (which leaves
        // them not hovered); the grid keeps its tiles.
        QVERIFY(waitUntil([first]() { return first->myUIState() == MineGameListItem::UIState::unaccNormal; }));
        QCOMPARE(mine->grid()->tiles().first(), first);
        QCOMPARE(idsOf(mine->datasource()), (QList<qint64>{1000, kAppAccGameId}));
        emit m_ctx->accelerator.accDurationTick("00:00:09", 9);
        for (QWidget* widget : mine->grid()->tiles()) {
            if (auto* tile = qobject_cast<MineGameListItem*>(widget)) {
                QVERIFY(tile->accTimeLabel()->text().isEmpty());
            }
        }
    }

    // The window that asks for a missing game, from the store's request button: an empty name is
    // refused in the window and sends nothing; the name goes as typed; a failure keeps the window
    // and the name; a success closes it, says so in the main window and is reported.
    void gameRequestWindow()
    {
        QWidget main;
        main.resize(800, 600);
        main.show();
        Ui::setMainContentView(&main);
        const auto forget = qScopeGuard([]() { Ui::setMainContentView(nullptr); });
        GameStoreListViewController store(*m_screens);
        // The catalogue has loaded: its own loading message is gone.
        QVERIFY(waitUntil([&store]() { return store.gameDataArray().size() == 20; }));
        QVERIFY(waitUntil([]() { return KVProgressHUD::currentText().isEmpty(); }));
        store.tellUsAction();
        QPointer<FeedBackGameWindowController> window = FeedBackGameWindowController::current();
        QVERIFY(window);
        QVERIFY(window->isVisible());

        window->submit();
        QCOMPARE(WJToastView::currentText(), "请输入游戏名");
        QVERIFY(window->isAncestorOf(WJToastView::shared()));

        m_server.answer(GameApply, 500, QJsonObject{{"ret", -1}, {"msg", "服务繁忙"}}, 1);
        const QString typed = QStringLiteral("  星海 之旅 ");
        window->inputField()->setText(typed);
        window->submit();
        QCOMPARE(KVProgressHUD::currentText(), "提交中...");
        QVERIFY(waitUntil([]() { return WJToastView::currentText() == "提交失败，请稍后再试"; }));
        QCOMPARE(KVProgressHUD::currentText(), QString()); // the submission's message is gone
        QVERIFY(window);
        QVERIFY(window->isVisible());
        QVERIFY(window->isAncestorOf(WJToastView::shared()));
        QCOMPARE(window->inputField()->text(), typed);
        // Only the named request was sent (the empty one sent nothing), with the name untrimmed.
        QCOMPARE(m_server.requestsTo(GameApply).size(), 1);
        QCOMPARE(m_server.requestsTo(GameApply).at(0)["form"]["apply_content"].toString(), typed);
        QCOMPARE(m_server.requestsTo(GameApply).at(0)["form"]["app_type"].toString(), "mac");

        window->submit(); // again, now answered
        QVERIFY(waitUntil([&window]() { return !window || !window->isVisible(); }));
        QCOMPARE(m_server.requestsTo(GameApply).size(), 2);
        QCOMPARE(m_server.requestsTo(GameApply).at(1)["form"]["apply_content"].toString(), typed);
        QCOMPARE(WJToastView::currentText(), "提交成功");
        QCOMPARE(WJToastView::shared()->parentWidget(), &main);
        QVERIFY(waitUntil([this]() {
            for (const QJsonValue& r : m_server.requestsTo("/api/client/submit_action_event")) {
                if (r["json"]["click_name"].toString() == "allgame_gameapply_success") {
                    return true;
                }
            }
            return false;
        }));

        // Signed out, the request button opens the sign-in window instead.
        m_ctx->userState.userInfo.reset();
        store.tellUsAction();
        QVERIFY(!FeedBackGameWindowController::current());
        QVERIFY(waitUntil([]() { return LoginSession::isSet(); }));
    }

    // While the game detail panel is over the tab, the tab's content and its two tabs are hidden
    // (a centred tab row would otherwise show through over the panel's zone row); they come back
    // when the panel goes.
    void tabsHideUnderTheDetailPanel()
    {
        GameAccViewController tab(*m_screens);
        tab.resize(900, 700);
        tab.show();
        QVERIFY(tab.mineGameBtn()->isVisible() && tab.gameStoreBtn()->isVisible());
        GameAccDetailView& panel = m_screens->detailPanel();
        panel.show(stored(1003), std::nullopt, std::nullopt, &tab, false);
        QVERIFY(panel.isVisible());
        QVERIFY(waitUntil([&panel, &tab]() { return panel.geometry() == tab.rect(); })); // slid in
        QVERIFY(!tab.contentView()->isVisible());
        QVERIFY(!tab.mineGameBtn()->isVisible());
        QVERIFY(!tab.gameStoreBtn()->isVisible());
        panel.dismiss();
        QVERIFY(tab.contentView()->isVisible());
        QVERIFY(tab.mineGameBtn()->isVisible() && tab.gameStoreBtn()->isVisible());
    }

    void choosingAGameSavesItAndShowsTheUsersGames()
    {
        m_server.setState("game_nodes_default", QJsonArray());
        GameAccViewController tab(*m_screens);
        tab.setShowType(GameAccViewController::ShowType::gameStore);
        GameStoreListViewController* store = tab.gameStoreVc();
        QVERIFY(waitUntil([store]() { return store->gameDataArray().size() == 20; }));
        store->selectItem(3);
        // Saved into the user's games; the tab switches to them.
        QVERIFY(waitUntil([&tab]() { return tab.showType() == GameAccViewController::ShowType::mineGame; }));
        QVERIFY(waitUntil([&tab]() { return tab.mineGameVc()->datasource().size() == 1; }));
        QCOMPARE(tab.mineGameVc()->datasource().first().game_id, 1003);
    }
};

CORVANE_TEST_MAIN(TestGameAccViewController)
#include "TestGameAccViewController.moc"
