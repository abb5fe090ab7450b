// The embedded pages' bridge with real pages in a real web view: every message from a page of the
// service's web-page host does what it should, the same messages from a page of another host are
// all dropped, the outside customer-service page may only close its window and show toasts, a page
// that fails to load shows the error view (with its close button for the sign-in and
// customer-service pages), and the User-Agent handed to a page stays one script string.
#include "AppServerTest.h"
#include "AppTestMain.h"
#include "Common/AuthenticationInfo.h"
#include "Common/BaseWebViewController.h"
#include "Common/CustomerServerWindowController.h"
#include "Common/LoginSession.h"
#include "Common/UiHelpers.h"
#include "Common/WJToastView.h"
#include "Common/WebBridge.h"
#include "GuiTestHelpers.h"
#include "Main/Login/Windows/DeviceOverLimitWindowController.h"

#include <QJsonDocument>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>

// Each test has the local server hand out a page scripted with bridge calls, loads it in a
// BaseWebViewController and watches both ends. What the page's functions receive comes back as
// requests to the server, read with pageCalls; what the app does shows in signals, windows, toasts
// and m_ctx. Spies are attached after openPage and before the first wait, since the page needs the
// event loop to run.
class TestWebBridge : public AppServerTest {
    Q_OBJECT
private:
    // Addresses the app asked to open, in order. The opener set in afterInit collects them here
    // instead of passing them to the system.
    QList<QUrl> m_opened;

    void afterInit() override
    {
        m_opened.clear();
        // The login session is static state, so one left by an earlier test would make the isSet
        // check below fail.
        LoginSession::clear();
        Ui::setUrlOpener([this](const QUrl& url) { m_opened.append(url); });
    }
    void beforeCleanup() override { closeAllWindows(); }

    // The calls the page's functions received, by function name, with their argument.
    QList<QJsonValue> pageCalls(const QString& name)
    {
        QList<QJsonValue> calls;
        for (const QJsonValue& request : m_server.requestsTo("/__page_event")) {
            if (request["query"]["name"].toString() == name) {
                const QByteArray arg = request["query"]["arg"].toString().toUtf8();
                // QJsonDocument parses an object or array at the top level, while an argument may
                // be a bare string. Wrapping it makes "abc" into ["abc"], whose element 0 is the
                // value. An empty argument gives [] and an undefined value, so the call still
                // counts in size().
                calls.append(QJsonDocument::fromJson("[" + arg + "]").array().at(0));
            }
        }
        return calls;
    }
    int reportedEvents(const QString& name)
    {
        int count = 0;
        for (const QJsonValue& request : m_server.requestsTo("/api/client/submit_action_event")) {
            // A request counts once however often its body holds the name, and any longer name
            // that contains it matches too.
            count += request["body"].toString().contains(name) ? 1 : 0;
        }
        return count;
    }
    // A window holding one page that posts `actions` once loaded.
    struct PageWindow {
        // The window is the page's Qt parent and deletes it, so `page` is valid as long as this
        // struct holds the window. Moving the struct moves the pointers and leaves the widgets
        // where they are.
        std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
        BaseWebViewController* page = nullptr;
    };
    PageWindow openPage(const QString& origin, const QString& path, const QJsonArray& actions,
                        BaseWebViewSourceType type = BaseWebViewSourceType::login)
    {
        // The script has to be on the server before the controller is built, because the
        // constructor already receives the address.
        m_server.page(path, actions);
        PageWindow shown;
        shown.page = new BaseWebViewController(*m_ctx, type, origin + path, shown.window.get());
        auto* layout = new QVBoxLayout(shown.window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(shown.page);
        shown.window->resize(400, 400);
        shown.window->show();
        // Returns without waiting for the load, which lets the caller attach its spies before any
        // message arrives.
        return shown;
    }
    bool actionsSent(int pages = 1)
    {
        // This report says the page has posted its messages, not that the bridge has dealt with
        // them; tests wait for those effects separately.
        return waitUntil([this, pages]() { return pageCalls("actions-sent").size() >= pages; }, 60000);
    }

    // One entry per message: the function name and, where it takes one, a body as JSON text or as
    // an object. Malformed variants sit beside the good ones, and the tests compare against
    // size(), so a new entry raises the expected count of handled and of dropped messages alike.
    static QJsonArray everyMessage()
    {
        const QJsonObject devices{
            {"member_name", "bob"},
            {"data", QJsonArray{QJsonObject{{"terminal_code", "T-8"}, {"login_time", 1700000000}}}}};
        // Order matters: the three closing messages come last, after the ones whose effects are
        // checked, since they take away the page's window.
        return QJsonArray{
            QJsonArray{"showNativeToast", "{\"msgStr\": \"你好\"}"},
            QJsonArray{"showNativeToast", QJsonObject{{"msgStr", "not text"}}},
            QJsonArray{"showNativeToast", "{\"other\": 1}"},
            QJsonArray{"getAuthenticationInfo"},
            QJsonArray{"getCustomUserAgent"},
            QJsonArray{"jumpAppPage", "{\"redirect_type\": 3, \"redirect_target\": \"https://exa mple.org/a\"}"},
            QJsonArray{"jumpAppPage", QJsonObject{{"redirect_type", 1}, {"redirect_target", "https://x.org"}}},
            QJsonArray{"jumpAppPage", QJsonObject{{"redirect_type", 3}, {"redirect_target", "file:///etc/passwd"}}},
            QJsonArray{"dataUpload", QJsonObject{{"key", "page_click"}, {"param", QJsonObject{{"a", "b"}}}}},
            QJsonArray{"dataUpload", QJsonObject{{"param", QJsonObject{{"a", "b"}}}}},
            QJsonArray{"openLoginComponent"},
            QJsonArray{"openCustomerServer"},
            QJsonArray{"loginWithoutAccount"},
            QJsonArray{"authComplete"},
            QJsonArray{"needOfflineOtherDevice", devices},
            QJsonArray{"registerComplete", QJsonObject{{"login_credential", "cred-alice"}}},
            QJsonArray{"loginComplete", QJsonObject{{"login_credential", "cred-alice"}}},
            QJsonArray{"closeLoginWindow"},
            QJsonArray{"closeServerVC"},
            QJsonArray{"closeWeb"}};
    }

private slots:
    void everyMessageFromTheServicePage()
    {
        signInLocally(QStringLiteral("1001"), QStringLiteral("cred-alice"));
        // The toast history outlasts a single test, so only entries past this mark belong to this
        // page.
        const int toastsBefore = static_cast<int>(WJToastView::history().size());
        PageWindow shown = openPage(m_server.origin(), "/mac/shell/all", everyMessage());
        QSignalSpy handled(shown.page, &BaseWebViewController::messageHandled);
        QVERIFY2(actionsSent(), "the page never ran");
        // Messages with a missing key or a refused link count as handled too; the signal tells
        // that the message was accepted from this page, not that it had an effect.
        QVERIFY(waitUntil([&handled]() { return handled.size() == everyMessage().size(); }));
        // The page reports its functions' calls on its own time.
        QVERIFY(waitUntil([this]() {
            return pageCalls("setAuthenticationInfo").size() == 1 && pageCalls("setCustomUserAgent").size() == 1;
        }));

        // Toasts: the text of a JSON body, "未知错误" without "msgStr", nothing for an object body.
        const QStringList toasts = WJToastView::history().mid(toastsBefore);
        // Later messages add toasts of their own, so just the first two places are fixed. "未知错误"
        // in second place comes from the third message, which shows that the object body before it
        // produced no toast.
        QVERIFY(toasts.size() >= 2);
        QCOMPARE(toasts.first(), "你好");
        QCOMPARE(toasts.at(1), "未知错误");
        // The authentication document and the agent, exactly as the app has them.
        const QJsonObject document = pageCalls("setAuthenticationInfo").first().toObject();
        QCOMPARE(document["token"].toString(), "cred-alice");
        QCOMPARE(document["uid"].toString(), "1001");
        QCOMPARE(document["deviceInfo"]["clientType"].toString(), "20");
        QCOMPARE(document["deviceInfo"]["appType"]["name"].toString(), "ios");
        QCOMPARE(document["deviceInfo"]["deviceInfo"]["sn"].toString(), m_ctx->tool.deviceCode());
        QCOMPARE(document["deviceInfo"]["deviceInfo"]["mac"].toString(), m_ctx->tool.deviceCode());
        // Equality here covers the whole way: quoted into a script call, run by the page, and sent
        // back as JSON.
        QCOMPARE(pageCalls("setCustomUserAgent").first().toString(), m_ctx->tool.userAgent());
        // Links: only the web address of type 3, without its blanks.
        QCOMPARE(m_opened, QList<QUrl>{QUrl("https://example.org/a")});
        // The report reaches the server on its own time. Of the two dataUpload messages just one
        // has a key, so the name is expected once.
        QVERIFY(waitUntil([this]() { return reportedEvents("page_click") == 1; }));
        // Windows: the sign-in, the customer service and the device list.
        QVERIFY(waitUntil([]() {
            // The device list is opened by the app itself and the test holds no pointer to it,
            // hence the search through the top-level windows.
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (qobject_cast<DeviceOverLimitWindowController*>(widget) && widget->isVisible()) {
                    return true;
                }
            }
            return false;
        }));
        // By now closeServerVC has been handled as well; coming from this sign-in page, it is
        // expected to leave the shared customer-service window open.
        QVERIFY(CustomerServerWindowController::shared(*m_ctx).isVisible());
        // Sign-in: the guest answer, then the credential; the real-name state; the page's window closed.
        QVERIFY(waitUntil([this]() { return pageCalls("loginSuccessCallBack").size() == 1; }));
        QVERIFY(waitUntil([this]() { return m_server.requestsTo("/api/common_bll/v1/real_name_info").size() >= 1; }));
        QVERIFY(waitUntil([this]() { return m_ctx->users.isSignedIn(); }));
        QVERIFY(WJToastView::history().contains("认证成功"));
        // Closed means hidden here: `shown` still owns the window, so it can be asked.
        QVERIFY(!shown.window->isVisible());
    }

    void theSameFromAnotherHostIsDropped()
    {
        // The page type is the same as in the test above; the host is the difference.
        PageWindow shown = openPage(m_server.otherOrigin(), "/mac/shell/other", everyMessage());
        QSignalSpy dropped(shown.page->bridge(), &WebBridge::dropped);
        QSignalSpy handled(shown.page, &BaseWebViewController::messageHandled);
        QVERIFY2(actionsSent(), "the page never ran");
        QVERIFY(waitUntil([&dropped]() { return dropped.size() == everyMessage().size(); }));
        // Something that must not happen cannot be waited for, so late effects get half a second
        // to appear before the checks below.
        QTest::qWait(500);
        QCOMPARE(handled.size(), 0);
        QVERIFY(pageCalls("setAuthenticationInfo").isEmpty());
        QVERIFY(pageCalls("setCustomUserAgent").isEmpty());
        QVERIFY(!m_ctx->users.isSignedIn());
        QVERIFY(m_opened.isEmpty());
        QVERIFY(!LoginSession::isSet());
        // The credential in loginComplete was not even tried against the server.
        QCOMPARE(m_server.requestsTo("/api/common_bll/v2/member/login_status").size(), 0);
        // The closing messages were dropped with the rest.
        QVERIFY(shown.window->isVisible());
    }

    void theCustomerServicePageGetsNoCredential()
    {
        signInLocally();
        // This is the host whose messages are all dropped in the test above; here its page is the
        // configured customer-service page and is opened with that type. The setting is made
        // before the page exists.
        m_ctx->config.customerServicePage = m_server.otherOrigin() + "/mac/shell/service";
        PageWindow shown =
            openPage(m_server.otherOrigin(), "/mac/shell/service",
                     QJsonArray{QJsonArray{"getAuthenticationInfo"}, QJsonArray{"getCustomUserAgent"},
                                QJsonArray{"loginComplete", QJsonObject{{"login_credential", "cred-kicked"}}},
                                QJsonArray{"showNativeToast", "{\"msgStr\": \"客服\"}"}, QJsonArray{"closeServerVC"}},
                     BaseWebViewSourceType::customerServer);
        QSignalSpy dropped(shown.page->bridge(), &WebBridge::dropped);
        QVERIFY2(actionsSent(), "the page never ran");
        // closeServerVC is the last of the five messages, so once the window is hidden the four
        // before it have been through the bridge.
        QVERIFY(waitUntil([&shown]() { return !shown.window->isVisible(); }));
        // The two requests for information and loginComplete; the toast and the closing pass.
        QCOMPARE(dropped.size(), 3);
        QCOMPARE(WJToastView::history().last(), "客服");
        QTest::qWait(300);
        QVERIFY(pageCalls("setAuthenticationInfo").isEmpty());
        QVERIFY(pageCalls("setCustomUserAgent").isEmpty());
        // "cred-kicked" from the page has not replaced the credential of the local sign-in.
        QCOMPARE(m_ctx->userState.userInfo->login_credential, "cred-alice");
    }

    void aFailedLoadShowsTheErrorView_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("closeButton");
        QTest::newRow("common") << int(BaseWebViewSourceType::common) << false;
        QTest::newRow("customer service") << int(BaseWebViewSourceType::customerServer) << true;
        QTest::newRow("sign-in") << int(BaseWebViewSourceType::login) << true;
    }

    void aFailedLoadShowsTheErrorView()
    {
        QFETCH(int, type);
        QFETCH(bool, closeButton);
        // Set before openPage, which registers a page at the same path and starts loading it; the
        // server must already be refusing to answer by then.
        m_server.mode("/mac/shell/down", "no_answer");
        PageWindow shown = openPage(m_server.origin(), "/mac/shell/down", {}, static_cast<BaseWebViewSourceType>(type));
        QVERIFY2(waitUntil([&shown]() { return shown.page->isShowingError(); }), "no error view");
        // isVisibleTo leaves out whether the window itself is on screen, so the result depends on
        // the button and its parents up to the page.
        QCOMPARE(shown.page->closeButton()->isVisibleTo(shown.page), closeButton);
        if (closeButton) {
            shown.page->closeButton()->click();
            QVERIFY(!shown.window->isVisible());
            return;
        }
        // Reloading takes the error view away and loads again.
        m_server.clear();
        shown.page->netErrorView()->refreshButton()->click();
        // Checked without a wait: the error view goes on the click, before the new load has an
        // outcome.
        QVERIFY(!shown.page->isShowingError());
        // A page with an empty action list still reports that it is done, which proves that the
        // reload ran it.
        QVERIFY(actionsSent());
    }

    void aPageThatDoesNotLoadInTimeShowsTheErrorView()
    {
        m_server.mode("/mac/shell/slow", "slow", 1, 5);
        m_server.page("/mac/shell/slow", {});
        QWidget window;
        // Built with no address, unlike in openPage, so that the shorter time limit is in place
        // before the load begins.
        auto* page = new BaseWebViewController(*m_ctx, BaseWebViewSourceType::login, QString(), &window);
        page->setLoadTimeout(800);
        page->loadUrl(m_server.origin() + "/mac/shell/slow");
        window.resize(300, 300);
        window.show();
        QVERIFY(waitUntil([page]() { return page->isShowingError(); }));
        QVERIFY(page->closeButton()->isVisibleTo(page));
        // Progress of the failed load that the engine still reports keeps its bar out of sight.
        emit page->webView()->page()->loadProgress(30);
        QVERIFY(!page->progressIndicator()->isVisibleTo(page));
        // Not an address at all: the error view at once.
        page->loadUrl("javascript:alert(1)");
        QVERIFY(page->isShowingError());
    }

    void theAgentStaysOneString()
    {
        // The argument becomes a double-quoted literal, so single quotes need no escape and the
        // alert stays part of the text.
        QCOMPARE(AuthenticationInfo::userAgentCall(QStringLiteral("x86_64/a'); alert(1); ('")),
                 QStringLiteral("setCustomUserAgent(\"x86_64/a'); alert(1); ('\")"));
        // Inside double quotes the quote, the backslash and the line break each need an escape:
        // a"b\c, a line break and d become a\"b\\c\nd, still on one line.
        QCOMPARE(AuthenticationInfo::userAgentCall(QStringLiteral("a\"b\\c\nd")),
                 QStringLiteral("setCustomUserAgent(\"a\\\"b\\\\c\\nd\")"));
    }
};

CORVANE_TEST_MAIN(TestWebBridge)
#include "TestWebBridge.moc"
