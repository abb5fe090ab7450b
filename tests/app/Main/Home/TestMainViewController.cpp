// The app from start-up: the launch requests, sign-in from the sidebar through the page, the
// signed-in user's views, and the main window's answers to a forced sign-out and an expired one.
#include "AppTestEnv.h"
#include "AppTestMain.h"
#include "Common/CVCustomerIconTitleAlertWindow.h"
#include "Common/ElidedLabel.h"
#include "Common/HomeBannerItemModel.h"
#include "Common/HoverStyleButton.h"
#include "Common/LoginSession.h"
#include "Common/UiHelpers.h"
#include "Common/WJCycleScrollView.h"
#include "Common/WJToastView.h"
#include "GuiTestHelpers.h"
#include "Main/Home/MainScreens.h"
#include "Main/Home/MainViewController.h"
#include "Main/Home/Views/CVMainViewAdvView.h"
#include "Main/Home/Views/CVSettingPopoverContentViewController.h"
#include "Main/Home/Views/HomeFunctionItemContent.h"
#include "Main/PersonalCenter/ViewControllers/PersanalCenterMainViewController.h"
#include "Main/PersonalCenter/Views/CVMainViewTopUserInfoView.h"
#include "Shell/AppDelegate.h"
#include "Shell/LaunchAdverts.h"

#include <QListWidget>

#include <QApplication>
#include <QLabel>
#include <QStackedWidget>
#include <QTest>

namespace {

// The acceleration screens and the game detail panel as the main window sees them.
class FakeScreens : public MainScreens {
public:
    bool startUnderWay = false;
    int dismissals = 0;
    // The label's text is the screen's identity: sidebarSwitchesScreens() casts currentScreen() to
    // QLabel and reads "app" or "game" from it.
    QWidget* makeAppAccScreen(AppContext&) override { return new QLabel("app"); }
    QWidget* makeGameAccScreen(AppContext&) override { return new QLabel("game"); }
    bool isGameStartUnderWay() const override { return startUnderWay; }
    void dismissGameDetail() override { ++dismissals; }
};

// Builds one advert entry as the server sends it. An empty condition sets no limit on how often
// the advert is shown; the other two used here are "ONLY_ONCE" and "ONCE_A_DAY".
QJsonObject advert(int id, const QString& condition, const QString& redirect)
{
    return {{"id", id}, {"display_condition", condition}, {"resource_uri", ""}, {"redirect_url", redirect}};
}

} // namespace

// Every test begins with an app that has already run startUp() against the test server. Some tests
// use that app's main window; others build a second MainViewController on the same context, to
// hand in fake screens or to have a window made after the server's adverts were set.
class TestMainViewController : public QObject {
    Q_OBJECT
private:
    // The order of these members matters: each later one is built from the one before it, and
    // members are destroyed in reverse, so the server outlasts them all.
    TestApiServer m_server;
    std::unique_ptr<AppTestEnv> m_env;
    std::unique_ptr<AppContext> m_ctx;
    std::unique_ptr<AppDelegate> m_app;

private slots:
    void initTestCase() { QVERIFY(m_server.ok()); }
    void init()
    {
        // One server serves all the tests, so what the previous one left is cleared before this
        // launch's answers are set.
        m_server.clear();
        m_server.setState("version", QJsonObject{{"id", 7}, {"app_version", "0.9.0"}});
        // The sign-in page reports loginComplete with this credential. The same "cred-alice" must
        // come back in the Login-Credential header at the next launch.
        m_server.page("/mac/signin",
                      QJsonArray{QJsonArray{"loginComplete", QJsonObject{{"login_credential", "cred-alice"}}}});
        m_env = std::make_unique<AppTestEnv>(m_server);
        m_ctx = m_env->makeContext();
        m_ctx->defaults.setValue("kIsAgreePrivacyPolicy", true); // the agreement has its own test
        Ui::setQuitHandler([]() {});                             // closing the window at the end asks the quit path
        // The login session is static and outlives a test. One left open would make the later
        // waits for isSet() succeed at once.
        LoginSession::clear();
        m_app = std::make_unique<AppDelegate>(*m_ctx);
        m_app->startUp();
    }
    void cleanup()
    {
        // Windows go first, while the delegate and context they work with still exist; then the
        // objects are released in the reverse of the order init() made them.
        closeAllWindows();
        m_app.reset();
        m_ctx.reset();
        m_env.reset();
    }

    void startsSignsInAndShowsTheUser()
    {
        // The region check goes first; once it answered, the update check, then the launch's
        // configuration and clock requests.
        QVERIFY(waitUntil([this]() {
            // These are the launch's last requests, so once both are in, the recorded list holds
            // the earlier ones too and their order can be compared.
            return m_server.requestsTo("/api/common_bll/v1/client/config").size() == 1 &&
                   m_server.requestsTo("/api/common_bll/v1/external/ntp_time").size() == 1;
        }));
        const QJsonArray all = m_server.requests();
        // Gives the position of the first request to a path, or -1 when there was none.
        const auto indexOf = [&all](const QString& path) {
            for (qsizetype i = 0; i < all.size(); ++i) {
                if (all.at(i)["path"].toString() == path) {
                    return i;
                }
            }
            return qsizetype(-1);
        };
        // Needed before the comparison below: a missing region check would give -1, and an update
        // check at position 0 would still count as later.
        QVERIFY(indexOf("/api/client/app_start_check") >= 0);
        QVERIFY(indexOf("/api/common_bll/v2/app_version/new") > indexOf("/api/client/app_start_check"));
        QVERIFY(indexOf("/api/common_bll/v2/app_version/new") < indexOf("/api/common_bll/v1/client/config"));
        QCOMPARE(m_server.requestsTo("/api/common_bll/v2/member/login_status").size(), 0); // nobody stored

        MainViewController* window = m_app->mainWindow();
        QCOMPARE(window->topUserInfoView()->titleLabel()->text(), "登录/注册");
        QTest::mouseClick(window->topUserInfoView(), Qt::LeftButton);
        // Checked without a wait: the click must open the session before it returns. The sign-in
        // itself then runs through the page and gets a minute.
        QVERIFY(LoginSession::isSet());
        QVERIFY2(waitUntil([this]() { return m_ctx->users.isSignedIn(); }, 60000), "never signed in");
        // The expanded member data arrives separately from the sign-in, so it is awaited before
        // the labels are read.
        QVERIFY(waitUntil([this]() { return m_ctx->userState.expandInfo.has_value(); }));
        QCOMPARE(window->topUserInfoView()->titleLabel()->text(), "Alice");
        // The same click now has another effect: with a user signed in, it selects the user centre
        // instead of opening the sign-in page.
        QTest::mouseClick(window->topUserInfoView(), Qt::LeftButton);
        QCOMPARE(window->selectedItemIndex().value_or(-1), MainViewController::UserCenterIndex);
        QCOMPARE(window->personalCenter()->userNameLabel()->text(), "Alice");
        QVERIFY(!window->personalCenter()->topLoginView()->isHidden());

        // The next launch re-checks the stored sign-in with the keyring's credential.
        m_app.reset();
        // Only the delegate and the context are rebuilt. The environment stays, and with it the
        // stored sign-in that the second launch has to find. Clearing the server makes the count
        // of one below belong to this launch alone.
        m_ctx.reset();
        m_server.clear();
        m_ctx = m_env->makeContext();
        m_app = std::make_unique<AppDelegate>(*m_ctx);
        m_app->startUp();
        QVERIFY(
            waitUntil([this]() { return m_server.requestsTo("/api/common_bll/v2/member/login_status").size() == 1; }));
        QCOMPARE(m_server.requestsTo("/api/common_bll/v2/member/login_status")
                     .at(0)["headers"]["Login-Credential"]
                     .toString(),
                 "cred-alice");
    }

    void forcedSignOut()
    {
        // The user is put straight into the state, which makes the app signed in without going
        // through the page.
        CVUserInfo user;
        user.uid = "1001";
        user.login_credential = "cred-alice";
        m_ctx->userState.userInfo = user;
        // The 401 with the reason "force" is what turns the answer to an ordinary request into a
        // forced sign-out.
        m_server.answer("/api/common_bll/v1/members/expand", 401, QJsonObject{{"reason", "force"}}, 1);
        // The optional keeps "no answer yet" apart from "answered with a failure"; a plain bool
        // would be false in both cases and the wait could not tell them apart.
        std::optional<bool> done;
        m_ctx->network.request(HttpMethod::Get, m_ctx->config.apiUrl("/api/common_bll/v1/members/expand"), {}, {},
                               [&done](const ApiResponse& r) { done = r.success; });
        QVERIFY(waitUntil([&done]() { return done.has_value(); }));
        QVERIFY(!m_ctx->users.isSignedIn());
        const auto alerts = CVCustomerIconTitleAlertWindow::openAlerts();
        QCOMPARE(alerts.size(), 1);
        QCOMPARE(alerts.at(0)->titleText(), "下线通知");
        QCOMPARE(alerts.at(0)->contentText(), "由于本账号登录设备数过多，已被选择下\n线。如非本人操作，请及时更改密码");
        QCOMPARE(alerts.at(0)->buttonTitles(), QStringList{"登录"});
        // The alert's single button is addressed as 1, not 0.
        alerts.at(0)->clickButton(1);
        // This has to follow the click directly, before any wait runs the event loop, or the
        // delayed session could already be open.
        QVERIFY(!LoginSession::isSet()); // half a second later
        QVERIFY(waitUntil([]() { return LoginSession::isSet(); }));
    }

    // Posting the notification takes effect before post() returns: the sign-out and the toast are
    // checked at once, and only the new login session is waited for. Unlike the forced case, the
    // user is told by a toast and need not click anything.
    void expiredSignIn()
    {
        CVUserInfo user;
        user.uid = "1001";
        m_ctx->userState.userInfo = user;
        m_ctx->center.post(Notification::LoginStatuOverTime, QString());
        QVERIFY(!m_ctx->users.isSignedIn());
        QCOMPARE(WJToastView::history().last(), "登录过期");
        QVERIFY(waitUntil([]() { return LoginSession::isSet(); }));
    }

    void sidebarSwitchesScreens()
    {
        FakeScreens screens;
        MainViewController window(*m_ctx, &screens);
        window.show();
        QCOMPARE(window.selectedItemIndex().value_or(-1), 0);
        QCOMPARE(qobject_cast<QLabel*>(window.currentScreen())->text(), "app");
        // Looks the row's widget up afresh on each call, so every check sees the widget the table
        // holds at that moment.
        const auto cell = [&window](int row) {
            return qobject_cast<HomeFunctionItemContent*>(
                window.functionItemsTable()->itemWidget(window.functionItemsTable()->item(row)));
        };
        QCOMPARE(cell(0)->nameLabel()->text(), "影音加速");
        QVERIFY(cell(0)->itemSelected);
        QVERIFY(!cell(1)->itemSelected);
        QVERIFY(cell(1)->nameLabel()->styleSheet().contains("#8b8b8d"));
        QVERIFY(cell(0)->nameLabel()->styleSheet().contains("#ffffff"));

        window.functionItemsTable()->setCurrentRow(1);
        QCOMPARE(qobject_cast<QLabel*>(window.currentScreen())->text(), "game");
        QVERIFY(cell(1)->itemSelected && !cell(0)->itemSelected);
        // The pointer over a row shows its light square, also through a redraw; leaving hides it.
        QApplication::setActiveWindow(&window);
        // The enter and leave events are sent directly to the row, so the outcome does not hang on
        // where the real pointer stands. Row 2 is not selected, which leaves the square to depend
        // on hovering alone.
        QEnterEvent entering(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
        QApplication::sendEvent(cell(2), &entering);
        // isVisibleTo() asks whether the square is hidden within its row, whatever the state of
        // the windows above it.
        QVERIFY(cell(2)->hoverBgView()->isVisibleTo(cell(2)));
        cell(2)->updateLook();
        QVERIFY(cell(2)->hoverBgView()->isVisibleTo(cell(2)));
        QEvent leaving(QEvent::Leave);
        QApplication::sendEvent(cell(2), &leaving);
        QVERIFY(!cell(2)->hoverBgView()->isVisibleTo(cell(2)));
        // Taken before the refused switch, so the "+ 1" further down also proves that the refusal
        // dismissed nothing.
        const int dismissalsBefore = screens.dismissals;

        // A game start under way: the toast, and the game screen stays.
        screens.startUnderWay = true;
        // The table moves to row 2 by itself before the window can refuse, so the window has to
        // put it back. Its own index and the table's row are separate states, and both must read 1
        // again.
        window.functionItemsTable()->setCurrentRow(2);
        QCOMPARE(WJToastView::history().last(), "正在加速中，请稍后再进行其它操作");
        QCOMPARE(window.selectedItemIndex().value_or(-1), 1);
        QCOMPARE(window.functionItemsTable()->currentRow(), 1);
        QCOMPARE(qobject_cast<QLabel*>(window.currentScreen())->text(), "game");

        // Leaving the game screen dismisses the detail panel; screens keep their state.
        screens.startUnderWay = false;
        // The pointer is kept because a rebuilt game screen would also read "game"; only the same
        // address shows that the screen was preserved.
        QWidget* game = window.currentScreen();
        window.functionItemsTable()->setCurrentRow(MainViewController::UserCenterIndex);
        QCOMPARE(window.currentScreen(), window.personalCenter());
        QCOMPARE(screens.dismissals, dismissalsBefore + 1);
        window.functionItemsTable()->setCurrentRow(1);
        QCOMPARE(window.currentScreen(), game);
    }

    void cornerBannerShowsTheFirstAdvert()
    {
        QList<QUrl> opened;
        Ui::setUrlOpener([&opened](const QUrl& url) { opened.append(url); });
        // Set before the window is made, so that its first fetch finds both adverts. Only the
        // first, id 5, may end up in bannerItems().
        m_server.setState("adverts",
                          QJsonObject{{"MAC_LEFT_CORNER", QJsonArray{advert(5, "", "https://example.org/five"),
                                                                     advert(6, "", "https://example.org/six")}}});
        MainViewController window(*m_ctx);
        window.show();
        QVERIFY(waitUntil([&window]() { return window.bannerItems().size() == 1; }));
        QVERIFY(window.bannerView()->isVisibleTo(&window));
        QCOMPARE(window.bannerView()->imagesGroup().size(), 1);
        window.openBannerItem(0);
        QCOMPARE(opened, QList<QUrl>{QUrl("https://example.org/five")});
        // The show is reported in the background, so it is awaited by searching the bodies of all
        // action events. One or more will do.
        QVERIFY(waitUntil([this]() {
            int shows = 0;
            for (const QJsonValue& r : m_server.requestsTo("/api/client/submit_action_event")) {
                shows += r["body"].toString().contains("bottomleft_activity_banner_show") ? 1 : 0;
            }
            return shows >= 1;
        }));
        // An empty list hides the banner.
        m_server.setState("adverts", QJsonObject());
        // Changing the row makes the window ask for its adverts again; emptying the server's list
        // alone would not reach it.
        window.functionItemsTable()->setCurrentRow(1);
        QVERIFY(waitUntil([&window]() { return !window.bannerView()->isVisibleTo(&window); }));
        // The opener set above writes to the local list by reference, so it is replaced before
        // that list goes out of scope.
        Ui::setUrlOpener([](const QUrl&) {});
    }

    void launchAdvertsByTheirCondition()
    {
        QSettings& defaults = m_ctx->defaults;
        // One fixed moment serves all the calls, so a run across midnight cannot turn the second
        // daily check into a new day.
        const QDateTime today = QDateTime::currentDateTime();
        const HomeBannerItemModel once = HomeBannerItemModel::fromJson(advert(7, "ONLY_ONCE", ""));
        const HomeBannerItemModel daily = HomeBannerItemModel::fromJson(advert(9, "ONCE_A_DAY", ""));
        const HomeBannerItemModel always = HomeBannerItemModel::fromJson(advert(3, "", ""));
        // shouldShow() does not merely answer: a yes is also recorded in the defaults. Advert 7
        // therefore gets true, then false from an identical call, and advert 9 gets true, false,
        // and true again a day later. Calling it twice for one showing would suppress the advert.
        QVERIFY(LaunchAdverts::shouldShow(once, defaults, today));
        QVERIFY(!LaunchAdverts::shouldShow(once, defaults, today));
        QVERIFY(LaunchAdverts::shouldShow(daily, defaults, today));
        QVERIFY(!LaunchAdverts::shouldShow(daily, defaults, today));
        QVERIFY(LaunchAdverts::shouldShow(daily, defaults, today.addDays(1)));
        QVERIFY(LaunchAdverts::shouldShow(always, defaults, today));
        QVERIFY(LaunchAdverts::shouldShow(always, defaults, today));
        // An entry without an id is still accepted and gets 0.
        QCOMPARE(HomeBannerItemModel::fromJson(QJsonObject{{"redirect_url", "x"}}).id, 0);
    }

    void launchAdvertOverlay()
    {
        // The adverts sit two levels down: "data" is a list of groups, each with its own
        // advertise_data_list. As both are "ONLY_ONCE", three passes over this same answer show
        // 11, then 12, then nothing.
        const ApiResponse answer = ApiResponse::accepted(QJsonObject{
            {"data", QJsonArray{QJsonObject{{"advertise_data_list",
                                             QJsonArray{advert(11, "ONLY_ONCE", "file:///etc/passwd"),
                                                        advert(12, "ONLY_ONCE", "https://example.org/twelve")}}}}}});
        MainViewController* window = m_app->mainWindow();
        // Counts how often the flow reports its end. It must not do so while an overlay is still
        // up, so the count moves only on a close or when nothing is left to show.
        int completions = 0;
        LaunchAdverts::handle(answer, m_ctx->defaults, window, [&completions]() { ++completions; });
        CVMainViewAdvView* overlay = window->mainAdvView();
        QVERIFY(overlay && overlay->isVisibleTo(window));
        QCOMPARE(overlay->advModel.id, 11);
        // Drawing it again and again builds nothing more.
        const auto children = overlay->findChildren<QWidget*>().size();
        for (int i = 0; i < 3; ++i) {
            overlay->repaint();
        }
        QCOMPARE(overlay->findChildren<QWidget*>().size(), children);
        QCOMPARE(completions, 0);
        overlay->imageClicked(); // not a web address: the advert stays
        QVERIFY(overlay->isVisibleTo(window));
        QCOMPARE(completions, 0);
        overlay->closeButtonClicked();
        QCOMPARE(completions, 1);
        // The next launch shows the second; with nothing left the flow ends at once.
        LaunchAdverts::handle(answer, m_ctx->defaults, window, [&completions]() { ++completions; });
        // Still 1: advert 12 is now on display, and its completion waits for it to be closed.
        QCOMPARE(completions, 1);
        // No window is needed here, since both adverts are marked as shown and no overlay has to
        // be built; the callback runs before handle() returns.
        LaunchAdverts::handle(answer, m_ctx->defaults, nullptr, [&completions]() { ++completions; });
        QCOMPARE(completions, 2);
    }

    // Behind the screens lies the content area's diagonal gradient, "#212427" at the
    // lower left turning to "#15181B" towards the upper right: the screens paint no ground over it.
    void screensShowTheContentGradient()
    {
        MainViewController* window = m_app->mainWindow();
        // A fixed size keeps the sampled points at the same places in the gradient on every run.
        window->resize(1000, 660);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        for (const int row : {0, 1, MainViewController::UserCenterIndex}) {
            window->functionItemsTable()->setCurrentRow(row);
            // Lets the switch of screens and its layout take effect before the window is grabbed.
            QApplication::processEvents();
            const QImage shot = window->grab().toImage();
            const QWidget* area = window->pages();
            // The picture covers the whole window, while the points are given within the content
            // area, so each is mapped first.
            const auto at = [&shot, area, window](int x, int y) {
                return shot.pixelColor(area->mapTo(window, QPoint(x, y)));
            };
            const QColor lower = at(10, area->height() - 5);
            // The second point lies 10 in from the right edge at 63 % of the height: in an area
            // 600 high, at y = 378.
            const QColor upper = at(area->width() - 10, area->height() * 63 / 100);
            const QString seen = QStringLiteral("screen %1: %2 at the lower left, %3 on the right")
                                     .arg(row)
                                     .arg(lower.name(), upper.name());
            // Each channel may differ by 2 from the gradient's lower-left end: red 0x21 is 33, so
            // 31 to 35 passes.
            QVERIFY2(std::abs(lower.red() - 0x21) <= 2 && std::abs(lower.green() - 0x24) <= 2 &&
                         std::abs(lower.blue() - 0x27) <= 2,
                     qPrintable(seen));
            // The right side must be clearly darker, which a flat ground painted by a screen would
            // fail. With a lower green of 36, the upper one may lie between 24 (0x18, the
            // gradient's other end) and 31.
            QVERIFY2(upper.green() <= lower.green() - 5 && upper.green() >= 0x18, qPrintable(seen));
        }
    }

    // The settings popover hangs from its point, two button widths and 10 left of the settings
    // button and level with its middle: centred under the point, 10 below it. A second click closes it.
    void settingsPopoverToggles()
    {
        MainViewController* window = m_app->mainWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        window->settingButton()->click();
        QVERIFY(window->settingPopover()->isVisible());
        const QWidget* button = window->settingButton();
        // A button 30 wide and 20 high puts the point 70 left of its left edge and 10 below its
        // top.
        const QPoint point = button->mapToGlobal(QPoint(-(button->width() * 2 + 10), button->height() / 2));
        const QRect popover = window->settingPopover()->geometry();
        // The centre may be 1 off sideways because QRect::center() works in whole pixels: a
        // popover 200 wide at x = 0 has its centre at 99. The top edge has no such rounding and
        // must match exactly.
        QVERIFY2(std::abs(popover.center().x() - point.x()) <= 1 && popover.top() == point.y() + 10,
                 qPrintable(QStringLiteral("popover at %1,%2 %3x%4; point %5,%6")
                                .arg(popover.x())
                                .arg(popover.y())
                                .arg(popover.width())
                                .arg(popover.height())
                                .arg(point.x())
                                .arg(point.y())));
        // The second toggle calls the window's method directly instead of clicking; with the
        // popover open, the same call has to close it.
        window->toggleSettingsPopover();
        QVERIFY(!window->settingPopover()->isVisible());
    }
};

// The class has Q_OBJECT and is defined in a source file, so moc's output for it must be included
// below, after the complete class.
CORVANE_TEST_MAIN(TestMainViewController)
#include "TestMainViewController.moc"
