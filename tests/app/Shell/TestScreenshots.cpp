// The windows as a user sees them, on a virtual X display: the main window, the sign-in window's
// error view, the information centre, the privacy agreement and an alert are grabbed from the
// screen, kept as PNG files in the build tree (artifacts/app-screenshots), and each must show
// something (a window that renders blank fails). The app's Chinese texts need a font that has them.
#include "AppScreenFixtures.h"
#include "AppServerTest.h"
#include "AppTestMain.h"
#include "Common/BaseWebViewController.h"
#include "Common/CVCustomerIconTitleAlertWindow.h"
#include "Common/HoverStyleButton.h"
#include "Common/LoginSession.h"
#include "GuiTestHelpers.h"
#include "Main/Home/InformationCenter/InfomationCenterViewController.h"
#include "Main/Home/InformationCenter/InformationCenterWindowController.h"
#include "Main/Home/MainViewController.h"
#include "Main/Home/Views/CVSettingPopoverContentViewController.h"
#include "Main/Login/Windows/LoginWindowController.h"
#include "Screenshots.h"
#include "Shell/PrivacyPolicyAlertWindowController.h"

#include <QDir>
#include <QFontDatabase>
#include <QListWidget>
#include <QScreen>

class TestScreenshots : public AppServerTest {
    Q_OBJECT
private:
    void afterInit() override
    {
        LoginSession::clear();
        m_server.setState("notices", QJsonArray{QJsonObject{{"id", 7}, {"notice_title", "服务器维护公告"}},
                                                QJsonObject{{"id", 8}, {"notice_title", "新游戏加速上线"}}});
    }
    void beforeCleanup() override { closeAllWindows(); }

    void keep(QWidget* window, const QString& name)
    {
        QVERIFY(QTest::qWaitForWindowExposed(window, kTestWaitMs));
        QTest::qWait(1500); // pages and pictures settle
        const QImage shot = window->screen()->grabWindow(window->winId()).toImage();
        QDir().mkpath(CORVANE_SCREENSHOTS);
        QVERIFY(shot.save(QStringLiteral(CORVANE_SCREENSHOTS "/%1.png").arg(name)));
        const QString problem = screenshotBlankness(shot);
        QVERIFY2(problem.isEmpty(), qPrintable(name + ": " + problem));
    }

private slots:

    void chineseTextHasAFont() { QVERIFY(!QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty()); }

    void mainWindow()
    {
        MainViewController window(*m_ctx);
        window.resize(1000, 660);
        window.show();
        keep(&window, QStringLiteral("main-window"));
        // The settings popover over it, as the screen shows both windows.
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        window.settingButton()->click();
        QVERIFY(QTest::qWaitForWindowExposed(window.settingPopover()));
        QTest::qWait(500);
        const QImage both =
            window.screen()->grabWindow(0, window.x(), window.y(), window.width(), window.height()).toImage();
        QVERIFY(both.save(QStringLiteral(CORVANE_SCREENSHOTS "/main-window-settings-popover.png")));
    }

    // The application screen with ten applications and five news entries, in the window at its
    // usual size and at its least.
    void applicationScreenFilled()
    {
        m_server.setState("speedup_apps", supportedApplications(10));
        QJsonArray news;
        for (int i = 1; i <= 5; ++i) {
            news.append(QJsonObject{{"name", QStringLiteral("第%1期：全新加速线路上线").arg(i)},
                                    {"redirect_way", i % 2 ? "EXTERNAL_WEB" : "NO_REDIRECT"},
                                    {"redirect_content", "https://example.org/a"}});
        }
        m_server.setState("app_news", news);
        MainViewController window(*m_ctx);
        window.resize(1000, 660);
        window.show();
        QVERIFY(waitUntil([this]() {
            return !m_server.requestsTo("/api/common_bll/v1/speedup_app").isEmpty() &&
                   !m_server.requestsTo("/api/common_bll/v1/game_detail_news/655").isEmpty();
        }));
        keep(&window, QStringLiteral("main-window-app-screen-1000x660"));
        window.resize(900, 600);
        QVERIFY(waitUntil([&window]() { return window.size() == QSize(900, 600); }));
        keep(&window, QStringLiteral("main-window-app-screen-900x600"));
    }

    void signInErrorView()
    {
        m_server.mode("/mac/signin", "no_answer");
        LoginWindowController* window = LoginWindowController::showLogin(*m_ctx);
        QVERIFY(window);
        QVERIFY(waitUntil([window]() { return window->loginControlVC()->isShowingError(); }));
        keep(window, QStringLiteral("sign-in-error"));
    }

    void informationCentre()
    {
        InformationCenterWindowController window(*m_ctx);
        window.showWindow();
        InfomationCenterViewController* vc = window.informationVC();
        QVERIFY(waitUntil([vc]() { return vc->displayState() == InfomationCenterViewController::DisplayState::list; }));
        QVERIFY(waitUntil([this]() { return !m_server.requestsTo("/mac/notice").isEmpty(); }));
        keep(&window, QStringLiteral("information-centre"));
    }

    // Ten messages: more than the list shows at once.
    void informationCentreTenMessages()
    {
        QJsonArray notices;
        for (int i = 1; i <= 10; ++i) {
            notices.append(QJsonObject{
                {"id", 20 + i}, {"notice_title", QStringLiteral("第%1期：服务器维护与新游戏加速上线公告").arg(i)}});
        }
        m_server.setState("notices", notices);
        InformationCenterWindowController window(*m_ctx);
        window.showWindow();
        InfomationCenterViewController* vc = window.informationVC();
        QVERIFY(waitUntil([vc]() { return vc->infoListTableView()->count() == 10; }));
        keep(&window, QStringLiteral("information-centre-ten-messages"));
        // Under the pointer, scrolled to the last: the thin scroller over the rows' right edge.
        QListWidget* list = vc->infoListTableView();
        enter(list);
        list->scrollToBottom();
        keep(&window, QStringLiteral("information-centre-ten-messages-scrolled"));
        leave(list);
    }

    void privacyAgreementAndAlert()
    {
        PrivacyPolicyAlertWindowController privacy(m_ctx->defaults, m_ctx->config.agreementsHost);
        privacy.show();
        keep(&privacy, QStringLiteral("privacy-agreement"));
        // A rounded panel on a clear window.
        const QImage panel = privacy.grab().toImage();
        const QString corners = cornerProblem(panel, 12);
        QVERIFY2(corners.isEmpty(), qPrintable(corners));
        QCOMPARE(panel.pixelColor(6, panel.height() / 2), QColor(20, 20, 20));
        privacy.hide();
        CVCustomerIconTitleAlertWindow* alert = CVCustomerIconTitleAlertWindow::show(
            QStringLiteral("退出应用"), QStringLiteral("icon_alertWindow_header_info"),
            QStringLiteral("将断开正在加速的应用连接，确定退出？"), true,
            {QStringLiteral("取消"), QStringLiteral("确定")},
            {CVCustomerIconTitleAlertWindow::ButtonType::normal, CVCustomerIconTitleAlertWindow::ButtonType::highlight},
            false);
        keep(alert, QStringLiteral("quit-alert"));
        alert->clickButton(0);
    }
};

CORVANE_TEST_MAIN(TestScreenshots)
#include "TestScreenshots.moc"
