// The game acceleration views as a user sees them, on a virtual X display: the success alert, the
// game detail panel (idle, back button hovered, retry row, running, the stop button hovered), the
// zone and node window (ranked, its buttons and hints hovered, a second-level zone chosen, the
// history list), the banner carousels (the game panel's at rest and hovered, the application
// screen's), the panel's notice line, banners and a long news list scrolled to its end under the
// pointer, the notice ticker's pages, and the node marks. Each is kept as a PNG in the build's screenshot folder and
// must show something.
#include "AppTestMain.h"
#include "Common/AppImages.h"
#include "Common/HoverStyleButton.h"
#include "Common/RowListView.h"
#include "Common/UiHelpers.h"
#include "GuiTestHelpers.h"
#include "Main/AppAcc/Views/AccServerNodeListCellView.h"
#include "Main/AppAcc/Views/AppOperateViews.h"
#include "Main/GameAcc/Views/KVHistroyNodeCell.h"
#include "Main/GameAcc/Views/KVNodeItemCell.h"
#include "Main/GameAcc/Views/ViewStyle.h"
#include "Main/GameAcc/Windows/KVServerNodeChooseWindowController.h"
#include "Main/GameAccDetail/GameAccDetailView.h"
#include "Main/GameAccDetail/Views/Banner/AccBannerScrollView.h"
#include "Main/GameAccDetail/Views/CircularProgressBarView.h"
#include "Main/GameAccDetail/Views/GameAccAnimatedView.h"
#include "Main/GameAccDetail/Views/GameAccBottomBtnView.h"
#include "Main/GameAccDetail/Views/GameAccLoadingView.h"
#include "Main/GameAccDetail/Views/GameAccSuccessAlertWindow.h"
#include "Main/GameAccDetail/Views/News/AccNewsInfoView.h"
#include "Main/GameAccDetail/Views/Notice/NoticeCycleScrollView.h"
#include "Screenshots.h"
#include "ScriptedAcceleration.h"

#include <QDir>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>

namespace {

const QString Folder = QStringLiteral(CORVANE_SCREENSHOTS);

// Names longer than the views that show them: they end in "…".
const QString LongZone = QStringLiteral("亚洲服务器-新加坡-香港-东京-首尔联合大区");
const QString LongNode = QStringLiteral("香港节点-12345-234-548489494994499-广州电信专线");

KVGameInfo zonedGame()
{
    return KVGameInfo::fromJson(QJsonObject{
        {"game_id", 77},
        {"game_name_cn", "测试游戏"},
        {"zone_info",
         QJsonArray{
             QJsonObject{{"acct_id", 101}, {"name", "亚服"}, {"is_hot", 1}},
             QJsonObject{{"acct_id", 102},
                         {"name", "国际服"},
                         {"second_zone", QJsonArray{QJsonObject{{"acct_id", 103}, {"name", "东京"}, {"is_hot", 1}},
                                                    QJsonObject{{"acct_id", 104}, {"name", "首尔"}},
                                                    QJsonObject{{"acct_id", 106}, {"name", LongZone}, {"is_hot", 1}}}}},
             QJsonObject{{"acct_id", 105}, {"name", LongZone}, {"is_hot", 1}}}}});
}

KVNodeInfoModel node(const QString& ip, const QString& name)
{
    return KVNodeInfoModel::fromJson(QJsonObject{{"host_name", name}, {"public_ip", ip}});
}

} // namespace

class TestScreenshotsGame : public ScriptedScreensTest {
    Q_OBJECT
private:
    std::unique_ptr<QWidget> m_host;

    void afterScreensInit() override
    {
        Ui::applyAppPalette(); // as the app starts
        m_ctx->defaults.setValue(GameAccSuccessAlertWindow::NotShowKey, true);
        m_host = std::make_unique<QWidget>();
        m_host->resize(820, 660);
        m_host->show();
        m_screens->gameTabView = m_host.get();
    }
    void beforeScreensCleanup() override
    {
        closeAllWindows();
        m_screens.reset();
        m_host.reset();
    }

    void keep(const QImage& shot, const QString& name)
    {
        QDir().mkpath(Folder);
        QVERIFY(shot.save(Folder + QLatin1Char('/') + name + QStringLiteral(".png")));
        const QString problem = screenshotBlankness(shot);
        QVERIFY2(problem.isEmpty(), qPrintable(name + ": " + problem));
    }
    // A window as the screen shows it (clear parts over the root window's black).
    void keepWindow(QWidget* window, const QString& name)
    {
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTest::qWait(300);
        keep(window->screen()->grabWindow(window->winId()).toImage(), name);
    }
    // A view as it draws itself.
    void keepView(QWidget* view, const QString& name)
    {
        QTest::qWait(300);
        keep(view->grab().toImage(), name);
    }

private slots:
    void successAlert()
    {
        GameAccSuccessAlertWindow* alert = GameAccSuccessAlertWindow::show(m_ctx->defaults);
        alert->activateWindow();
        keepWindow(alert, QStringLiteral("game-acc-success-alert"));
        alert->btnClicked();
        keepWindow(alert, QStringLiteral("game-acc-success-alert-ticked"));
        alert->confirm();
        QVERIFY(waitUntil([]() { return GameAccSuccessAlertWindow::openAlerts().isEmpty(); }));
    }

    void detailPanel()
    {
        // A notice and a news title longer than the panel.
        m_server.setState("game_notices",
                          QJsonObject{{"77", QJsonArray{QJsonObject{
                                                 {"notice_id", 1},
                                                 {"notice_title",
                                                  "服务器维护通知：本周四凌晨两点至六点进行全服停机维护，"
                                                  "维护期间将无法登录游戏，请各位玩家提前下线，给您带来的不便敬请谅解"},
                                                 {"redirect_way", "EXTERNAL_WEB"},
                                                 {"redirect_content", "https://example.org/notice"}}}}});
        m_server.setState(
            "game_news",
            QJsonObject{
                {"77", QJsonArray{QJsonObject{{"name", "新版本上线"}, {"redirect_way", "NO_REDIRECT"}},
                                  QJsonObject{{"name", "夏日狂欢活动公告：登录即送限定皮肤与十连抽奖券，活动期间"
                                                       "每日签到还可领取双倍经验卡与金币礼包，更有神秘大奖等你来拿"},
                                              {"image", "/img/news/1.png"},
                                              {"redirect_way", "EXTERNAL_WEB"},
                                              {"redirect_content", "https://example.org/news"}}}}});
        GameAccDetailView* panel = &m_screens->detailPanel();
        const KVGameInfo game = zonedGame();
        panel->show(game, game.zone_info.first(), node("127.0.0.9", "香港节点-1"), m_host.get(), false);
        // The news list: one entry without a picture (its placeholder), one with one.
        QVERIFY(waitUntil([panel]() { return panel->newsView()->isVisible(); }, 15000));
        m_host->activateWindow();
        keepView(m_host.get(), QStringLiteral("game-detail-idle"));
        enter(panel->closeBtn());
        enter(panel->zoneIconBtn());
        keepView(m_host.get(), QStringLiteral("game-detail-back-hovered"));
        leave(panel->closeBtn());
        leave(panel->zoneIconBtn());
        panel->btnView()->showAgainState();
        QVERIFY(waitUntil([panel]() { return panel->btnView()->againView()->isVisible(); }));
        enter(panel->btnView()->serverView());
        keepView(m_host.get(), QStringLiteral("game-detail-retry"));
        panel->btnView()->showOnState();
        QVERIFY(waitUntil([panel]() { return panel->btnView()->stopView()->isVisible(); }));
        keepView(m_host.get(), QStringLiteral("game-detail-running"));
        enter(panel->btnView()->stopView());
        keepView(m_host.get(), QStringLiteral("game-detail-stop-hovered"));
    }

    // Seven news entries with long titles under two banners, the list scrolled to its end with the
    // pointer over it; a notice that fits its line, with "查看" right after it.
    void detailPanelNewsAndNotice()
    {
        QJsonArray news;
        for (int i = 1; i <= 7; ++i) {
            news.append(QJsonObject{
                {"name",
                 QStringLiteral("第%1期：夏季版本更新公告，新地图、新角色与全新排位赛季现已开放，快来体验吧").arg(i)},
                {"redirect_way", i % 2 ? "EXTERNAL_WEB" : "NO_REDIRECT"},
                {"redirect_content", "https://example.org/news"}});
        }
        m_server.setState("game_news", QJsonObject{{"77", news}});
        m_server.setState(
            "game_notices",
            QJsonObject{{"77", QJsonArray{QJsonObject{{"notice_title", "周末双倍经验活动开启，快来组队吧"},
                                                      {"redirect_way", "EXTERNAL_WEB"},
                                                      {"redirect_content", "https://example.org/n"}}}}});
        m_host->resize(820, 820); // room for the banners too
        GameAccDetailView* panel = &m_screens->detailPanel();
        const KVGameInfo game = zonedGame();
        panel->show(game, game.zone_info.first(), node("127.0.0.9", "香港节点-1"), m_host.get(), false);
        QVERIFY(waitUntil([panel]() { return panel->newsView()->rows().size() == 7 && panel->noticeShown(); }, 15000));
        QList<BannerDataInfo> banners;
        for (const QString& url : bannerPictures(QStringLiteral("banner"))) {
            banners.append(BannerDataInfo());
            banners.last().image = url;
        }
        panel->setBannerDatas(banners);
        m_host->activateWindow();
        RowListView* list = panel->newsView()->scrollView();
        QVERIFY(waitUntil([list]() { return list->verticalScrollBar()->maximum() > 0; }));
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
        enter(list);
        keepView(m_host.get(), QStringLiteral("game-detail-news"));
        leave(list);
    }

    // The notice ticker's pages: a tag and a title of at most two lines.
    void noticeTicker()
    {
        QWidget page;
        ViewStyle::setBox(&page, ViewStyle::hex("#141414"));
        page.resize(440, 192);
        NoticeDataInfo longNotice;
        longNotice.notice_title = QStringLiteral("服务器将于今晚二十三点至次日凌晨三点停机维护，维护期间加速服务暂停，"
                                                 "请提前安排好游戏时间，感谢您的理解与支持");
        NoticeDataInfo shortNotice;
        shortNotice.notice_title = QStringLiteral("新游戏上线");
        for (int i = 0; i < 2; ++i) {
            auto* ticker = new NoticeCycleScrollView(&page);
            ticker->setGeometry(20, 20 + i * 80, 400, NoticeCycleScrollView::PageHeight);
            ticker->setNotices({i == 0 ? longNotice : shortNotice});
        }
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        keepView(&page, QStringLiteral("notice-ticker"));
    }

    // The picture's layer while accelerated: the turning ring with its icon, the success badge.
    void accelerationAnimation()
    {
        GameAccAnimatedView view;
        view.resize(772, 200);
        view.gameIconView()->setPixmap(Ui::pixmap(QStringLiteral("game_bg_default")));
        view.blurImageView()->show();
        for (QWidget* shown :
             {view.successView(), static_cast<QWidget*>(view.accingView()), static_cast<QWidget*>(view.iconView())}) {
            GameAccAnimatedView::setAlpha(shown, 1);
        }
        view.accingView()->startAnimation();
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        keepView(&view, QStringLiteral("game-acc-animation"));
    }

    void zoneWindow()
    {
        // More nodes than the list shows at once: its thin scroller.
        QJsonArray nodes;
        for (int i = 1; i <= 9; ++i) {
            nodes.append(QJsonObject{{"host_name", i % 3 == 2 ? LongNode : QStringLiteral("节点-%1").arg(i)},
                                     {"public_ip", QStringLiteral("127.0.0.%1").arg(10 + i)},
                                     {"ping_ports", QJsonArray{}}});
        }
        m_server.setState("game_nodes", QJsonObject{{"101", nodes}});
        QVERIFY(m_ctx->store.saveSync([](QSqlDatabase& db) {
            return KVDBManager::addNodeHistory(101, node("127.0.0.9", "香港节点-1"), db, 1700000000) &&
                   KVDBManager::addNodeHistory(101, node("127.0.0.10", "东京节点-2"), db, 1700090000) &&
                   KVDBManager::addNodeHistory(101, node("127.0.0.11", LongNode), db, 1700180000);
        }));
        KVServerNodeChooseWindowController::chooseZoneAndNode(*m_screens, zonedGame(), false, true, std::nullopt,
                                                              std::nullopt, {});
        KVServerNodeChooseWindowController* window = KVServerNodeChooseWindowController::current();
        QVERIFY(window);
        QVERIFY(waitUntil([window]() { return !window->isLoading(); }, 15000));
        window->activateWindow();
        keepWindow(window, QStringLiteral("zone-window"));

        enter(window->refreshBackView());
        enter(window->accBackView());
        enter(window->nodeTipButton());
        keepWindow(window, QStringLiteral("zone-window-hovered"));
        leave(window->refreshBackView());
        leave(window->accBackView());
        leave(window->nodeTipButton());
        // The game-latency tip of the button near the window's right edge stays inside the window.
        QTest::mouseClick(window->gameTipButton(), Qt::LeftButton);
        auto* tip = window->findChild<GameServerNodeTipView*>();
        QVERIFY(tip);
        QVERIFY(tip->parentWidget()->rect().contains(tip->geometry()));
        QVERIFY(QRect(QPoint(0, 0), window->size()).contains(QRect(tip->mapTo(window, QPoint(0, 0)), tip->size())));
        keepWindow(window, QStringLiteral("zone-window-game-tip"));
        QPointer<GameServerNodeTipView> shownTip(tip);
        QWidget* cover = tip->parentWidget()->childAt(tip->geometry().center()); // over the whole window
        QVERIFY(cover);
        QTest::mouseClick(cover, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!shownTip, kTestWaitMs); // deleted on a later turn

        window->loadHistory();
        QVERIFY(window->historyShown());
        const QList<KVHistroyNodeCell*> history = window->findChildren<KVHistroyNodeCell*>();
        QVERIFY(!history.isEmpty());
        enter(history.first());
        keepWindow(window, QStringLiteral("zone-window-history"));
        window->loadHistory();

        window->clickServer(1);
        QVERIFY(waitUntil([window]() { return !window->isLoading(); }, 15000));
        keepWindow(window, QStringLiteral("zone-window-second-zone"));
        window->clickServer(2); // the long name, chosen
        QVERIFY(waitUntil([window]() { return !window->isLoading(); }, 15000));
        keepWindow(window, QStringLiteral("zone-window-long-zone"));
        window->close();
    }

    // Three banner pictures of the test web API.
    QStringList bannerPictures(const QString& kind)
    {
        QStringList urls;
        for (int i = 1; i <= 3; ++i) {
            urls.append(m_server.origin() + QStringLiteral("/img/%1/%2.png").arg(kind).arg(i));
        }
        return urls;
    }

    // The game panel's carousel at rest (top left) and under the pointer (top right, and below at the
    // panel's width: the dots, the paging arrows and the shade over the whole banner); the
    // application screen's with its page dots.
    void bannerCarousels()
    {
        QWidget page;
        ViewStyle::setBox(&page, ViewStyle::hex("#141414"));
        page.resize(812, 308);
        QList<BannerDataInfo> banners;
        for (const QString& url : bannerPictures(QStringLiteral("banner"))) {
            banners.append(BannerDataInfo());
            banners.last().image = url;
        }
        QList<AccBannerScrollView*> all;
        for (const QRect& place : {QRect(20, 20, 320, 124), QRect(360, 20, 320, 124), QRect(20, 164, 772, 124)}) {
            all.append(new AccBannerScrollView(*m_ctx, &page));
            all.last()->setGeometry(place);
            all.last()->setBanners(banners);
        }
        QList<HomeBannerItemModel> adverts;
        for (const QString& url : bannerPictures(QStringLiteral("adv"))) {
            adverts.append(HomeBannerItemModel());
            adverts.last().resourceURI = url;
        }
        QWidget appPage;
        ViewStyle::setBox(&appPage, ViewStyle::hex("#141414"));
        appPage.resize(354, 160);
        auto* appBanner = new AppBannerScrollView(*m_ctx, &appPage);
        appBanner->move(20, 20);
        appBanner->reloadData(adverts);
        appPage.show();
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page) && QTest::qWaitForWindowExposed(&appPage));
        page.activateWindow(); // the pointer counts only in the active window
        QVERIFY(QTest::qWaitForWindowActive(&page));
        QTest::qWait(1000); // the pictures arrive
        for (AccBannerScrollView* hovered : {all.at(1), all.at(2)}) {
            enter(hovered);
        }
        QTest::qWait(400); // the zoom
        keepView(&page, QStringLiteral("banner"));
        keepView(&appPage, QStringLiteral("app-banner"));
        for (AccBannerScrollView* hovered : {all.at(1), all.at(2)}) {
            leave(hovered);
        }
    }

    void nodeMarks()
    {
        QWidget row;
        ViewStyle::setBox(&row, ViewStyle::hex("#202226"));
        auto* line = new QHBoxLayout(&row);
        for (double delay : {0.0, 150.0, 250.0, 350.0}) {
            auto* quality = new AccNodeQualityView(&row);
            quality->updateQuality(delay);
            line->addWidget(quality);
        }
        auto* cell = new KVNodeItemCell(&row);
        cell->configure(node("127.0.0.9", "香港节点-1"));
        cell->selectStatus = true;
        cell->updateStyle();
        cell->setFixedWidth(420);
        line->addWidget(cell);
        // The node being accelerated, its name longer than its column: the marker after the "…".
        KVNodeInfoModel accing = node("127.0.0.10", LongNode);
        accing.nodeDelay = 38;
        accing.gameDelay = 152;
        auto* marked = new KVNodeItemCell(&row);
        marked->configure(accing);
        marked->setFixedWidth(520);
        line->addWidget(marked);
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        keepView(&row, QStringLiteral("node-marks"));
    }
};

CORVANE_TEST_MAIN(TestScreenshotsGame)
#include "TestScreenshotsGame.moc"
