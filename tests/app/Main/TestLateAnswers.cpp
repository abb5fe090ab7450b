// Answers that arrive after the user moved on, one case per view that asks the service something
// and may be left before the answer comes: the test server holds the first request back, the user
// moves on (another game, another category, out of the search, another zone, the list asked
// again) and the view shows where the user is; then the held answer comes, and once every request
// has been answered the view still shows the same, as if the late answer had never come. The test
// waits for the answers themselves (the app's requests settled), never for a time.
#include "AppScreenFixtures.h"
#include "AppTestMain.h"
#include "Common/KVProgressHUD.h"
#include "GuiTestHelpers.h"
#include "Main/AppAcc/ViewControllers/AppNewAccViewController.h"
#include "Main/AppAcc/Views/AccAppListView.h"
#include "Main/GameAcc/ViewControllers/GameAccViewController.h"
#include "Main/GameAcc/ViewControllers/GameStoreListViewController.h"
#include "Main/GameAcc/Views/GameGrid.h"
#include "Main/GameAcc/Views/GameTopSegmentView.h"
#include "Main/GameAcc/Views/SearchResultView.h"
#include "Main/GameAcc/Windows/KVServerNodeChooseWindowController.h"
#include "Main/GameAccDetail/AccelerationScreens.h"
#include "Main/GameAccDetail/GameAccDetailView.h"
#include "Main/GameAccDetail/Views/GameAccSuccessAlertWindow.h"
#include "Main/GameAccDetail/Views/News/AccNewsInfoView.h"
#include "Main/Home/InformationCenter/InfomationCenterViewController.h"
#include "Main/Home/InformationCenter/InformationCenterWindowController.h"
#include "Main/Home/MainViewController.h"
#include "ScriptedAcceleration.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>

namespace {

KVGameInfo game(qint64 id, int zones = 1)
{
    QJsonArray zoneInfo;
    for (int i = 1; i <= zones; ++i) {
        zoneInfo.append(QJsonObject{{"acct_id", id * 10 + i}, {"name", QStringLiteral("区%1").arg(i)}});
    }
    return KVGameInfo::fromJson(
        QJsonObject{{"game_id", id}, {"game_name_cn", QStringLiteral("游戏%1").arg(id)}, {"zone_info", zoneInfo}});
}

QJsonArray newsOf(const QString& name, int count)
{
    QJsonArray news;
    for (int i = 0; i < count; ++i) {
        news.append(QJsonObject{{"name", QStringLiteral("%1-%2").arg(name).arg(i)},
                                {"redirect_way", "EXTERNAL_WEB"},
                                {"redirect_content", QStringLiteral("https://example.org/%1").arg(name)}});
    }
    return news;
}

QJsonArray noticeOf(const QString& title)
{
    return QJsonArray{QJsonObject{{"notice_id", 1},
                                  {"notice_title", title},
                                  {"redirect_way", "EXTERNAL_WEB"},
                                  {"redirect_content", "https://example.org/" + title}}};
}

QJsonArray nodesNamed(const QString& name)
{
    return QJsonArray{QJsonObject{{"host_id", 1},
                                  {"host_name", name},
                                  {"ping_ports", QJsonArray()},
                                  {"public_ip", "127.0.0.9"},
                                  {"zone_type", "hk"}}};
}

} // namespace

class TestLateAnswers : public ScriptedScreensTest {
    Q_OBJECT
private:
    std::unique_ptr<QWidget> m_host;

    void afterScreensInit() override
    {
        m_ctx->defaults.setValue(GameAccSuccessAlertWindow::NotShowKey, true);
        m_host = std::make_unique<QWidget>();
        m_host->resize(1000, 660);
        m_host->show();
        m_screens->gameTabView = m_host.get();
    }
    void beforeScreensCleanup() override
    {
        closeAllWindows();
        KVProgressHUD::dismissView();
        m_screens.reset();
        m_host.reset();
    }

    // The next request to the path is answered only when lateAnswersCome() releases it (with
    // `body` when given, else as usual).
    QStringList m_held;
    void holdBack(const QString& path, const QJsonObject& body = {})
    {
        if (body.isEmpty()) {
            m_server.mode(path, QStringLiteral("hold"), 1);
        } else {
            m_server.holdAnswer(path, 200, body);
        }
        m_held.append(path);
    }
    // The server has the first request to the path (the one held) before the user moves on.
    bool asked(const QString& path)
    {
        return waitUntil([this, path]() { return !m_server.requestsTo(path).isEmpty(); });
    }
    // The held answers come; true once every request is answered and what they caused is done.
    bool lateAnswersCome()
    {
        for (const QString& path : std::as_const(m_held)) {
            m_server.release(path);
        }
        m_held.clear();
        if (!networkSettled()) {
            return false;
        }
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
        return true;
    }

    // The catalogue of `tab`, shown.
    static GameStoreListViewController* showCatalogue(GameAccViewController& tab)
    {
        tab.resize(1000, 600);
        tab.show();
        tab.setShowType(GameAccViewController::ShowType::gameStore);
        return tab.gameStoreVc();
    }
    // A search in the catalogue of `tab` once its games came, the answer held back; null when the
    // catalogue or the search never got to the server.
    GameStoreListViewController* searchHeldBack(GameAccViewController& tab)
    {
        holdBack(QStringLiteral("/api/common_bll/v1/game/mac_game_list/search/by_keyword"));
        GameStoreListViewController* store = showCatalogue(tab);
        if (!waitUntil([store]() { return store->gameDataArray().size() >= 20; })) {
            return nullptr;
        }
        store->searchField()->setText(QStringLiteral("游戏1"));
        store->startSearch(QStringLiteral("游戏1"));
        return asked(QStringLiteral("/api/common_bll/v1/game/mac_game_list/search/by_keyword")) ? store : nullptr;
    }

private slots:
    // The game panel shown for one game, then for another before the first one's news and notice
    // came: the panel shows the second game's, and its notice leads where the second's does.
    void gamePanelNewsAndNotice()
    {
        m_server.setState("game_news", QJsonObject{{"77", newsOf("七十七", 3)}, {"78", newsOf("七十八", 1)}});
        m_server.setState("game_notices", QJsonObject{{"77", noticeOf(QStringLiteral("七十七"))},
                                                      {"78", noticeOf(QStringLiteral("七十八"))}});
        holdBack("/api/common_bll/v1/game_detail_news/77");
        holdBack("/api/common_bll/v1/game_notices");
        GameAccDetailView& panel = m_screens->detailPanel();
        panel.show(game(77), std::nullopt, std::nullopt, m_host.get(), false);
        QVERIFY(asked("/api/common_bll/v1/game_detail_news/77") && asked("/api/common_bll/v1/game_notices"));
        panel.show(game(78), std::nullopt, std::nullopt, m_host.get(), false);
        QVERIFY(waitUntil([&panel]() { return panel.newsView()->rows().size() == 1 && panel.noticeData(); }));
        QVERIFY(lateAnswersCome());
        QCOMPARE(panel.newsView()->rows().size(), 1);
        QVERIFY(panel.noticeData());
        QCOMPARE(panel.noticeData()->notice_title, QStringLiteral("七十八"));
        QCOMPARE(panel.noticeData()->redirect_content, QStringLiteral("https://example.org/七十八"));
    }

    // The catalogue: a category left before its games came (the one chosen next is empty) shows
    // the chosen one's "暂无内容" alone, without the left one's games under it.
    void catalogueCategory()
    {
        m_server.setState("game_catalogue", QJsonObject{{"1", 45}, {"2", 0}});
        holdBack("/api/common_bll/v1/mac_game_list");
        GameAccViewController tab(*m_screens);
        GameStoreListViewController* store = showCatalogue(tab);
        GameTopSegmentView* segments = store->topSegmentView();
        QVERIFY(waitUntil([segments]() { return segments->items().size() >= 2; }));
        QVERIFY(asked("/api/common_bll/v1/mac_game_list"));
        segments->clickItem(1); // 射击游戏大合集, empty here
        QVERIFY(waitUntil([store]() { return store->shownFailView() != nullptr; }));
        QVERIFY(lateAnswersCome());
        QVERIFY(store->gameDataArray().isEmpty());
        QVERIFY(store->grid()->tiles().isEmpty());
        QVERIFY(store->shownFailView());
    }

    // A search left before its results came: the catalogue shows, with no result count over it.
    void searchLeft()
    {
        GameAccViewController tab(*m_screens);
        GameStoreListViewController* store = searchHeldBack(tab);
        QVERIFY(store);
        QVERIFY(store->searchResultView()->isVisible());
        store->searchField()->clear(); // back to the catalogue
        QVERIFY(lateAnswersCome());
        QVERIFY(!store->searchResultView()->isVisible());
        QVERIFY(!store->searchInfoBar()->isVisible());
        QVERIFY(store->searchResultView()->datasource().isEmpty());
        QVERIFY(store->grid()->isVisible());
        QCOMPARE(KVProgressHUD::currentText(), QString());
    }

    // A search's answer, while the progress panel has gone over another view (the user went on to
    // something that loads): the answer takes the panel off its own view only, the other's stays.
    void searchAnswerLeavesOtherProgress()
    {
        GameAccViewController tab(*m_screens);
        GameStoreListViewController* store = searchHeldBack(tab);
        QVERIFY(store);
        QWidget other;
        other.resize(300, 200);
        other.show();
        KVProgressHUD::showLoading(QStringLiteral("别的加载"), &other);
        QVERIFY(lateAnswersCome());
        QVERIFY(!store->searchResultView()->datasource().isEmpty());
        QCOMPARE(KVProgressHUD::currentText(), QStringLiteral("别的加载"));
        KVProgressHUD::dismissView();
    }

    // The zone window asked again while its first node list was on its way: the later list shows.
    void zoneWindowNodes()
    {
        m_server.setState("game_nodes", QJsonObject{{"771", nodesNamed(QStringLiteral("新节点"))}});
        holdBack("/api/common_bll/acct/v1/mac/node_assign",
                 QJsonObject{{"ret", 0}, {"status", 0}, {"nodes", nodesNamed(QStringLiteral("旧节点"))}});
        KVServerNodeChooseWindowController::chooseZoneAndNode(*m_screens, game(77), false, true, std::nullopt,
                                                              std::nullopt, {});
        KVServerNodeChooseWindowController* window = KVServerNodeChooseWindowController::current();
        QVERIFY(window);
        QVERIFY(asked("/api/common_bll/acct/v1/mac/node_assign"));
        window->refreshAction();
        QVERIFY(waitUntil([window]() { return !window->isLoading() && !window->nodes().isEmpty(); }));
        QVERIFY(lateAnswersCome());
        QVERIFY(!window->isLoading());
        QCOMPARE(window->nodes().size(), 1);
        QCOMPARE(window->nodes().first().host_name, QStringLiteral("新节点"));
        window->close();
    }

    // The information centre asked again before its first list came: the later list shows.
    void informationCentreAskedAgain()
    {
        signInLocally();
        m_server.setState("notices", QJsonArray{QJsonObject{{"id", 3}, {"notice_title", "新"}}});
        holdBack("/api/common_bll/v1/notices",
                 QJsonObject{{"ret", 0},
                             {"notices", QJsonArray{QJsonObject{{"id", 1}, {"notice_title", "旧"}},
                                                    QJsonObject{{"id", 2}, {"notice_title", "旧2"}}}}});
        InformationCenterWindowController information(*m_ctx);
        information.showWindow();
        QVERIFY(asked("/api/common_bll/v1/notices"));
        information.showWindow();
        InfomationCenterViewController* vc = information.informationVC();
        QVERIFY(waitUntil([vc]() { return vc->displayState() == InfomationCenterViewController::DisplayState::list; }));
        QVERIFY(lateAnswersCome());
        QCOMPARE(vc->infomationDataArray().size(), 1);
        QCOMPARE(vc->infomationDataArray().first().notice_title, QStringLiteral("新"));
        information.close();
    }

    // The applications list, failed at start, is asked again when the screen is shown again.
    void applicationsAskedAgain()
    {
        m_server.setState(
            "speedup_apps",
            QJsonArray{QJsonObject{{"app_icon", ""}, {"app_name", "应用"}, {"app_package_name", "org.example.none"}}});
        m_server.answer("/api/common_bll/v1/speedup_app", 500, QJsonObject(), 1);
        AccelerationScreens shell;
        MainViewController window(*m_ctx, &shell);
        window.resize(1000, 660);
        window.show();
        window.selectSidebarItem(0);
        auto* screen = qobject_cast<AppNewAccViewController*>(window.currentScreen());
        QVERIFY(screen);
        QVERIFY(networkSettled());
        QVERIFY(screen->appListView()->apps().isEmpty());
        QCOMPARE(m_server.requestsTo("/api/common_bll/v1/speedup_app").size(), 1);
        window.selectSidebarItem(1);
        window.selectSidebarItem(0);
        QVERIFY(waitUntil([this]() { return m_server.requestsTo("/api/common_bll/v1/speedup_app").size() == 2; }));
        QVERIFY(waitUntil([screen]() { return screen->appListView()->apps().size() == 1; }));
    }
};

CORVANE_TEST_MAIN(TestLateAnswers)
#include "TestLateAnswers.moc"
