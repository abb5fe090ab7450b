// A walk through every window and screen of the app, in each of its states, for the tests that check
// something of every view (header only: widgets). The service hands out texts longer than any label
// (the user's name, games, zones, nodes, devices, news, notices, messages, errors, toasts and alert
// texts). A test derives from AppWalkTest, says in visit() what it checks in a state, and calls the
// walks from its test functions (each walk starts from a fresh context, as each test function has).
// In each state visit() is called with every window of that state open and shown; the walk goes on
// from the state visit() leaves, so a visitor that changes a window (resizes it, moves the pointer)
// puts it back before it returns. A walk stops early when a step fails (QTest::currentTestFailed()).
#pragma once

#include "Common/Animations.h"
#include "Common/BaseWebViewController.h"
#include "Common/CVCustomerIconTitleAlertWindow.h"
#include "Common/CVHoverButton.h"
#include "Common/CustomWindowAlert.h"
#include "Common/CustomerServerWindowController.h"
#include "Common/ImageViews.h"
#include "Common/KVProgressHUD.h"
#include "Common/LoadFailViews.h"
#include "Common/LoginSession.h"
#include "Common/UiHelpers.h"
#include "Common/WJToastView.h"
#include "GuiTestHelpers.h"
#include "Main/AppAcc/ViewControllers/AppNewAccViewController.h"
#include "Main/AppAcc/Views/AccAppListView.h"
#include "Main/AppAcc/Views/AccModeChooseView.h"
#include "Main/AppAcc/Views/AccNodeChooseView.h"
#include "Main/AppAcc/Views/AppAccBtnAnimationView.h"
#include "Main/AppAcc/Views/AppOperateViews.h"
#include "Main/GameAcc/ViewControllers/GameAccViewController.h"
#include "Main/GameAcc/ViewControllers/GameStoreListViewController.h"
#include "Main/GameAcc/ViewControllers/MineGameListViewController.h"
#include "Main/GameAcc/Views/GameTopSegmentView.h"
#include "Main/GameAcc/Views/SearchResultView.h"
#include "Main/GameAcc/Windows/FeedBackGameWindowController.h"
#include "Main/GameAcc/Windows/KVServerNodeChooseWindowController.h"
#include "Main/GameAccDetail/AccelerationScreens.h"
#include "Main/GameAccDetail/GameAccDetailView.h"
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
#include "ScriptedAcceleration.h"
#include "Shell/PrivacyPolicyAlertWindowController.h"
#include "Storage/KVDBManager.h"

#include <QJsonArray>
#include <QJsonObject>

namespace appwalk {

// A text longer than any label that shows it: Chinese, then English words, then one long word.
inline QString longer(const QString& start)
{
    return start + QStringLiteral("：这是一段比任何标签都更长的文字，用来检查每个视图如何显示它 and then some English "
                                  "words that keep going well past the edge of any label in the app "
                                  "Supercalifragilisticexpialidocious_0123456789 结尾");
}

inline const QString LongUser = longer(QStringLiteral("昵称特别长的玩家"));
inline const QString LongMessage = longer(QStringLiteral("消息"));

inline KVGameInfo longGame()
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

inline KVNodeInfoModel longNode(int i)
{
    return KVNodeInfoModel::fromJson(QJsonObject{{"host_name", longer(QStringLiteral("节点%1").arg(i))},
                                                 {"public_ip", QStringLiteral("127.0.0.%1").arg(10 + i)},
                                                 {"ping_ports", QJsonArray{}}});
}

} // namespace appwalk

class AppWalkTest : public ScriptedScreensTest {
protected:
    // What the test checks in one state of the walk. `state` names it ("900x600 game panel, failed");
    // `supplied` is true where the state shows texts the service handed out (some of them must then
    // be too long for their labels), false where it shows the app's own texts only.
    virtual void visit(const QString& state, bool supplied) = 0;

    // Set-up of the test's own after the walk's, for each test function.
    virtual void afterWalkInit() {}

    // Around each wait of the walk (for what the app fetches or shows next): a test that holds the
    // service's answers lets them through while the walk waits.
    virtual void walkWaitBegins() {}
    virtual void walkWaitEnds() {}
    bool waitUntil(const std::function<bool()>& predicate, int timeoutMs = kTestWaitMs)
    {
        walkWaitBegins();
        const bool met = ::waitUntil(predicate, timeoutMs);
        walkWaitEnds();
        return met;
    }

    // Writes each fault a sweep noted as a warning; false when the walk failed on its way (it has
    // said why), and the faults are not to be counted.
    static bool showFaults(const QStringList& faults)
    {
        for (const QString& fault : faults) {
            qWarning().noquote() << "FAULT" << fault;
        }
        return !QTest::currentTestFailed();
    }
    // The failure message for `faults`: how many there are, and what they are.
    static QByteArray faultCount(const QStringList& faults, const char* what)
    {
        return QStringLiteral("%1 %2 (the warnings above)").arg(faults.size()).arg(QLatin1String(what)).toUtf8();
    }

    // Every walk as a row of a data-driven test function: the main window at each of `sizes`, then
    // each other walk (call it from the function's _data; walkRow() from the function runs the row's
    // walk). QtTest gives each row a fresh context.
    static void addWalkRows(const QList<QSize>& sizes)
    {
        QTest::addColumn<QString>("walk");
        QTest::addColumn<QSize>("size");
        for (const QSize& size : sizes) {
            QTest::addRow("main window %dx%d", size.width(), size.height()) << QStringLiteral("main window") << size;
        }
        for (const char* walk : {"small host", "alerts", "zone and node window", "windows", "page windows",
                                 "empty and failed store", "launch advert"}) {
            QTest::newRow(walk) << QString::fromLatin1(walk) << QSize();
        }
    }
    void walkRow()
    {
        QFETCH(QString, walk);
        QFETCH(QSize, size);
        const QHash<QString, void (AppWalkTest::*)()> walks{
            {QStringLiteral("small host"), &AppWalkTest::walkSmallHost},
            {QStringLiteral("alerts"), &AppWalkTest::walkAlerts},
            {QStringLiteral("zone and node window"), &AppWalkTest::walkZoneAndNodeWindow},
            {QStringLiteral("windows"), &AppWalkTest::walkWindows},
            {QStringLiteral("page windows"), &AppWalkTest::walkPageWindows},
            {QStringLiteral("empty and failed store"), &AppWalkTest::walkEmptyAndFailedStore},
            {QStringLiteral("launch advert"), &AppWalkTest::walkLaunchAdvert}};
        if (walk == QLatin1String("main window")) {
            walkMainWindow(size);
        } else {
            QVERIFY2(walks.contains(walk), qPrintable(walk));
            (this->*walks.value(walk))();
        }
    }

    // The main window of the walk that opened one (walkMainWindow, walkLaunchAdvert), else null.
    MainViewController* mainWindow() const { return m_window.get(); }
    // The game screens of that main window (the game panel), else null.
    GameScreens* gameScreens() const { return m_shell ? m_shell->screens() : nullptr; }

    // The main window at `size`: the personal centre signed out, signed in and verified, the
    // settings menu, then the application screen (idle with its modes, node areas, nodes and more
    // applications panels; starting, running, stopping, failed), my games, the catalogue (and its
    // platform list open), its search (found and nothing found), the game panel (idle, connecting,
    // running, failed), then a toast and the progress panel (loading, error) over the window.
    void walkMainWindow(const QSize& size)
    {
        using namespace appwalk;
        const QString name = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
        LoginSession::clear();
        m_ctx->userState.userInfo.reset();
        MainViewController* window = openMainWindow(size);
        QVERIFY(window);
        window->selectSidebarItem(MainViewController::UserCenterIndex);
        visit(name + QStringLiteral(" signed out, personal centre"), false);
        signInLocally();
        signInLong(false);
        visit(name + QStringLiteral(" signed in, personal centre"), true);
        signInLong(true);
        visit(name + QStringLiteral(" verified, personal centre"), true);
        window->toggleSettingsPopover();
        visit(name + QStringLiteral(" settings"), true);
        window->settingPopover()->hide();

        walkApplicationScreen(name);
        if (QTest::currentTestFailed()) {
            return;
        }
        walkGameScreens(name);
        if (QTest::currentTestFailed()) {
            return;
        }

        WJToastView::show(LongMessage);
        visit(name + QStringLiteral(" toast"), true);
        KVProgressHUD::showLoading(LongMessage);
        visit(name + QStringLiteral(" progress"), true);
        KVProgressHUD::showError(LongMessage);
        visit(name + QStringLiteral(" progress error"), true);
        KVProgressHUD::dismissView();
    }

    // The progress panel, then the toast, over a small view of 400 x 300 of its own.
    void walkSmallHost()
    {
        using namespace appwalk;
        QWidget host;
        host.resize(400, 300);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        KVProgressHUD::showLoading(LongMessage, &host);
        visit(QStringLiteral("progress in 400 points"), true);
        KVProgressHUD::dismissView();
        WJToastView::show(LongMessage, QStringLiteral("icon_common_error_red"), Qt::white, &host);
        visit(QStringLiteral("toast in 400 points"), true);
    }

    // The alert windows: with two buttons, with one, and the custom alert with a short and a long text.
    void walkAlerts()
    {
        using namespace appwalk;
        CVCustomerIconTitleAlertWindow* pair = CVCustomerIconTitleAlertWindow::show(
            longer(QStringLiteral("标题")), QStringLiteral("icon_alertWindow_header_info"), LongMessage.repeated(40),
            true, {QStringLiteral("取消"), QStringLiteral("确定")},
            {CVCustomerIconTitleAlertWindow::ButtonType::normal, CVCustomerIconTitleAlertWindow::ButtonType::highlight},
            false);
        QVERIFY(QTest::qWaitForWindowExposed(pair));
        visit(QStringLiteral("alert with two buttons"), true);
        pair->clickButton(0);
        CVCustomerIconTitleAlertWindow* single = CVCustomerIconTitleAlertWindow::showSingleButton(
            longer(QStringLiteral("标题")), QStringLiteral("icon_alertWindow_header_info"), LongMessage, {}, false,
            false);
        QVERIFY(QTest::qWaitForWindowExposed(single));
        visit(QStringLiteral("alert with one button"), true);
        single->clickButton(1);

        for (const QString& message : {LongMessage, LongMessage.repeated(40)}) {
            auto answer = answerNextModal<CustomWindowAlert>([this](CustomWindowAlert* alert) {
                QVERIFY(QTest::qWaitForWindowExposed(alert));
                visit(QStringLiteral("custom alert"), true);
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
    }

    // The zone and node window of a game with a node history: while its first node list is on its
    // way, then its zones, the history, a second-level zone.
    void walkZoneAndNodeWindow()
    {
        using namespace appwalk;
        QVERIFY(m_ctx->store.saveSync([](QSqlDatabase& db) {
            return KVDBManager::addNodeHistory(101, longNode(1), db, 1700000000) &&
                   KVDBManager::addNodeHistory(101, longNode(2), db, 1700090000);
        }));
        // The first node list is held back for longer than any walk takes.
        m_server.mode(QStringLiteral("/api/common_bll/acct/v1/mac/node_assign"), QStringLiteral("slow"), 1, 3600);
        GameScreens screens(*m_ctx);
        KVServerNodeChooseWindowController::chooseZoneAndNode(screens, longGame(), false, true, std::nullopt,
                                                              std::nullopt, {});
        KVServerNodeChooseWindowController* window = KVServerNodeChooseWindowController::current();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(window->isLoading());
        visit(QStringLiteral("zones and nodes, loading"), true);
        window->refreshAction(); // asked again, answered at once
        QVERIFY(waitUntil([window]() { return !window->isLoading(); }));
        visit(QStringLiteral("zones and nodes"), true);
        if (QTest::currentTestFailed()) {
            return; // the visit may have closed the window
        }
        window->loadHistory();
        visit(QStringLiteral("zones and nodes, history"), true);
        window->loadHistory();
        window->clickServer(1);
        QVERIFY(waitUntil([window]() { return !window->isLoading(); }));
        visit(QStringLiteral("zones and nodes, second-level zone"), true);
        window->close();
    }

    // The app's other windows, one after another: the information centre, the device limit, the
    // update, the log upload, the privacy agreement, the acceleration success, the game request, a
    // notice ticker and the real-name form.
    void walkWindows()
    {
        using namespace appwalk;
        signInLong(false);
        InformationCenterWindowController information(*m_ctx);
        information.showWindow();
        InfomationCenterViewController* vc = information.informationVC();
        QVERIFY(waitUntil([vc]() { return vc->displayState() == InfomationCenterViewController::DisplayState::list; }));
        visit(QStringLiteral("information centre"), true);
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
        visit(QStringLiteral("device limit"), true);
        devices->close();

        AppVersionInfo version;
        version.app_version = longer(QStringLiteral("2.4.0"));
        version.update_log = LongMessage.repeated(6);
        AppUpdateWindowController update(version);
        update.show();
        QVERIFY(QTest::qWaitForWindowExposed(&update));
        visit(QStringLiteral("update"), true);
        update.close();

        CVUploadLogAlertWindowController& log = CVUploadLogAlertWindowController::shared(*m_ctx);
        log.showWindow();
        visit(QStringLiteral("log upload"), false);
        log.close();

        PrivacyPolicyAlertWindowController privacy(m_ctx->defaults, m_ctx->config.agreementsHost);
        privacy.show();
        QVERIFY(QTest::qWaitForWindowExposed(&privacy));
        visit(QStringLiteral("privacy agreement"), false);
        privacy.hide(); // it closes only on an answer

        GameAccSuccessAlertWindow* success = GameAccSuccessAlertWindow::show(m_ctx->defaults);
        QVERIFY(QTest::qWaitForWindowExposed(success));
        visit(QStringLiteral("acceleration success"), false);
        success->confirm();

        GameScreens screens(*m_ctx);
        FeedBackGameWindowController* request = FeedBackGameWindowController::showModal(screens);
        QVERIFY(request);
        visit(QStringLiteral("game request"), false);
        request->close();

        QWidget page;
        page.setFixedSize(440, NoticeCycleScrollView::PageHeight);
        auto* ticker = new NoticeCycleScrollView(&page);
        ticker->setGeometry(page.rect());
        NoticeDataInfo first;
        first.notice_title = LongMessage;
        NoticeDataInfo second;
        second.notice_title = longer(QStringLiteral("公告"));
        ticker->setNotices({first, second});
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        visit(QStringLiteral("notice ticker"), true);
        page.close();

        CVRealNameVerifiedViewController form;
        form.show();
        visit(QStringLiteral("real-name form"), false);
        form.close();
    }

    // The windows that hold a web page, with the page failed: their error views.
    void walkPageWindows()
    {
        m_server.mode("/mac/signin", "no_answer");
        LoginWindowController* login = LoginWindowController::showLogin(*m_ctx);
        QVERIFY(login);
        login->loginControlVC()->setLoadTimeout(500);
        login->loginControlVC()->reload();
        QVERIFY(waitUntil([login]() { return login->loginControlVC()->isShowingError(); }));
        visit(QStringLiteral("sign-in, failed"), false);
        login->close();

        m_server.mode("/mac/cert", "no_answer");
        CVRealNameVerifiedWindowController::show(*m_ctx);
        CVRealNameVerifiedWindowController& realName = CVRealNameVerifiedWindowController::shared(*m_ctx);
        realName.realNameVC()->setLoadTimeout(500);
        realName.realNameVC()->loadUrl(m_ctx->config.webUrl(QStringLiteral("/mac/cert")));
        QVERIFY(waitUntil([&realName]() { return realName.realNameVC()->isShowingError(); }));
        visit(QStringLiteral("real name, failed"), false);
        realName.close();

        m_server.mode("/service", "no_answer");
        CustomerServerWindowController& service = CustomerServerWindowController::shared(*m_ctx);
        service.showWindow();
        service.webVC()->setLoadTimeout(500);
        service.webVC()->loadUrl(m_ctx->config.customerServicePage);
        QVERIFY(waitUntil([&service]() { return service.webVC()->isShowingError(); }));
        visit(QStringLiteral("customer service, failed"), false);
        service.close();
    }

    // The catalogue empty, and failed, in a game tab of its own (800 x 544), each with the app's
    // message and then with a longer one.
    void walkEmptyAndFailedStore()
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
            const QString state = failed ? QStringLiteral("game store, failed") : QStringLiteral("game store, empty");
            visit(state, false);

            // The app's own messages are short: the same view, in the same place, once more with a
            // message longer than it.
            DataLoadFailView* shown = store->shownFailView();
            shown->hide();
            DataLoadFailView::show(shown->parentWidget(), appwalk::LongMessage.repeated(3),
                                   shown->actionBtn()->isHidden() ? QString() : shown->actionBtn()->text());
            visit(state + QStringLiteral(", long message"), true);
        }
    }

    // The launch advert over the main window at its 900 x 600 minimum.
    void walkLaunchAdvert()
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
        QVERIFY(waitUntil([overlay]() { return !overlay->backImageView()->image().isNull(); })); // its picture
        visit(QStringLiteral("launch advert"), false);
    }

private:
    std::unique_ptr<AccelerationScreens> m_shell;
    std::unique_ptr<MainViewController> m_window;

    void afterScreensInit() final
    {
        Animations::setScale(0);
        Ui::applyAppPalette();
        m_ctx->defaults.setValue(GameAccSuccessAlertWindow::NotShowKey, true);
        serveLongTexts();
        afterWalkInit();
    }
    void beforeScreensCleanup() final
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
        using namespace appwalk;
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
        user.member_name = appwalk::LongUser;
        m_ctx->userState.userInfo = user;
        CVUserExpandInfo expand;
        expand.nickname = appwalk::LongUser;
        m_ctx->userState.expandInfo = expand;
        CVUserRealNameInfo realName;
        realName.certificated = verified;
        m_ctx->userState.realNameInfo = realName;
        m_ctx->center.post(Notification::LoginStateChange);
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

    void walkApplicationScreen(const QString& size)
    {
        m_window->selectSidebarItem(0);
        auto* screen = qobject_cast<AppNewAccViewController*>(m_window->currentScreen());
        QVERIFY(screen);
        QVERIFY(waitUntil([screen]() { return screen->appListView()->apps().size() == 8; }));
        QVERIFY(waitUntil([screen]() { return screen->newsView()->rows().size() == 6; }));
        QVERIFY(waitUntil([screen]() { return screen->noticeShown(); }));
        visit(size + QStringLiteral(" application screen"), true);

        screen->modeRowClicked();
        visit(size + QStringLiteral(" application screen, modes"), true);
        screen->modeChooseView()->dismiss();

        screen->nodeRowClicked();
        AccNodeChooseView* panel = screen->nodeChooseView();
        QVERIFY(waitUntil([panel]() { return panel->dataSource().size() >= 2; }));
        visit(size + QStringLiteral(" application screen, node areas"), true);
        const qsizetype areas = panel->dataSource().size();
        panel->handleSelection(2);
        QVERIFY(waitUntil([panel, areas]() { return panel->dataSource().size() > areas; }));
        visit(size + QStringLiteral(" application screen, nodes"), true);
        panel->dismiss();

        screen->moreBtn()->click();
        visit(size + QStringLiteral(" application screen, applications"), true);
        screen->appMoreView()->dismiss();

        screen->startAccTapped();
        QVERIFY(waitUntil([this]() { return gameStarts().size() == 1; }));
        play(EAcceleratorStatus::connecting);
        visit(size + QStringLiteral(" application screen, starting"), true);
        play(EAcceleratorStatus::on);
        QVERIFY(waitUntil(
            [screen]() { return screen->accAnimationView()->face() == AppAccBtnAnimationView::Face::running; }));
        visit(size + QStringLiteral(" application screen, running"), true);
        // Stopping: the helper reports disconnecting and, for the look, not yet off.
        m_helper.set(QStringLiteral("on_disconnect"), QJsonArray{QJsonArray{0.0, QJsonObject{{"status", 4}}}});
        screen->stopAccTapped();
        visit(size + QStringLiteral(" application screen, stopping"), true);
        play(EAcceleratorStatus::off);
        m_helper.set(QStringLiteral("on_disconnect"),
                     QJsonArray{QJsonArray{0.0, QJsonObject{{"status", 4}}},
                                QJsonArray{0.05, QJsonObject{{"status", 2}, {"eventName", "IDLE"}}}});
        screen->startAccTapped();
        QVERIFY(waitUntil([this]() { return gameStarts().size() == 2; }));
        play(EAcceleratorStatus::connecting);
        play(EAcceleratorStatus::off, 1009, appwalk::LongMessage);
        QVERIFY(waitUntil([screen]() { return screen->errorShown(); }));
        visit(size + QStringLiteral(" application screen, failed"), true);
    }

    void walkGameScreens(const QString& size)
    {
        using namespace appwalk;
        QVERIFY(m_ctx->store.saveSync([](QSqlDatabase& db) {
            QList<KVGameInfo> games;
            for (qint64 id = 1000; id < 1010; ++id) { // rows enough to scroll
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
        QVERIFY(waitUntil([mine]() { return mine->datasource().size() == 10; }));
        visit(size + QStringLiteral(" my games"), true);

        tab->setShowType(GameAccViewController::ShowType::gameStore);
        GameStoreListViewController* store = tab->gameStoreVc();
        QVERIFY(waitUntil([store]() { return store->gameDataArray().size() >= 20; }));
        visit(size + QStringLiteral(" game store"), true);
        GameTopSegmentView* segments = store->topSegmentView();
        segments->clickItem(static_cast<int>(segments->items().size()) - 1); // the platforms
        QVERIFY(segments->platformListShown());
        visit(size + QStringLiteral(" game store, platforms"), true);
        segments->platformList()->hide();
        store->startSearch(QStringLiteral("游戏10"));
        QVERIFY(waitUntil([store]() { return store->searchResultView()->isVisible(); }));
        visit(size + QStringLiteral(" game search"), true);
        store->startSearch(longer(QStringLiteral("没有的游戏")));
        QVERIFY(waitUntil([store]() { return store->searchResultView()->noResultShown(); }));
        visit(size + QStringLiteral(" game search, nothing found"), true);

        GameScreens* screens = m_shell->screens();
        QVERIFY(screens);
        GameAccDetailView* panel = &screens->detailPanel();
        const KVGameInfo game = longGame();
        panel->show(game, game.zone_info.at(1), longNode(1), screens->gameTabView, false);
        QVERIFY(waitUntil([panel]() { return panel->newsView()->isVisible() && panel->noticeShown(); }));
        visit(size + QStringLiteral(" game panel"), true);
        const qsizetype started = gameStarts().size();
        panel->accelerateCurrentGame();
        QVERIFY(waitUntil([this, started]() { return gameStarts().size() == started + 1; }));
        play(EAcceleratorStatus::connecting);
        visit(size + QStringLiteral(" game panel, connecting"), true);
        play(EAcceleratorStatus::on);
        QVERIFY(waitUntil([panel]() { return panel->uiStatus() == EAcceleratorUIStatus::on; }));
        panel->showDelay(123456, 0.5, 654321);
        visit(size + QStringLiteral(" game panel, running"), true);
        panel->stopAcc();
        QVERIFY(waitUntil([panel]() { return panel->uiStatus() == EAcceleratorUIStatus::off; }));
        panel->accelerateCurrentGame();
        QVERIFY(waitUntil([this, started]() { return gameStarts().size() == started + 2; }));
        play(EAcceleratorStatus::connecting);
        play(EAcceleratorStatus::off, 1009, LongMessage);
        QVERIFY(waitUntil([panel]() { return panel->errorShown(); }));
        visit(size + QStringLiteral(" game panel, failed"), true);
        panel->dismiss();
    }
};
