// Every window and screen of the app, in each of its states, filled with texts longer than any
// label: the user's name, games, zones, nodes, devices, news, notices, messages, errors, toasts and
// alert texts. In each state every label that shows text in any open window must draw it whole
// inside the part of it on screen (a label that shortens its text shows its start and "…", a
// wrapped one the lines its height holds), and no label's text may lie on another control. The
// labels are found in the open windows as they are, so a view added later is checked as well.
#include "AppTestMain.h"
#include "Common/Animations.h"
#include "Common/BaseWebViewController.h"
#include "Common/CVCustomerIconTitleAlertWindow.h"
#include "Common/CVHoverButton.h"
#include "Common/CustomWindowAlert.h"
#include "Common/CustomerServerWindowController.h"
#include "Common/KVProgressHUD.h"
#include "Common/LoginSession.h"
#include "Common/UiHelpers.h"
#include "Common/WJToastView.h"
#include "GuiTestHelpers.h"
#include "LabelFit.h"
#include "Main/AppAcc/ViewControllers/AppNewAccViewController.h"
#include "Main/AppAcc/Views/AccAppListView.h"
#include "Main/AppAcc/Views/AccModeChooseView.h"
#include "Main/AppAcc/Views/AccNodeChooseView.h"
#include "Main/AppAcc/Views/AppAccBtnAnimationView.h"
#include "Main/AppAcc/Views/AppOperateViews.h"
#include "Main/GameAcc/ViewControllers/GameAccViewController.h"
#include "Main/GameAcc/ViewControllers/GameStoreListViewController.h"
#include "Main/GameAcc/ViewControllers/MineGameListViewController.h"
#include "Main/GameAcc/Views/KVHistroyNodeCell.h"
#include "Main/GameAcc/Views/SearchResultView.h"
#include "Main/GameAcc/Windows/FeedBackGameWindowController.h"
#include "Main/GameAcc/Windows/KVServerNodeChooseWindowController.h"
#include "Main/GameAccDetail/AccelerationScreens.h"
#include "Main/GameAccDetail/GameAccDetailView.h"
#include "Main/GameAccDetail/Views/GameAccBottomBtnView.h"
#include "Main/GameAccDetail/Views/GameAccSuccessAlertWindow.h"
#include "Main/GameAccDetail/Views/News/AccNewsInfoView.h"
#include "Main/GameAccDetail/Views/Notice/NoticeCycleScrollView.h"
#include "Main/Home/InformationCenter/InfomationCenterViewController.h"
#include "Main/Home/InformationCenter/InformationCenterWindowController.h"
#include "Main/Home/MainViewController.h"
#include "Main/Home/Views/CVMainViewAdvView.h"
#include "Main/Home/Views/CVSettingPopoverContentViewController.h"
#include "Main/Home/Windows/AppUpdateWindowController.h"
#include "Main/Home/Windows/CVUploadLogAlertWindowController.h"
#include "Main/Login/Windows/DeviceOverLimitWindowController.h"
#include "Main/Login/Windows/LoginWindowController.h"
#include "Main/PersonalCenter/ViewControllers/CVRealNameVerifiedViewController.h"
#include "Main/PersonalCenter/Windows/CVRealNameVerifiedWindowController.h"
#include "ModalHelpers.h"
#include "Screenshots.h"
#include "ScriptedAcceleration.h"
#include "Shell/PrivacyPolicyAlertWindowController.h"
#include "Storage/KVDBManager.h"

#include <QListWidget>
#include <QRegularExpression>

namespace {

// A text longer than any label that shows it: Chinese, then English words, then one long word.
QString longer(const QString& start)
{
    return start + QStringLiteral("：这是一段比任何标签都更长的文字，用来检查每个视图如何显示它 and then some English "
                                  "words that keep going well past the edge of any label in the app "
                                  "Supercalifragilisticexpialidocious_0123456789 结尾");
}

const QString LongUser = longer(QStringLiteral("昵称特别长的玩家"));
const QString LongMessage = longer(QStringLiteral("消息"));

KVGameInfo longGame()
{
    return KVGameInfo::fromJson(QJsonObject{
        {"game_id", 1000},
        {"game_name_cn", longer(QStringLiteral("游戏"))},
        {"game_name_en", longer(QStringLiteral("Game"))},
        {"zone_info",
         QJsonArray{QJsonObject{{"acct_id", 101}, {"name", longer(QStringLiteral("区服"))}, {"is_hot", 1}},
                    QJsonObject{{"acct_id", 102},
                                {"name", longer(QStringLiteral("国际服"))},
                                {"second_zone",
                                 QJsonArray{QJsonObject{
                                     {"acct_id", 103}, {"name", longer(QStringLiteral("东京"))}, {"is_hot", 1}}}}}}}});
}

KVNodeInfoModel longNode(int i)
{
    return KVNodeInfoModel::fromJson(QJsonObject{{"host_name", longer(QStringLiteral("节点%1").arg(i))},
                                                 {"public_ip", QStringLiteral("127.0.0.%1").arg(10 + i)},
                                                 {"ping_ports", QJsonArray{}}});
}

} // namespace

class TestLongTexts : public ScriptedScreensTest {
    Q_OBJECT
private:
    std::unique_ptr<AccelerationScreens> m_shell;
    std::unique_ptr<MainViewController> m_window;
    QStringList m_faults;

    void afterScreensInit() override
    {
        m_faults.clear();
        Animations::setScale(0);
        Ui::applyAppPalette();
        m_ctx->defaults.setValue(GameAccSuccessAlertWindow::NotShowKey, true);
        serveLongTexts();
    }
    void beforeScreensCleanup() override
    {
        closeAllWindows();
        m_window.reset();
        m_shell.reset();
        Animations::setScale(1);
        KVProgressHUD::dismissView();
        if (WJToastView::shared()) {
            WJToastView::shared()->dismiss();
        }
    }

    // Every list the service hands out, with long texts.
    void serveLongTexts()
    {
        m_server.setState("expand", QJsonObject{{"icon_url", ""}, {"nickname", LongUser}});
        QJsonArray messages;
        for (int i = 1; i <= 10; ++i) {
            messages.append(QJsonObject{{"id", i}, {"notice_title", longer(QStringLiteral("消息%1").arg(i))}});
        }
        m_server.setState("notices", messages);
        QJsonObject names;
        for (int id = 1000; id < 1045; ++id) {
            names.insert(QString::number(id), QJsonArray{longer(QStringLiteral("游戏%1").arg(id)),
                                                         longer(QStringLiteral("Game %1").arg(id))});
        }
        m_server.setState("game_names", names);
        m_server.setState("game_tags", QJsonArray{QJsonObject{{"tag_name", longer(QStringLiteral("热门"))},
                                                              {"tag_icon", ""},
                                                              {"tag_id", 1},
                                                              {"tag_type", 0},
                                                              {"sort_type", true}},
                                                  QJsonObject{{"tag_name", longer(QStringLiteral("平台"))},
                                                              {"tag_icon", "/img/tag/101.png"},
                                                              {"tag_id", 101},
                                                              {"tag_type", 1},
                                                              {"sort_type", false}}});
        QJsonArray nodes;
        for (int i = 1; i <= 6; ++i) {
            nodes.append(longNode(i).toJSON());
        }
        m_server.setState("game_nodes_default", nodes);
        const QJsonObject notice{{"notice_id", 1},
                                 {"notice_title", longer(QStringLiteral("公告"))},
                                 {"redirect_way", "EXTERNAL_WEB"},
                                 {"redirect_content", "https://example.org/n"}};
        m_server.setState("game_notices_default", QJsonArray{notice});
        m_server.setState("app_notices", QJsonArray{notice});
        QJsonArray news;
        for (int i = 1; i <= 6; ++i) {
            news.append(QJsonObject{{"name", longer(QStringLiteral("新闻%1").arg(i))},
                                    {"image", i % 2 ? "/img/news/1.png" : ""},
                                    {"redirect_way", i % 2 ? "EXTERNAL_WEB" : "NO_REDIRECT"},
                                    {"redirect_content", "https://example.org/news"}});
        }
        m_server.setState("game_news_default", news);
        m_server.setState("app_news", news);
        m_server.setState(
            "app_zone_list",
            QJsonObject{{"game_server_list", QJsonArray{QJsonObject{{"zone_cn_name", longer(QStringLiteral("日本"))},
                                                                    {"zone_en_name", "jp"},
                                                                    {"is_recommend", false},
                                                                    {"zone_id", 11}},
                                                        QJsonObject{{"zone_cn_name", longer(QStringLiteral("香港"))},
                                                                    {"zone_en_name", "hk"},
                                                                    {"is_recommend", true},
                                                                    {"zone_id", 12}}}},
                        {"recommend_area", "hk"},
                        {"recommend_area_cn", longer(QStringLiteral("香港"))}});
        QJsonArray appNodes;
        for (int i = 1; i <= 4; ++i) {
            appNodes.append(QJsonObject{{"name", longer(QStringLiteral("香港节点%1").arg(i))},
                                        {"sip", "127.0.0.9"},
                                        {"udping_port", 9},
                                        {"sid", i},
                                        {"node_area_en", "hk"}});
        }
        m_server.setState("app_nodes", QJsonObject{{"hk", appNodes}, {"jp", appNodes}});
        QJsonArray apps;
        for (int i = 1; i <= 10; ++i) {
            apps.append(QJsonObject{{"app_icon", "/img/app/1.png"},
                                    {"app_name", longer(QStringLiteral("应用%1").arg(i))},
                                    {"app_package_name", QStringLiteral("org.example.app%1").arg(i)}});
        }
        m_server.setState("speedup_apps", apps);
        m_server.setState("version", QJsonObject{{"id", 7},
                                                 {"app_version", longer(QStringLiteral("9.9.9"))},
                                                 {"install_file_link", "https://example.org/dl"},
                                                 {"update_log", longer(QStringLiteral("更新说明")).repeated(6)},
                                                 {"constraint", false}});
    }

    // The signed-in user as the service describes them, with a long name.
    void signInLong(bool verified)
    {
        CVUserInfo user = *m_ctx->userState.userInfo;
        user.member_name = LongUser;
        m_ctx->userState.userInfo = user;
        CVUserExpandInfo expand;
        expand.nickname = LongUser;
        m_ctx->userState.expandInfo = expand;
        CVUserRealNameInfo realName;
        realName.certificated = verified;
        m_ctx->userState.realNameInfo = realName;
        m_ctx->center.post(Notification::LoginStateChange);
    }

    // Notes what is wrong with the labels of every open window in this state, and keeps a picture
    // of each window. Where the state shows texts from outside, some of them must be shortened
    // (else they were not long enough to test anything).
    void check(const QString& state, bool supplied = true)
    {
        QTest::qWait(60); // layouts and texts settle
        int checked = 0;
        int shortened = 0;
        for (const QString& fault : labelfit::faults(&checked, &shortened)) {
            m_faults.append(state + QStringLiteral(": ") + fault);
        }
        if (supplied && shortened == 0) {
            m_faults.append(state +
                            QStringLiteral(": %1 labels shown, %2 of them shortened").arg(checked).arg(shortened));
        }
        int index = 0;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->isVisible()) {
                QString name = QStringLiteral("long-texts-%1-%2").arg(state).arg(index++);
                name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9-]+")), QStringLiteral("-"));
                saveScreenshot(window, name);
            }
        }
    }
    void verifyNoFaults()
    {
        for (const QString& fault : m_faults) {
            qWarning().noquote() << "FAULT" << fault;
        }
        QVERIFY2(m_faults.isEmpty(),
                 qPrintable(QStringLiteral("%1 labels in fault (the warnings above)").arg(m_faults.size())));
    }

    MainViewController* openMainWindow(const QSize& size)
    {
        m_shell = std::make_unique<AccelerationScreens>();
        m_window = std::make_unique<MainViewController>(*m_ctx, m_shell.get());
        m_window->resize(size);
        m_window->show();
        m_window->activateWindow();
        return QTest::qWaitForWindowExposed(m_window.get()) ? m_window.get() : nullptr;
    }

    void checkApplicationScreen(const QString& size)
    {
        m_window->selectSidebarItem(0);
        auto* screen = qobject_cast<AppNewAccViewController*>(m_window->currentScreen());
        QVERIFY(screen);
        QVERIFY(waitUntil([screen]() { return screen->appListView()->apps().size() == 8; }));
        QVERIFY(waitUntil([screen]() { return screen->newsView()->rows().size() == 6; }));
        QVERIFY(waitUntil([screen]() { return screen->noticeShown(); }));
        check(size + QStringLiteral(" application screen"));

        screen->modeRowClicked();
        check(size + QStringLiteral(" application screen, modes"));
        screen->modeChooseView()->dismiss();

        screen->nodeRowClicked();
        AccNodeChooseView* panel = screen->nodeChooseView();
        QVERIFY(waitUntil([panel]() { return panel->dataSource().size() >= 2; }));
        check(size + QStringLiteral(" application screen, node areas"));
        const qsizetype areas = panel->dataSource().size();
        panel->handleSelection(2);
        QVERIFY(waitUntil([panel, areas]() { return panel->dataSource().size() > areas; }, 10000));
        check(size + QStringLiteral(" application screen, nodes"));
        panel->dismiss();

        screen->moreBtn()->click();
        check(size + QStringLiteral(" application screen, applications"));
        screen->appMoreView()->dismiss();

        screen->startAccTapped();
        QVERIFY(waitUntil([this]() { return gameStarts().size() == 1; }));
        play(EAcceleratorStatus::connecting);
        check(size + QStringLiteral(" application screen, starting"));
        play(EAcceleratorStatus::on);
        QVERIFY(waitUntil(
            [screen]() { return screen->accAnimationView()->face() == AppAccBtnAnimationView::Face::running; }));
        check(size + QStringLiteral(" application screen, running"));
        // Stopping: the helper reports disconnecting and, for the look, not yet off.
        m_helper.set(QStringLiteral("on_disconnect"), QJsonArray{QJsonArray{0.0, QJsonObject{{"status", 4}}}});
        screen->stopAccTapped();
        check(size + QStringLiteral(" application screen, stopping"));
        play(EAcceleratorStatus::off);
        m_helper.set(QStringLiteral("on_disconnect"),
                     QJsonArray{QJsonArray{0.0, QJsonObject{{"status", 4}}},
                                QJsonArray{0.05, QJsonObject{{"status", 2}, {"eventName", "IDLE"}}}});
        screen->startAccTapped();
        QVERIFY(waitUntil([this]() { return gameStarts().size() == 2; }));
        play(EAcceleratorStatus::connecting);
        play(EAcceleratorStatus::off, 1009, LongMessage);
        QVERIFY(waitUntil([screen]() { return screen->errorShown(); }));
        check(size + QStringLiteral(" application screen, failed"));
    }

    void checkGameScreens(const QString& size)
    {
        QVERIFY(m_ctx->store.saveSync([](QSqlDatabase& db) {
            QList<KVGameInfo> games;
            for (qint64 id : {1000, 1001, 1002}) {
                KVGameInfo game = longGame();
                game.game_id = id;
                games.append(game);
            }
            return KVDBManager::saveMyGames(games, {}, db);
        }));
        m_window->selectSidebarItem(1);
        auto* tab = qobject_cast<GameAccViewController*>(m_window->currentScreen());
        QVERIFY(tab);
        tab->setShowType(GameAccViewController::ShowType::mineGame);
        MineGameListViewController* mine = tab->mineGameVc();
        QVERIFY(waitUntil([mine]() { return mine->datasource().size() == 3; }));
        check(size + QStringLiteral(" my games"));

        tab->setShowType(GameAccViewController::ShowType::gameStore);
        GameStoreListViewController* store = tab->gameStoreVc();
        QVERIFY(waitUntil([store]() { return store->gameDataArray().size() >= 20; }));
        check(size + QStringLiteral(" game store"));
        store->startSearch(QStringLiteral("游戏10"));
        QVERIFY(waitUntil([store]() { return store->searchResultView()->isVisible(); }));
        check(size + QStringLiteral(" game search"));
        store->startSearch(longer(QStringLiteral("没有的游戏")));
        QTest::qWait(300);
        check(size + QStringLiteral(" game search, nothing found"));

        GameScreens* screens = m_shell->screens();
        QVERIFY(screens);
        GameAccDetailView* panel = &screens->detailPanel();
        const KVGameInfo game = longGame();
        panel->show(game, game.zone_info.at(1), longNode(1), screens->gameTabView, false);
        QVERIFY(waitUntil([panel]() { return panel->newsView()->isVisible() && panel->noticeShown(); }, 15000));
        check(size + QStringLiteral(" game panel"));
        const qsizetype started = gameStarts().size();
        panel->accelerateCurrentGame();
        QVERIFY(waitUntil([this, started]() { return gameStarts().size() == started + 1; }));
        play(EAcceleratorStatus::connecting);
        check(size + QStringLiteral(" game panel, connecting"));
        play(EAcceleratorStatus::on);
        QVERIFY(waitUntil([panel]() { return panel->uiStatus() == EAcceleratorUIStatus::on; }));
        panel->showDelay(123456, 0.5, 654321);
        check(size + QStringLiteral(" game panel, running"));
        panel->stopAcc();
        QVERIFY(waitUntil([panel]() { return panel->uiStatus() == EAcceleratorUIStatus::off; }));
        panel->accelerateCurrentGame();
        QVERIFY(waitUntil([this, started]() { return gameStarts().size() == started + 2; }));
        play(EAcceleratorStatus::connecting);
        play(EAcceleratorStatus::off, 1009, LongMessage);
        QVERIFY(waitUntil([panel]() { return panel->errorShown(); }));
        check(size + QStringLiteral(" game panel, failed"));
        panel->dismiss();
    }

private slots:
    void mainWindow_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("1000 x 660") << QSize(1000, 660);
        QTest::newRow("900 x 600") << QSize(900, 600);
    }
    void mainWindow()
    {
        QFETCH(QSize, size);
        const QString name = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
        LoginSession::clear();
        m_ctx->userState.userInfo.reset();
        MainViewController* window = openMainWindow(size);
        QVERIFY(window);
        window->selectSidebarItem(MainViewController::UserCenterIndex);
        check(name + QStringLiteral(" signed out, personal centre"), false);
        signInLocally();
        signInLong(false);
        check(name + QStringLiteral(" signed in, personal centre"));
        signInLong(true);
        check(name + QStringLiteral(" verified, personal centre"));
        window->toggleSettingsPopover();
        check(name + QStringLiteral(" settings"));
        window->settingPopover()->hide();

        checkApplicationScreen(name);
        if (QTest::currentTestFailed()) {
            return;
        }
        checkGameScreens(name);
        if (QTest::currentTestFailed()) {
            return;
        }

        WJToastView::show(LongMessage);
        check(name + QStringLiteral(" toast"));
        KVProgressHUD::showLoading(LongMessage);
        check(name + QStringLiteral(" progress"));
        KVProgressHUD::showError(LongMessage);
        check(name + QStringLiteral(" progress error"));
        KVProgressHUD::dismissView();
        verifyNoFaults();
    }

    // The progress panel and the toast over a small view: one line at most as wide as the view.
    void feedbackOverASmallView()
    {
        QWidget host;
        host.resize(400, 300);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        KVProgressHUD::showLoading(LongMessage, &host);
        check(QStringLiteral("progress in 400 points"));
        KVProgressHUD::dismissView();
        WJToastView::show(LongMessage, QStringLiteral("icon_common_error_red"), Qt::white, &host);
        check(QStringLiteral("toast in 400 points"));
        verifyNoFaults();
    }

    void alerts()
    {
        CVCustomerIconTitleAlertWindow* pair = CVCustomerIconTitleAlertWindow::show(
            longer(QStringLiteral("标题")), QStringLiteral("icon_alertWindow_header_info"), LongMessage.repeated(40),
            true, {QStringLiteral("取消"), QStringLiteral("确定")},
            {CVCustomerIconTitleAlertWindow::ButtonType::normal, CVCustomerIconTitleAlertWindow::ButtonType::highlight},
            false);
        QVERIFY(QTest::qWaitForWindowExposed(pair));
        check(QStringLiteral("alert with two buttons"));
        pair->clickButton(0);
        CVCustomerIconTitleAlertWindow* single = CVCustomerIconTitleAlertWindow::showSingleButton(
            longer(QStringLiteral("标题")), QStringLiteral("icon_alertWindow_header_info"), LongMessage, {}, false,
            false);
        QVERIFY(QTest::qWaitForWindowExposed(single));
        check(QStringLiteral("alert with one button"));
        single->clickButton(1);

        for (const QString& message : {LongMessage, LongMessage.repeated(40)}) {
            auto answer = answerNextModal<CustomWindowAlert>([this](CustomWindowAlert* alert) {
                QVERIFY(QTest::qWaitForWindowExposed(alert));
                check(QStringLiteral("custom alert"));
                alert->closeBtn()->click();
            });
            CustomWindowAlert::show(CustomWindowAlert::TitleStyle::iconTitle(
                                        QStringLiteral("icon_alertWindow_header_info"), longer(QStringLiteral("提示"))),
                                    message, true,
                                    {CustomWindowAlert::ActionBtnStyle::normal(QStringLiteral("取消")),
                                     CustomWindowAlert::ActionBtnStyle::confirm(QStringLiteral("继续"))},
                                    {});
            QVERIFY(answer->found);
        }
        verifyNoFaults();
    }

    void zoneAndNodeWindow()
    {
        QVERIFY(m_ctx->store.saveSync([](QSqlDatabase& db) {
            return KVDBManager::addNodeHistory(101, longNode(1), db, 1700000000) &&
                   KVDBManager::addNodeHistory(101, longNode(2), db, 1700090000);
        }));
        GameScreens screens(*m_ctx);
        KVServerNodeChooseWindowController::chooseZoneAndNode(screens, longGame(), false, true, std::nullopt,
                                                              std::nullopt, {});
        KVServerNodeChooseWindowController* window = KVServerNodeChooseWindowController::current();
        QVERIFY(window);
        QVERIFY(waitUntil([window]() { return !window->isLoading(); }, 15000));
        check(QStringLiteral("zones and nodes"));
        window->loadHistory();
        check(QStringLiteral("zones and nodes, history"));
        window->loadHistory();
        window->clickServer(1);
        QVERIFY(waitUntil([window]() { return !window->isLoading(); }, 15000));
        check(QStringLiteral("zones and nodes, second-level zone"));
        window->close();
        verifyNoFaults();
    }

    void windows()
    {
        signInLong(false);
        InformationCenterWindowController information(*m_ctx);
        information.showWindow();
        InfomationCenterViewController* vc = information.informationVC();
        QVERIFY(waitUntil([vc]() { return vc->displayState() == InfomationCenterViewController::DisplayState::list; }));
        check(QStringLiteral("information centre"));
        information.close();

        DeviceOverLimitModel model;
        model.member_name = LongUser;
        for (int i = 0; i < 4; ++i) {
            DeviceOverLimitDeviceModel device;
            device.system_type = longer(QStringLiteral("设备%1").arg(i));
            device.login_time = 1699971360 + i * 3600;
            model.data.append(device);
        }
        DeviceOverLimitWindowController* devices = DeviceOverLimitWindowController::open(model, {});
        QVERIFY(QTest::qWaitForWindowExposed(devices));
        check(QStringLiteral("device limit"));
        devices->close();

        AppVersionInfo version;
        version.app_version = longer(QStringLiteral("2.4.0"));
        version.update_log = LongMessage.repeated(6);
        AppUpdateWindowController update(version);
        update.show();
        QVERIFY(QTest::qWaitForWindowExposed(&update));
        check(QStringLiteral("update"));
        update.close();

        CVUploadLogAlertWindowController& log = CVUploadLogAlertWindowController::shared(*m_ctx);
        log.showWindow();
        check(QStringLiteral("log upload"), false);
        log.close();

        PrivacyPolicyAlertWindowController privacy(m_ctx->defaults, m_ctx->config.agreementsHost);
        privacy.show();
        QVERIFY(QTest::qWaitForWindowExposed(&privacy));
        check(QStringLiteral("privacy agreement"), false);
        privacy.hide(); // it closes only on an answer

        GameAccSuccessAlertWindow* success = GameAccSuccessAlertWindow::show(m_ctx->defaults);
        QVERIFY(QTest::qWaitForWindowExposed(success));
        check(QStringLiteral("acceleration success"), false);
        success->confirm();

        GameScreens screens(*m_ctx);
        FeedBackGameWindowController* request = FeedBackGameWindowController::showModal(screens);
        QVERIFY(request);
        check(QStringLiteral("game request"), false);
        request->close();

        QWidget page;
        page.resize(440, NoticeCycleScrollView::PageHeight);
        auto* ticker = new NoticeCycleScrollView(&page);
        ticker->setGeometry(page.rect());
        NoticeDataInfo first;
        first.notice_title = LongMessage;
        NoticeDataInfo second;
        second.notice_title = longer(QStringLiteral("公告"));
        ticker->setNotices({first, second});
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        check(QStringLiteral("notice ticker"));
        page.close();

        CVRealNameVerifiedViewController form;
        form.show();
        check(QStringLiteral("real-name form"), false);
        form.close();
        verifyNoFaults();
    }

    // The windows that hold a web page, with the page failed: their error views.
    void pageWindows()
    {
        m_server.mode("/mac/signin", "no_answer");
        LoginWindowController* login = LoginWindowController::showLogin(*m_ctx);
        QVERIFY(login);
        login->loginControlVC()->setLoadTimeout(500);
        login->loginControlVC()->reload();
        QVERIFY(waitUntil([login]() { return login->loginControlVC()->isShowingError(); }, 30000));
        check(QStringLiteral("sign-in, failed"), false);
        login->close();

        m_server.mode("/mac/cert", "no_answer");
        CVRealNameVerifiedWindowController::show(*m_ctx);
        CVRealNameVerifiedWindowController& realName = CVRealNameVerifiedWindowController::shared(*m_ctx);
        realName.realNameVC()->setLoadTimeout(500);
        realName.realNameVC()->loadUrl(m_ctx->config.webUrl(QStringLiteral("/mac/cert")));
        QVERIFY(waitUntil([&realName]() { return realName.realNameVC()->isShowingError(); }, 30000));
        check(QStringLiteral("real name, failed"), false);
        realName.close();

        m_server.mode("/service", "no_answer");
        CustomerServerWindowController& service = CustomerServerWindowController::shared(*m_ctx);
        service.showWindow();
        service.webVC()->setLoadTimeout(500);
        service.webVC()->loadUrl(m_ctx->config.customerServicePage);
        QVERIFY(waitUntil([&service]() { return service.webVC()->isShowingError(); }, 30000));
        check(QStringLiteral("customer service, failed"), false);
        service.close();
        verifyNoFaults();
    }

    // The catalogue empty, and failed.
    void emptyAndFailedStore()
    {
        GameScreens screens(*m_ctx);
        m_server.setState("game_catalogue", QJsonObject{{"1", 0}, {"101", 0}});
        for (bool failed : {false, true}) {
            if (failed) {
                m_server.answer(QStringLiteral("/api/common_bll/v1/game/mac_tag_list"), 502, QJsonObject(), 1);
            }
            GameAccViewController tab(screens);
            tab.resize(800, 544);
            tab.show();
            tab.setShowType(GameAccViewController::ShowType::gameStore);
            GameStoreListViewController* store = tab.gameStoreVc();
            QVERIFY(waitUntil([store]() { return store->shownFailView() != nullptr; }));
            check(failed ? QStringLiteral("game store, failed") : QStringLiteral("game store, empty"), false);
        }
        verifyNoFaults();
    }

    // The launch advert over the main window.
    void launchAdvert()
    {
        MainViewController* window = openMainWindow(QSize(900, 600));
        QVERIFY(window);
        CVMainViewAdvView* overlay = window->mainAdvView();
        QVERIFY(overlay);
        HomeBannerItemModel advert;
        advert.id = 3;
        advert.resourceURI = m_ctx->config.apiUrl(QStringLiteral("/img/news/1.png"));
        overlay->configure(advert);
        overlay->show();
        check(QStringLiteral("launch advert"), false);
        verifyNoFaults();
    }
};

CORVANE_TEST_MAIN(TestLongTexts)
#include "TestLongTexts.moc"
