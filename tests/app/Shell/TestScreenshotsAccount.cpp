// The account's windows and the shell's alerts as a user sees them, drawn on a virtual X display
// and kept as PNG files in the screenshot folder: the personal centre signed out and in, the
// device-limit list, the update window, the settings popover, the log-upload window and its success
// alert, the custom alert, the sign-in and real-name windows and the information centre's detail.
// Where a look decides what a user can do (which close button the sign-in window offers), the
// case checks it.
#include "AppServerTest.h"
#include "AppTestMain.h"
#include "Common/BaseWebViewController.h"
#include "Common/CVCustomerIconTitleAlertWindow.h"
#include "Common/CVHoverButton.h"
#include "Common/CustomWindowAlert.h"
#include "Common/CustomerServerWindowController.h"
#include "Common/KVCustomHoverView.h"
#include "Common/LoadFailViews.h"
#include "Common/LoginSession.h"
#include "ElisionChecks.h"
#include "GuiTestHelpers.h"
#include "Main/Home/InformationCenter/InfomationCenterViewController.h"
#include "Main/Home/InformationCenter/InformationCenterWindowController.h"
#include "Main/Home/MainViewController.h"
#include "Main/Home/Views/CVMainViewAdvView.h"
#include "Main/Home/Views/CVSettingPopoverButton.h"
#include "Main/Home/Views/CVSettingPopoverContentViewController.h"
#include "Main/Home/Views/KVUploadLogSwitchView.h"
#include "Main/Home/Windows/AppUpdateWindowController.h"
#include "Main/Home/Windows/CVUploadLogAlertWindowController.h"
#include "Main/Login/Views/DeviceOverLimitTableContent.h"
#include "Main/Login/Windows/DeviceOverLimitWindowController.h"
#include "Main/Login/Windows/LoginWindowController.h"
#include "Main/PersonalCenter/ViewControllers/CVRealNameVerifiedViewController.h"
#include "Main/PersonalCenter/ViewControllers/PersanalCenterMainViewController.h"
#include "Main/PersonalCenter/Windows/CVRealNameVerifiedWindowController.h"
#include "ModalHelpers.h"
#include "Screenshots.h"

#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>

class TestScreenshotsAccount : public AppServerTest {
    Q_OBJECT
private:
    void afterInit() override { LoginSession::clear(); }
    void beforeCleanup() override { closeAllWindows(); }

    // Shows the window (when it is not up yet), lets it settle and keeps its picture.
    static void keep(QWidget* window, const QString& name, int settleMs = 400)
    {
        if (!window->isVisible()) {
            window->show();
        }
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTest::qWait(settleMs);
        QVERIFY2(saveScreenshot(window, name), qPrintable(name));
    }

    // The window as the screen shows it: on an X display its picture there (a web page goes on the
    // screen apart from the widgets' painting, which grab() draws), else the widgets' picture.
    static QImage shown(QWidget* window)
    {
        if (QGuiApplication::platformName() == QLatin1String("xcb")) {
            return window->screen()->grabWindow(window->winId()).toImage();
        }
        return window->grab().toImage();
    }

    // A light page with a dark heading loaded into the window's page: it must show on the screen,
    // its heading too (neither the window's dark backing nor its light one may cover it).
    void pageReachesTheScreen(QWidget* window, BaseWebViewController* page, const QString& name)
    {
        page->loadUrl(m_ctx->config.webUrl(QStringLiteral("/mac")) + QStringLiteral("/notice?id=1"));
        const auto problem = [window]() {
            const QImage shot = shown(window);
            const QPoint middle = shot.rect().center();
            if (qGray(shot.pixel(middle)) <= 200) {
                return QStringLiteral("the middle is dark: %1").arg(QColor(shot.pixel(middle)).name());
            }
            int heading = 0;
            for (int y = 8; y < 36; ++y) {
                for (int x = 8; x < 140; ++x) {
                    heading += qGray(shot.pixel(x, y)) < 80 ? 1 : 0;
                }
            }
            return heading > 50 ? QString() : QStringLiteral("no heading: %1 dark pixels").arg(heading);
        };
        waitUntil([&problem]() { return problem().isEmpty(); });
        keep(window, name);
        const QString found = problem();
        QVERIFY2(found.isEmpty(), qPrintable(name + ": " + found));
    }

    // A close button that lies on a light page shows its cross there, on the screen, at rest, under
    // the pointer and pressed: its middle (where the strokes cross) is much lighter than the ground
    // just above, below and beside it (where no stroke lies). Each state's picture is kept.
    void closeButtonShowsOnThePage(QWidget* window, QPushButton* button, const QString& name)
    {
        const auto contrast = [window, button](const QString& picture) {
            const QImage shot = shown(window);
            saveScreenshot(shot, picture);
            const QPoint middle = button->mapTo(window, button->rect().center());
            int cross = 0;
            for (const QPoint& d : {QPoint(0, 0), QPoint(1, 0), QPoint(0, 1), QPoint(1, 1)}) {
                cross = std::max(cross, qGray(shot.pixel(middle + d)));
            }
            int ground = 0;
            for (const QPoint& d : {QPoint(0, -6), QPoint(0, 7), QPoint(-6, 0), QPoint(7, 0)}) {
                ground = std::max(ground, qGray(shot.pixel(middle + d)));
            }
            return std::pair{cross, ground};
        };
        const auto check = [&](const QString& state) {
            // The new look reaches the screen a moment after the state changed: look until it did.
            std::pair<int, int> seen;
            waitUntil([&] {
                seen = contrast(name + QStringLiteral("-close-") + state);
                return seen.first - seen.second >= 80;
            });
            const auto [cross, ground] = seen;
            QVERIFY2(cross - ground >= 80,
                     qPrintable(QStringLiteral("%1, %2: cross %3, ground %4").arg(name, state).arg(cross).arg(ground)));
        };
        check(QStringLiteral("normal"));
        hover(button);
        check(QStringLiteral("hover"));
        QTest::mousePress(button, Qt::LeftButton);
        QVERIFY(button->isDown());
        check(QStringLiteral("pressed"));
        QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(-40, -40)); // let go beside it: no click
        QVERIFY(window->isVisible());
    }

    // The pointer over a widget of an active window, as the hover looks need.
    static void hover(QWidget* widget)
    {
        QWidget* window = widget->window();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        enter(widget);
    }

    void signIn(bool verified)
    {
        signInLocally();
        CVUserExpandInfo expand;
        expand.nickname = QStringLiteral("Alice");
        expand.icon_url = m_ctx->config.apiUrl(QStringLiteral("/img/avatar/1.png"));
        m_ctx->userState.expandInfo = expand;
        CVUserRealNameInfo realName;
        realName.certificated = verified;
        m_ctx->userState.realNameInfo = realName;
        m_ctx->center.post(Notification::LoginStateChange);
    }

private slots:

    void personalCentre()
    {
        PersanalCenterMainViewController page(*m_ctx);
        page.resize(760, 560);
        keep(&page, QStringLiteral("personal-centre-signed-out"));
        signIn(false);
        keep(&page, QStringLiteral("personal-centre-unverified"));
        hover(page.changePWDBackView());
        hover(page.loginButton());
        keep(&page, QStringLiteral("personal-centre-hover"));
        signIn(true);
        keep(&page, QStringLiteral("personal-centre-verified"));
    }

    void deviceLimitWindow()
    {
        DeviceOverLimitModel model;
        model.member_name = QStringLiteral("alice");
        const QStringList systems{QStringLiteral("macOS 14.1"), QStringLiteral("Windows 11"),
                                  QStringLiteral("Linux (Debian 12)"),
                                  QStringLiteral("Windows 11 专业工作站版 (DESKTOP-7F3K2Q9)")};
        for (int i = 0; i < systems.size(); ++i) {
            DeviceOverLimitDeviceModel device;
            device.system_type = systems.at(i);
            device.login_time = 1699971360 + i * 3600;
            model.data.append(device);
        }
        DeviceOverLimitWindowController* window = DeviceOverLimitWindowController::open(model, {});
        keep(window, QStringLiteral("device-limit"));
        // A name that fits is shown whole; a longer one ends in "…" before the time.
        for (int i = 0; i < systems.size(); ++i) {
            auto* row = qobject_cast<DeviceOverLimitTableContent*>(window->deviceTableView()->cellWidget(i, 0));
            QVERIFY(row);
            QVERIFY2(elisionFault(row->deviceNameLabel(), systems.at(i)).isEmpty(),
                     qPrintable(elisionFault(row->deviceNameLabel(), systems.at(i))));
            QCOMPARE(row->deviceNameLabel()->text() == systems.at(i), i < 3);
            QVERIFY(row->deviceNameLabel()->geometry().right() < row->timeLabel()->geometry().left());
        }
        auto* first = qobject_cast<DeviceOverLimitTableContent*>(window->deviceTableView()->cellWidget(0, 0));
        QVERIFY(first);
        hover(first->offlineButton());
        hover(window->closeButton());
        keep(window, QStringLiteral("device-limit-hover"));
    }

    void updateWindow()
    {
        AppVersionInfo info;
        info.app_version = QStringLiteral("2.4.0");
        info.update_log = QStringLiteral("1. 新增应用加速的节点选择\n2. 优化游戏加速的连接速度\n3. 修复若干已知问题");
        AppUpdateWindowController ordinary(info);
        keep(&ordinary, QStringLiteral("update-window"));
        hover(ordinary.updateBtn());
        keep(&ordinary, QStringLiteral("update-window-hover"));
        ordinary.hide();
        info.constraint = true;
        AppUpdateWindowController forced(info);
        keep(&forced, QStringLiteral("update-window-forced"));
    }

    void settingsPopover()
    {
        CVSettingPopoverContentViewController popover(*m_ctx);
        popover.setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
        popover.resize(210, 146);
        popover.updateLoginState();
        keep(&popover, QStringLiteral("settings-popover-signed-out"));
        popover.hide();
        signInLocally();
        popover.updateLoginState();
        popover.logButton()->setHovered(true);
        keep(&popover, QStringLiteral("settings-popover-signed-in"));
    }

    void logUploadWindowAndAlert()
    {
        CVUploadLogAlertWindowController& window = CVUploadLogAlertWindowController::shared(*m_ctx);
        window.showWindow();
        keep(&window, QStringLiteral("log-upload-off"));
        QTest::mouseClick(window.switchButton(), Qt::LeftButton);
        QTest::qWait(400); // the switch's animation
        keep(&window, QStringLiteral("log-upload-on"));
        window.close();
        CVCustomerIconTitleAlertWindow* alert = CVCustomerIconTitleAlertWindow::show(
            QStringLiteral("日志上传成功"), QStringLiteral("image_uploadLogAlert_success_tip"),
            QStringLiteral("日志上传成功，如有问题请联系客服处理"), true,
            {QStringLiteral("稍后处理"), QStringLiteral("立即联系")},
            {CVCustomerIconTitleAlertWindow::ButtonType::normal, CVCustomerIconTitleAlertWindow::ButtonType::highlight},
            false);
        keep(alert, QStringLiteral("log-upload-success-alert"));
        alert->clickButton(0);
    }

    void customAlert()
    {
        bool kept = false;
        auto answer = answerNextModal<CustomWindowAlert>([&kept](CustomWindowAlert* alert) {
            QTest::qWait(300);
            kept = saveScreenshot(alert, QStringLiteral("custom-alert"));
            alert->closeBtn()->click();
        });
        CustomWindowAlert::show(CustomWindowAlert::TitleStyle::iconTitle(QStringLiteral("icon_alertWindow_header_info"),
                                                                         QStringLiteral("提示")),
                                QStringLiteral("当前网络不稳定，是否继续加速？"), true,
                                {CustomWindowAlert::ActionBtnStyle::normal(QStringLiteral("取消")),
                                 CustomWindowAlert::ActionBtnStyle::confirm(QStringLiteral("继续"))},
                                {});
        QVERIFY(answer->found);
        QVERIFY(kept);
    }

    // The sign-in window shows one close button in every state: its own over the page, the error
    // view's while a failed load is shown.
    void signInWindow()
    {
        m_server.page("/mac/signin", QJsonArray());
        LoginWindowController* window = LoginWindowController::showLogin(*m_ctx);
        QVERIFY(window);
        keep(window, QStringLiteral("sign-in"), 2500);
        QVERIFY(window->closeButton()->isVisibleTo(window));
        QVERIFY(!window->loginControlVC()->closeButton()->isVisibleTo(window));
        pageReachesTheScreen(window, window->loginControlVC(), QStringLiteral("sign-in-light-page"));
        closeButtonShowsOnThePage(window, window->closeButton(), QStringLiteral("sign-in"));
        window->close();
        closeAllWindows();

        m_server.mode("/mac/signin", "no_answer");
        window = LoginWindowController::showLogin(*m_ctx);
        window->loginControlVC()->setLoadTimeout(1000);
        window->loginControlVC()->reload();
        QVERIFY(waitUntil([window]() { return window->loginControlVC()->isShowingError(); }, 30000));
        keep(window, QStringLiteral("sign-in-error-one-close"));
        // Nothing of the failed page shows outside the error view's rounded corners.
        const QString corners = cornerProblem(window->grab().toImage(), 10);
        QVERIFY2(corners.isEmpty(), qPrintable(corners));
        QVERIFY(window->loginControlVC()->closeButton()->isVisibleTo(window));
        QVERIFY(!window->closeButton()->isVisibleTo(window));
        // Trying again takes the error view away, and the window's own close button comes back.
        window->loginControlVC()->netErrorView()->refreshButton()->click();
        QVERIFY(!window->loginControlVC()->isShowingError());
        QVERIFY(window->closeButton()->isVisibleTo(window));
        // Gone now, with the error view it keeps while that is out of sight.
        window->close();
        delete window;
    }

    void realNameWindow()
    {
        m_server.page("/mac/cert", QJsonArray());
        CVRealNameVerifiedWindowController::show(*m_ctx);
        CVRealNameVerifiedWindowController& window = CVRealNameVerifiedWindowController::shared(*m_ctx);
        keep(&window, QStringLiteral("real-name"), 2500);
        pageReachesTheScreen(&window, window.realNameVC(), QStringLiteral("real-name-light-page"));
        closeButtonShowsOnThePage(&window, window.closeButton(), QStringLiteral("real-name"));
        // Its failed page, as the sign-in window's: the error view's corners stay clear, and one close
        // button shows, the error view's; trying again brings the window's own back.
        m_server.mode("/mac/cert", "no_answer");
        window.realNameVC()->setLoadTimeout(1000);
        window.realNameVC()->loadUrl(m_ctx->config.webUrl(QStringLiteral("/mac/cert")));
        QVERIFY(waitUntil([&window]() { return window.realNameVC()->isShowingError(); }, 30000));
        keep(&window, QStringLiteral("real-name-error"));
        const QString corners = cornerProblem(window.grab().toImage(), 16);
        QVERIFY2(corners.isEmpty(), qPrintable(corners));
        QVERIFY(window.realNameVC()->closeButton()->isVisibleTo(&window));
        QVERIFY(!window.closeButton()->isVisibleTo(&window));
        window.realNameVC()->netErrorView()->refreshButton()->click();
        QVERIFY(!window.realNameVC()->isShowingError());
        QVERIFY(window.closeButton()->isVisibleTo(&window));
        window.close();
        CVRealNameVerifiedViewController form;
        keep(&form, QStringLiteral("real-name-form"));
    }

    void informationCentreDetail()
    {
        m_server.setState("notices", QJsonArray{QJsonObject{{"id", 7}, {"notice_title", "服务器维护公告"}},
                                                QJsonObject{{"id", 8}, {"notice_title", "新游戏加速上线"}}});
        InformationCenterWindowController window(*m_ctx);
        window.showWindow();
        InfomationCenterViewController* vc = window.informationVC();
        QVERIFY(waitUntil([vc]() { return vc->displayState() == InfomationCenterViewController::DisplayState::list; }));
        vc->infoListTableView()->setCurrentRow(1);
        QVERIFY(waitUntil([vc]() { return vc->infoContentWebViewController()->urlString().endsWith("id=8"); }));
        keep(&window, QStringLiteral("information-centre-detail"), 2500);
        // The message page is light, on the screen too; the window's close button shows on it: a
        // white cross on a dark backing. (The corners are checked on the screen: TestScreenshots.)
        const QImage shot = shown(&window);
        QVERIFY(qGray(shot.pixel(600, 300)) > 200);
        const QRect button(vc->closeButton()->mapTo(&window, QPoint(0, 0)), vc->closeButton()->size());
        int light = 0;
        int dark = 0;
        for (int y = button.top(); y <= button.bottom(); ++y) {
            for (int x = button.left(); x <= button.right(); ++x) {
                const int gray = qGray(shot.pixel(x, y));
                light += gray > 200 ? 1 : 0;
                dark += gray < 100 ? 1 : 0;
            }
        }
        QVERIFY2(light > 10 && dark > 100, qPrintable(QStringLiteral("%1 light, %2 dark").arg(light).arg(dark)));
        closeButtonShowsOnThePage(&window, vc->closeButton(), QStringLiteral("information-centre"));
        QListWidget* list = vc->infoListTableView();
        hover(list->itemWidget(list->item(0)));
        keep(&window, QStringLiteral("information-centre-row-hover"));
    }

    // While the message page loads, the page pane shows nothing light: no line along its top.
    void informationCentreBeforeThePageLoads()
    {
        m_server.setState("notices", QJsonArray{QJsonObject{{"id", 7}, {"notice_title", "服务器维护公告"}}});
        m_server.mode("/mac/notice", "slow", -1, 20);
        InformationCenterWindowController window(*m_ctx);
        window.showWindow();
        InfomationCenterViewController* vc = window.informationVC();
        QVERIFY(waitUntil([vc]() { return vc->displayState() == InfomationCenterViewController::DisplayState::list; }));
        QVERIFY(waitUntil([this]() { return !m_server.requestsTo("/mac/notice").isEmpty(); }));
        keep(&window, QStringLiteral("information-centre-page-loading"), 1000);
        const QImage shot = shown(&window);
        const QRect pane = vc->infoContentWebViewController()->geometry();
        for (int y = 0; y < 4; ++y) {
            for (int x = pane.left() + 14; x < pane.right() - 14; ++x) {
                const QColor color = shot.pixelColor(x, y);
                QVERIFY2(color.alpha() < 128 || qGray(color.rgb()) < 160,
                         qPrintable(QStringLiteral("(%1,%2) is %3").arg(x).arg(y).arg(color.name(QColor::HexArgb))));
            }
        }
    }

    void loadFailureViews()
    {
        QWidget host;
        host.setStyleSheet(QStringLiteral("background: rgb(27,30,31);"));
        host.resize(480, 320);
        DataLoadFailView::show(&host, QStringLiteral("加载失败，请稍后重试"), QStringLiteral("重新加载"));
        keep(&host, QStringLiteral("load-failure-with-button"));
        QWidget empty;
        empty.setStyleSheet(QStringLiteral("background: rgb(27,30,31);"));
        empty.resize(480, 320);
        DataLoadFailView::show(&empty, QStringLiteral("暂无数据"));
        keep(&empty, QStringLiteral("load-failure-empty"));
    }

    void customerServiceWindow()
    {
        m_server.mode("/service", "no_answer");
        CustomerServerWindowController& window = CustomerServerWindowController::shared(*m_ctx);
        window.showWindow();
        pageReachesTheScreen(&window, window.webVC(), QStringLiteral("customer-service-light-page"));
        window.webVC()->setLoadTimeout(1000);
        window.webVC()->loadUrl(m_ctx->config.customerServicePage);
        QVERIFY(waitUntil([&window]() { return window.webVC()->isShowingError(); }));
        keep(&window, QStringLiteral("customer-service-error"));
    }

    void personalCentreInTheMainWindow()
    {
        signIn(true);
        MainViewController window(*m_ctx);
        window.resize(1000, 660);
        window.show();
        window.selectSidebarItem(2);
        keep(&window, QStringLiteral("main-window-personal-centre"), 1000);
    }

    void launchAdvert()
    {
        MainViewController window(*m_ctx);
        window.resize(1000, 660);
        window.show();
        CVMainViewAdvView* overlay = window.mainAdvView();
        QVERIFY(overlay);
        HomeBannerItemModel advert;
        advert.id = 3;
        advert.resourceURI = m_ctx->config.apiUrl(QStringLiteral("/img/news/1.png"));
        overlay->configure(advert);
        overlay->show();
        keep(&window, QStringLiteral("launch-advert"), 1500);
    }
};

CORVANE_TEST_MAIN(TestScreenshotsAccount)
#include "TestScreenshotsAccount.moc"
