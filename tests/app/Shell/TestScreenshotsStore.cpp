// Pictures of the game tab as a user sees it, drawn on a virtual X display: the two tabs, the
// catalogue with its category bar and platform list, the search with its results and its empty
// answer, the empty and failed catalogue, and the game request window, each in the states its
// buttons show under the pointer. They are kept in the build tree (artifacts/app-screenshots).
#include "Acceleration/AccGameUtil.h"
#include "AppServerTest.h"
#include "AppTestMain.h"
#include "Common/HoverStyleButton.h"
#include "Common/LoadFailViews.h"
#include "Common/WJToastView.h"
#include "GuiTestHelpers.h"
#include "Main/GameAcc/ViewControllers/GameAccViewController.h"
#include "Main/GameAcc/ViewControllers/GameStoreListViewController.h"
#include "Main/GameAcc/ViewControllers/MineGameListViewController.h"
#include "Main/GameAcc/Views/GameGrid.h"
#include "Main/GameAcc/Views/GameTopSegmentView.h"
#include "Main/GameAcc/Views/SearchResultView.h"
#include "Main/GameAcc/Windows/FeedBackGameWindowController.h"
#include "Main/GameAccDetail/GameScreens.h"
#include "Screenshots.h"
#include "Storage/KVDBManager.h"

#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

class TestScreenshotsStore : public AppServerTest {
    Q_OBJECT
private:
    // Each case makes its own screens, which outlive the views it makes after them.
    void afterInit() override { signInLocally(); }
    void beforeCleanup() override { closeAllWindows(); }

    // Keeps the picture once the window is on screen and its pictures have arrived.
    static void keep(QWidget* view, const QString& name)
    {
        QVERIFY(QTest::qWaitForWindowExposed(view->window()));
        QTest::qWait(300);
        QVERIFY2(saveScreenshot(view, name), qPrintable(name));
    }

    // The pointer over a button of an active window (the buttons follow the pointer only there).
    static void hover(QWidget* button)
    {
        button->window()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(button->window()));
        QTest::mouseMove(button, button->rect().center());
        if (auto* hoverButton = qobject_cast<HoverStyleButton*>(button)) {
            QVERIFY(waitUntil([hoverButton]() { return hoverButton->isHovered(); }));
        }
    }

    // Why the picture of a view lacks the tiles of its grid: a tile hidden, or the part of the picture
    // where a tile stands in the grid's visible area blank; empty when every tile shows there.
    static QString missingTiles(QWidget* view, GameGrid* grid)
    {
        const QImage picture = view->grab().toImage();
        int drawn = 0;
        for (int i = 0; i < grid->tiles().size(); ++i) {
            QWidget* tile = grid->tiles().at(i);
            if (!tile->isVisible()) {
                return QStringLiteral("tile %1 is hidden").arg(i);
            }
            const QRect shown(tile->mapTo(grid->viewport(), QPoint(0, 0)), tile->size());
            if (!grid->viewport()->rect().contains(shown)) {
                continue; // scrolled out of sight, or partly
            }
            const QRect inPicture(grid->viewport()->mapTo(view, shown.topLeft()), shown.size());
            const QString blank = screenshotBlankness(picture.copy(inPicture));
            if (!blank.isEmpty()) {
                return QStringLiteral("tile %1 is not drawn (%2)").arg(i).arg(blank);
            }
            ++drawn;
        }
        return drawn > 0 ? QString() : QStringLiteral("the grid draws no tile");
    }

    static GameStoreListViewController* shownStore(GameAccViewController& tab)
    {
        tab.resize(960, 640);
        tab.show();
        tab.setShowType(GameAccViewController::ShowType::gameStore);
        return tab.gameStoreVc();
    }

private slots:
    void tabs()
    {
        GameScreens screens(*m_ctx);
        // Twelve games, some with names longer than their tiles (the refresh brings the names).
        const QString longName = QStringLiteral("英雄联盟：激斗峡谷国际服全球版");
        m_server.setState(QStringLiteral("game_names"),
                          QJsonObject{{"1001", QJsonArray{longName, "League of Legends: Wild Rift Global Edition"}},
                                      {"1002", QJsonArray{"绝地求生大逃杀", "PUBG: BATTLEGROUNDS"}},
                                      {"1003", QJsonArray{"永劫无间", "NARAKA: BLADEPOINT"}}});
        QVERIFY(m_ctx->store.saveSync([](QSqlDatabase& db) {
            QList<KVGameInfo> games;
            for (qint64 id = 1000; id < 1012; ++id) {
                games.append(KVGameInfo::fromJson(QJsonObject{{"game_id", id}}));
            }
            return KVDBManager::saveMyGames(games, {}, db);
        }));
        GameAccViewController tab(screens);
        tab.resize(960, 640);
        tab.show();
        MineGameListViewController* mine = tab.mineGameVc();
        QVERIFY(waitUntil([mine, longName]() {
            const QList<KVGameInfo>& games = mine->datasource();
            return games.size() == 12 && std::any_of(games.begin(), games.end(), [longName](const KVGameInfo& game) {
                       return game.game_name_cn == longName;
                   });
        }));
        keep(&tab, QStringLiteral("game-tab-mine"));
        QVERIFY2(missingTiles(&tab, mine->grid()).isEmpty(), qPrintable(missingTiles(&tab, mine->grid())));
        // A reload (as a like or a game added elsewhere makes) draws the tiles at once.
        m_ctx->center.post(AccGameUtil::ShowAccGameListPage);
        QVERIFY2(missingTiles(&tab, mine->grid()).isEmpty(), qPrintable(missingTiles(&tab, mine->grid())));
        hover(tab.gameStoreBtn());
        keep(&tab, QStringLiteral("game-tab-mine-store-tab-hover"));
        QTest::mouseMove(&tab, QPoint(tab.width() - 2, tab.height() - 2));
        GameStoreListViewController* store = shownStore(tab);
        QVERIFY(waitUntil([store]() { return store->gameDataArray().size() == 20; }));
        keep(&tab, QStringLiteral("game-tab-store"));
    }

    void catalogueAndPlatformList()
    {
        GameScreens screens(*m_ctx);
        GameAccViewController tab(screens);
        GameStoreListViewController* store = shownStore(tab);
        QVERIFY(waitUntil([store]() { return store->gameDataArray().size() == 20; }));
        auto* tellUs = store->findChild<KVHoverButton*>(QStringLiteral("telluaBtn"));
        QVERIFY(tellUs);
        hover(tellUs);
        keep(store, QStringLiteral("game-store-request-hover"));
        leave(tellUs);

        GameTopSegmentView* bar = store->topSegmentView();
        hover(bar->items().at(1));
        keep(store, QStringLiteral("game-store-category-hover"));
        const int platformItem = static_cast<int>(bar->items().size()) - 1;
        bar->clickItem(platformItem);
        QVERIFY(bar->platformListShown());
        keep(bar->platformList(), QStringLiteral("game-store-platform-list"));
        QLabel* firstName = nullptr;
        for (QLabel* label : bar->platformList()->findChildren<QLabel*>()) {
            if (label->text() == QStringLiteral("Steam")) {
                firstName = label;
            }
        }
        QVERIFY(firstName);
        QTest::mouseMove(firstName->parentWidget(), firstName->parentWidget()->rect().center());
        QTest::qWait(100);
        keep(bar->platformList(), QStringLiteral("game-store-platform-list-hover"));
        keep(store, QStringLiteral("game-store-platform-list-open"));
        bar->choosePlatform(0);
        QVERIFY(waitUntil([store]() { return store->gameDataArray().size() == 5; }));
        QTest::qWait(200); // the bar redraws once the list has closed
        keep(store, QStringLiteral("game-store-platform-chosen"));
    }

    void search()
    {
        GameScreens screens(*m_ctx);
        GameAccViewController tab(screens);
        GameStoreListViewController* store = shownStore(tab);
        QVERIFY(waitUntil([store]() { return store->gameDataArray().size() == 20; }));
        store->searchField()->setText(QStringLiteral("游戏100"));
        auto* clear = store->findChild<KVHoverButton*>(QStringLiteral("clearSearchBtn"));
        QVERIFY(clear && clear->isVisible());
        keep(store, QStringLiteral("game-store-search-typed"));
        hover(clear);
        keep(store, QStringLiteral("game-store-search-clear-hover"));
        leave(clear);

        store->startSearch(store->searchField()->text());
        QVERIFY(waitUntil([store]() { return store->searchResultView()->datasource().size() == 10; }));
        keep(store, QStringLiteral("game-store-search-results"));
        auto* back = store->findChild<KVHoverButton*>(QStringLiteral("searchBackBtn"));
        QVERIFY(back && back->isVisible());
        hover(back);
        keep(store, QStringLiteral("game-store-search-back-hover"));
        leave(back);

        // The first result accelerated: its tile shows the running time.
        const KVGameInfo accelerated = store->searchResultView()->datasource().first();
        m_ctx->gameAcc.setGame(accelerated, GameZoneInfo::fromJson(QJsonObject{{"acct_id", 1}}),
                               KVNodeInfoModel::fromJson(QJsonObject{{"public_ip", "127.0.0.9"}}));
        m_ctx->accelerator.setAccingGameId(accelerated.game_id);
        m_ctx->accelerator.updateStatus(EAcceleratorStatus::on, "CONNECTED", std::nullopt, std::nullopt);
        QVERIFY(screens.isAccelerating());
        emit m_ctx->accelerator.accDurationTick(QStringLiteral("01:02:03"), 3723);
        keep(store, QStringLiteral("game-store-search-accelerating"));
        m_ctx->accelerator.updateStatus(EAcceleratorStatus::off, "IDLE", std::nullopt, std::nullopt);

        store->searchField()->setText(QStringLiteral("没有这个"));
        store->startSearch(store->searchField()->text());
        QVERIFY(waitUntil([store]() { return store->searchResultView()->noResultShown(); }));
        keep(store, QStringLiteral("game-store-search-no-result"));
        // Pressed (not yet released, so nothing opens), the request button keeps its own look.
        auto* request = store->searchResultView()->findChild<QPushButton*>(QStringLiteral("feedbackBtn"));
        QVERIFY(request);
        QTest::mousePress(request, Qt::LeftButton);
        keep(store, QStringLiteral("game-store-search-no-result-request-pressed"));
        QTest::mouseRelease(request, Qt::LeftButton, {}, QPoint(-20, -20)); // released beside it
        QVERIFY(!FeedBackGameWindowController::current());
    }

    void emptyAndFailedCatalogue()
    {
        GameScreens screens(*m_ctx);
        m_server.setState("game_catalogue", QJsonObject{{"1", 0}, {"2", 0}});
        {
            GameAccViewController tab(screens);
            GameStoreListViewController* store = shownStore(tab);
            QVERIFY(waitUntil([store]() { return store->shownFailView() != nullptr; }));
            keep(store, QStringLiteral("game-store-empty"));
        }
        m_server.answer(QStringLiteral("/api/common_bll/v1/game/mac_tag_list"), 502, QJsonObject(), 1);
        GameAccViewController tab(screens);
        GameStoreListViewController* store = shownStore(tab);
        QVERIFY(waitUntil([store]() { return store->shownFailView() != nullptr; }));
        QCOMPARE(store->shownFailView()->infoLabel()->text(), QStringLiteral("加载失败，请重试"));
        keep(store, QStringLiteral("game-store-load-failed"));
    }

    void requestWindow()
    {
        GameScreens screens(*m_ctx);
        FeedBackGameWindowController* window = FeedBackGameWindowController::showModal(screens);
        QVERIFY(window);
        keep(window, QStringLiteral("game-request-window"));
        auto* close = window->findChild<KVHoverButton*>(QStringLiteral("closeBtn"));
        auto* submit = window->findChild<KVHoverButton*>(QStringLiteral("feedbackBtn"));
        QVERIFY(close && submit);
        hover(close);
        keep(window, QStringLiteral("game-request-window-close-hover"));
        hover(submit);
        keep(window, QStringLiteral("game-request-window-submit-hover"));
        QTest::mousePress(submit, Qt::LeftButton);
        keep(window, QStringLiteral("game-request-window-submit-pressed"));
        QTest::mouseRelease(submit, Qt::LeftButton, {}, QPoint(-20, -20)); // released beside it: no submission
        leave(submit);
        window->submit(); // nothing typed: the window says so and stays
        QCOMPARE(WJToastView::currentText(), QStringLiteral("请输入游戏名"));
        keep(window, QStringLiteral("game-request-window-empty"));
        WJToastView::shared()->dismiss();
        window->inputField()->setText(QStringLiteral("星际远征"));
        keep(window, QStringLiteral("game-request-window-typed"));
        window->close();
    }

    void requestWindowMovesByItsBackground()
    {
        GameScreens screens(*m_ctx);
        FeedBackGameWindowController* window = FeedBackGameWindowController::showModal(screens);
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QWidget* background = window->findChild<QWidget*>(QStringLiteral("bgView"));
        QVERIFY(background);
        const QPoint before = window->pos();
        const QPoint grab(background->width() / 2, 8);
        QTest::mousePress(background, Qt::LeftButton, {}, grab);
        QTest::mouseMove(background, grab + QPoint(40, 30));
        QTest::mouseRelease(background, Qt::LeftButton, {}, grab + QPoint(40, 30));
        // The window follows the pointer: moved by the drag, no more, no less.
        QVERIFY(waitUntil([window, before]() { return window->pos() == before + QPoint(40, 30); }));
        window->close();
    }
};

CORVANE_TEST_MAIN(TestScreenshotsStore)
#include "TestScreenshotsStore.moc"
