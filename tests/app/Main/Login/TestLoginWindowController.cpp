// Sign-in through the service's page in a real web view: the page posts its messages through the
// web channel, the app signs in against the test server; a page of another host is refused; the
// sign-in session ends only with the sign-in window's own close.
#include "AppServerTest.h"
#include "AppTestMain.h"
#include "Common/BaseWebViewController.h"
#include "Common/LoginSession.h"
#include "Common/WJToastView.h"
#include "GuiTestHelpers.h"
#include "Main/Login/Views/DeviceOverLimitTableContent.h"
#include "Main/Login/Windows/DeviceOverLimitWindowController.h"
#include "Main/Login/Windows/LoginWindowController.h"

#include "Common/CVHoverButton.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

namespace {

// Drives the real sign-in window against a page the tests script themselves. A test gives the test
// server the messages that /mac/signin will post, opens the window, then waits for the app's
// sign-in state and for the requests the server recorded. What happens inside the page comes back
// as /__page_event requests, which are counted by name, while device lists are looked up among the
// application's visible top-level widgets. LoginSession is shared by the tests through static
// calls, so it is cleared before a test and windows are closed after it. A test that needs another
// script sets it before calling showLogin.
QList<DeviceOverLimitWindowController*> deviceWindows()
{
    QList<DeviceOverLimitWindowController*> found;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // Hidden windows are skipped, so a device list that was closed but not yet deleted no
        // longer counts.
        if (auto* window = qobject_cast<DeviceOverLimitWindowController*>(widget); window && window->isVisible()) {
            found.append(window);
        }
    }
    return found;
}

// Counts the recorded requests whose name parameter equals the given name exactly. The count adds
// up over a whole test, and the exact numbers expected below need a request log that starts empty.
int pageEvents(TestApiServer& server, const QString& name)
{
    int count = 0;
    for (const QJsonValue& request : server.requestsTo("/__page_event")) {
        count += request["query"]["name"].toString() == name ? 1 : 0;
    }
    return count;
}

} // namespace

class TestLoginWindowController : public AppServerTest {
    Q_OBJECT
private:
    void afterInit() override
    {
        // Each inner array is one message: its name, then its argument. This default signs alice
        // in; tests that need other behaviour replace the page at the same path.
        m_server.page("/mac/signin",
                      QJsonArray{QJsonArray{"loginComplete", QJsonObject{{"login_credential", "cred-alice"}}}});
        // The session outlives a single test, so one left behind would spoil the isSet checks.
        LoginSession::clear();
    }
    void beforeCleanup() override { closeAllWindows(); }

private slots:

    void signInThroughThePage()
    {
        // The spy exists before the window opens, so a notification posted early in the sign-in is
        // not missed.
        QSignalSpy posted(&m_ctx->center, &NotificationCenter::posted);
        LoginWindowController* window = LoginWindowController::showLogin(*m_ctx);
        QVERIFY(window);
        QVERIFY(LoginSession::isSet());
        QVERIFY(!LoginWindowController::showLogin(*m_ctx)); // one sign-in window at a time
        QVERIFY2(waitUntil([this]() { return m_ctx->users.isSignedIn(); }, 60000), "the page never signed in");
        QCOMPARE(m_ctx->userState.userInfo->uid, "1001");
        // The credential from the page's message has to arrive unchanged in the request header.
        QCOMPARE(m_server.requestsTo("/api/common_bll/v2/member/login_status")
                     .at(0)["headers"]["Login-Credential"]
                     .toString(),
                 "cred-alice");
        // Signing in, ending the session and hiding the window need not happen in the same step,
        // so the last two are awaited separately.
        QVERIFY(waitUntil([]() { return !LoginSession::isSet(); }));
        QVERIFY(waitUntil([&window]() { return !window || !window->isVisible(); }));
        QVERIFY(WJToastView::history().contains("登录成功"));
        bool stateChanged = false;
        // Other notifications may be posted around the sign-in, so one match anywhere in the list
        // is enough. The name is the signal's first argument.
        for (const auto& args : posted) {
            stateChanged |= args.at(0).toString() == Notification::LoginStateChange;
        }
        QVERIFY(stateChanged);
        // Closing ran the page's stop script once.
        QVERIFY(waitUntil([this]() { return pageEvents(m_server, "webStopShow") == 1; }));
    }

    void pageOfAnotherHostIsRefused()
    {
        // The default script still posts loginComplete here, so a message that got through would
        // sign alice in. The origin is what differs from the ordinary sign-in.
        BaseWebViewController page(*m_ctx, BaseWebViewSourceType::login, m_server.otherOrigin() + "/mac/signin");
        page.resize(380, 424);
        page.show();
        // The page loads and its channel works, but its message is dropped.
        QVERIFY2(waitUntil([this]() { return pageEvents(m_server, "channel-ready") == 1; }, 60000), "page never ran");
        // A dropped message leaves nothing to wait for, so a second passes in which a sign-in
        // could show itself before its absence is checked.
        QTest::qWait(1000);
        QVERIFY(!page.pageIsTrusted());
        QVERIFY(!m_ctx->users.isSignedIn());
        QCOMPARE(m_server.requestsTo("/api/common_bll/v2/member/login_status").size(), 0);
    }

    void closingAnotherWindowKeepsTheSession()
    {
        m_server.page("/mac/signin", QJsonArray()); // the page only loads
        LoginWindowController* window = LoginWindowController::showLogin(*m_ctx);
        QVERIFY(waitUntil([this]() { return pageEvents(m_server, "channel-ready") == 1; }, 60000));
        QWidget other;
        other.show();
        other.close();
        // Lets the event loop handle whatever the other window's close set off before the session
        // is checked.
        QTest::qWait(200);
        QVERIFY(LoginSession::isSet());
        QCOMPARE(pageEvents(m_server, "webStopShow"), 0);
        window->close();
        // The session must be gone as soon as close returns, so there is no wait here. The stop
        // script reports through a request, so that one is awaited.
        QVERIFY(!LoginSession::isSet());
        QVERIFY(waitUntil([this]() { return pageEvents(m_server, "webStopShow") == 1; }));
        // A window that closes without a session runs no script.
        window = LoginWindowController::showLogin(*m_ctx);
        // The first window already brought the count to 1, so the second page's channel shows as
        // 2.
        QVERIFY(waitUntil([this]() { return pageEvents(m_server, "channel-ready") == 2; }, 60000));
        // With the session cleared by hand, close finds none to end, and the stop count has to
        // stay at the 1 left by the first window.
        LoginSession::clear();
        window->close();
        QTest::qWait(500);
        QCOMPARE(pageEvents(m_server, "webStopShow"), 1);
    }

    void deviceLimitMessage_data()
    {
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<bool>("opens");
        // The second device has no system_type and must show an empty name. Login times are
        // seconds since the epoch, and 0 is a real time that is displayed, not a missing one.
        const QJsonArray devices{QJsonObject{{"system_type", "Windows"}, {"terminal_code", "T-9"}, {"login_time", 0}},
                                 QJsonObject{{"terminal_code", "T-8"}, {"login_time", 1700000000}}};
        QTest::newRow("account and devices") << QJsonObject{{"member_name", "bob"}, {"data", devices}} << true;
        // Either gap alone, no devices or an empty member_name, must keep the list from opening.
        QTest::newRow("no devices") << QJsonObject{{"member_name", "a"}, {"data", QJsonArray()}} << false;
        QTest::newRow("no account name") << QJsonObject{{"member_name", ""}, {"data", devices}} << false;
    }

    void deviceLimitMessage()
    {
        QFETCH(QJsonObject, body);
        QFETCH(bool, opens);
        m_server.page("/mac/signin", QJsonArray{QJsonArray{"needOfflineOtherDevice", body}});
        LoginWindowController::showLogin(*m_ctx);
        QVERIFY(waitUntil([this]() { return pageEvents(m_server, "channel-ready") == 1; }, 60000));
        // The result is not checked here, the count below decides. When a list is expected the
        // wait can take up to 10 seconds; otherwise the condition should stay false and the full
        // second passes first.
        waitUntil([]() { return !deviceWindows().isEmpty(); }, opens ? 10000 : 1000);
        QCOMPARE(deviceWindows().size(), opens ? 1 : 0);
        if (!opens) {
            return;
        }
        DeviceOverLimitWindowController* list = deviceWindows().first();
        QCOMPARE(list->deviceTableView()->rowCount(), 2);
        // Rows keep the order of the message: row 0 is T-9 and row 1 is T-8, each a widget set
        // into column 0.
        auto* first = qobject_cast<DeviceOverLimitTableContent*>(list->deviceTableView()->cellWidget(0, 0));
        auto* second = qobject_cast<DeviceOverLimitTableContent*>(list->deviceTableView()->cellWidget(1, 0));
        QCOMPARE(first->deviceNameLabel()->text(), "Windows");
        QCOMPARE(first->timeLabel()->text(), QDateTime::fromSecsSinceEpoch(0).toString("yyyy.MM.dd HH:mm"));
        QCOMPARE(second->deviceNameLabel()->text(), QString());
        // The sign-in window closed (ending its session) as the device list opened.
        QVERIFY(!LoginSession::isSet());
        // Signing the second device out closes the list and signs this machine in.
        QTest::mouseClick(second->offlineButton(), Qt::LeftButton);
        QVERIFY(waitUntil([]() { return deviceWindows().isEmpty(); }));
        QVERIFY(waitUntil([this]() { return m_ctx->users.isSignedIn(); }));
        QCOMPARE(m_ctx->userState.userInfo->uid, "1002");
        // The request must name the clicked row's device, T-8 and not T-9, together with the
        // member name that came with the page's message.
        const QJsonObject form = m_server.requestsTo("/api/common_bll/v1/action/kicks_device").at(0)["form"].toObject();
        QCOMPARE(form["terminal_code"].toString(), "T-8");
        QCOMPARE(form["member_name"].toString(), "bob");
    }

    void closeMessagesEndTheSession()
    {
        m_server.page("/mac/signin", QJsonArray{QJsonArray{"closeLoginWindow", QJsonValue()}});
        LoginWindowController* window = LoginWindowController::showLogin(*m_ctx);
        QVERIFY(waitUntil([&window]() { return !window->isVisible(); }, 60000));
        // Checked without a wait: once the window is hidden, its session must already have ended.
        QVERIFY(!LoginSession::isSet());
        QVERIFY(!m_ctx->users.isSignedIn());
    }

    void guestSignIn()
    {
        m_server.page("/mac/signin", QJsonArray{QJsonArray{"loginWithoutAccount", QJsonValue()}});
        LoginWindowController::showLogin(*m_ctx);
        QVERIFY(waitUntil([this]() { return m_ctx->users.isSignedIn(); }, 60000));
        QCOMPARE(m_ctx->userState.userInfo->uid, "g1");
        // The page reports the app's call back into it as a request of its own, which can arrive
        // after the state has changed, hence the second wait.
        QVERIFY(waitUntil([this]() { return pageEvents(m_server, "loginSuccessCallBack") == 1; }));
    }

    void theWindowCanAlwaysBeClosed()
    {
        m_server.page("/mac/signin", QJsonArray()); // a page that never finishes the sign-in
        LoginWindowController* window = LoginWindowController::showLogin(*m_ctx);
        // Asks whether the button would show along with its window, so the answer does not depend
        // on the window itself being on screen.
        QVERIFY(window->closeButton()->isVisibleTo(window));
        window->closeButton()->click();
        QVERIFY(!window->isVisible());
        QVERIFY(!LoginSession::isSet());
        window = LoginWindowController::showLogin(*m_ctx);
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QTest::keyClick(window, Qt::Key_Escape);
        QVERIFY(!window->isVisible());
        QVERIFY(!LoginSession::isSet());
        // Escape with the keyboard in the page: the page would take the key before the window.
        window = LoginWindowController::showLogin(*m_ctx);
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        // A web view passes its keyboard focus to an inner widget, its focus proxy, so that is
        // where a real key press would land. Without a proxy the view itself takes the key.
        QWidget* pageInput = window->loginControlVC()->webView()->focusProxy()
                                 ? window->loginControlVC()->webView()->focusProxy()
                                 : window->loginControlVC()->webView();
        pageInput->setFocus();
        QTest::keyClick(pageInput, Qt::Key_Escape);
        QVERIFY(!window->isVisible());
        QVERIFY(!LoginSession::isSet());
    }
};

CORVANE_TEST_MAIN(TestLoginWindowController)
#include "TestLoginWindowController.moc"
