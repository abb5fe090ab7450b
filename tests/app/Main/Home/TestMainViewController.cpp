// The app from start-up: the launch requests, sign-in from the sidebar through the page, the
// signed-in user's views, and the main window's answers to a forced sign-out and an expired one.
#include "AppTestEnv.h"
#include "Common/CVCustomerIconTitleAlertWindow.h"
#include "Common/LoginSession.h"
#include "Common/WJToastView.h"
#include "GuiTestHelpers.h"
#include "Main/Home/MainViewController.h"
#include "Main/PersonalCenter/ViewControllers/PersanalCenterMainViewController.h"
#include "Main/PersonalCenter/Views/CVMainViewTopUserInfoView.h"
#include "Shell/AppDelegate.h"

#include <QApplication>
#include <QLabel>
#include <QStackedWidget>
#include <QTest>

class TestMainViewController : public QObject {
    Q_OBJECT
private:
    TestApiServer m_server;
    std::unique_ptr<AppTestEnv> m_env;
    std::unique_ptr<AppContext> m_ctx;
    std::unique_ptr<AppDelegate> m_app;

private slots:
    void initTestCase() { QVERIFY(m_server.ok()); }
    void init()
    {
        m_server.clear();
        m_server.setState("version", QJsonObject{{"id", 7}, {"app_version", "0.9.0"}});
        m_server.page("/mac/signin",
                      QJsonArray{QJsonArray{"loginComplete", QJsonObject{{"login_credential", "cred-alice"}}}});
        m_env = std::make_unique<AppTestEnv>(m_server);
        m_ctx = m_env->makeContext();
        LoginSession::clear();
        m_app = std::make_unique<AppDelegate>(*m_ctx);
        m_app->startUp();
    }
    void cleanup()
    {
        closeAllWindows();
        m_app.reset();
        m_ctx.reset();
        m_env.reset();
    }

    void startsSignsInAndShowsTheUser()
    {
        // The update check answers first, then the launch's configuration and clock requests go.
        QVERIFY(waitUntil([this]() {
            return m_server.requestsTo("/api/common_bll/v1/client/config").size() == 1 &&
                   m_server.requestsTo("/api/common_bll/v1/external/ntp_time").size() == 1;
        }));
        const QJsonArray all = m_server.requests();
        QCOMPARE(all.at(0)["path"].toString(), "/api/common_bll/v2/app_version/new");
        QCOMPARE(m_server.requestsTo("/api/common_bll/v2/member/login_status").size(), 0); // nobody stored

        MainViewController* window = m_app->mainWindow();
        QCOMPARE(window->topUserInfoView()->titleLabel()->text(), "登录/注册");
        QTest::mouseClick(window->topUserInfoView(), Qt::LeftButton);
        QVERIFY(LoginSession::isSet());
        QVERIFY2(waitUntil([this]() { return m_ctx->users.isSignedIn(); }, 60000), "never signed in");
        QVERIFY(waitUntil([this]() { return m_ctx->userState.expandInfo.has_value(); }));
        QCOMPARE(window->topUserInfoView()->titleLabel()->text(), "Alice");
        QTest::mouseClick(window->topUserInfoView(), Qt::LeftButton);
        QCOMPARE(window->pages()->currentIndex(), MainViewController::UserCenterIndex);
        QCOMPARE(window->personalCenter()->userNameLabel()->text(), "Alice");
        QVERIFY(!window->personalCenter()->topLoginView()->isHidden());

        // The next launch re-checks the stored sign-in with the keyring's credential.
        m_app.reset();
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
        CVUserInfo user;
        user.uid = "1001";
        user.login_credential = "cred-alice";
        m_ctx->userState.userInfo = user;
        m_server.answer("/api/common_bll/v1/members/expand", 401, QJsonObject{{"reason", "force"}}, 1);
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
        alerts.at(0)->clickButton(1);
        QVERIFY(LoginSession::isSet());
    }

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
};

QTEST_MAIN(TestMainViewController)
#include "TestMainViewController.moc"
