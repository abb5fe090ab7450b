// The app's start-up against the test web API: the region check (a refusal ends in its alert and
// the quit path, with nothing else asked), the privacy agreement on a first launch only, the
// update check and the rest of the start-up after it; the tray's way back to the main window and
// its quit; closing the main window without a tray; a stored sign-in whose keyring entry is gone.
#include "AppServerTest.h"
#include "AppTestMain.h"
#include "Common/CVCustomerIconTitleAlertWindow.h"
#include "Common/HoverStyleButton.h"
#include "Common/UiHelpers.h"
#include "GuiTestHelpers.h"
#include "Main/Home/MainViewController.h"
#include "ModalHelpers.h"
#include "Shell/AccelerationControl.h"
#include "Shell/AppDelegate.h"
#include "Shell/PrivacyPolicyAlertWindowController.h"
#include "Shell/QuitController.h"
#include "Shell/StatusItem.h"

#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QTextBrowser>

namespace {

class IdleAcceleration : public AccelerationControl {
public:
    bool isAccelerating() const override { return false; }
    bool isConnecting() const override { return false; }
    void stopAcc(std::function<void()> done) override { done(); }
};

} // namespace

class TestAppDelegate : public AppServerTest {
    Q_OBJECT
private:
    IdleAcceleration m_acceleration;
    std::unique_ptr<AppDelegate> m_app;
    int m_quits = 0;

    void afterInit() override
    {
        m_quits = 0;
        Ui::setQuitHandler([this]() { ++m_quits; });
        m_server.setState("version", QJsonObject{{"id", 7}, {"app_version", "0.9.0"}}); // no update to offer
    }
    void beforeCleanup() override
    {
        for (auto* alert : CVCustomerIconTitleAlertWindow::openAlerts()) {
            alert->clickButton(-1);
        }
        closeAllWindows();
        m_app.reset();
        StatusItem::overrideAvailability(std::nullopt);
    }
    int eventsNamed(const QString& name)
    {
        int count = 0;
        for (const QJsonValue& request : m_server.requestsTo("/api/client/submit_action_event")) {
            count += request["body"].toString().contains(name) ? 1 : 0;
        }
        return count;
    }
    void start()
    {
        m_app = std::make_unique<AppDelegate>(*m_ctx, &m_acceleration);
        m_app->startUp();
    }

private slots:
    void refusedRegion_data()
    {
        QTest::addColumn<int>("button");
        QTest::newRow("quit button") << 1;
        QTest::newRow("close button") << -1;
    }

    void refusedRegion()
    {
        QFETCH(int, button);
        m_server.setState("start_check_status", 1);
        QString title;
        QString content;
        QStringList buttons;
        auto found = answerNextModal<CVCustomerIconTitleAlertWindow>([&](CVCustomerIconTitleAlertWindow* alert) {
            title = alert->titleText();
            content = alert->contentText();
            buttons = alert->buttonTitles();
            alert->clickButton(button);
        });
        start();
        QVERIFY(m_app->mainWindow()->isVisible()); // not held back by the check
        // Light text on the app's dark panels, whatever the desktop's theme.
        QVERIFY(QApplication::palette().color(QPalette::WindowText).lightness() > 200);
        QVERIFY(QApplication::palette().color(QPalette::Window).lightness() < 60);
        QVERIFY(waitUntil([this]() { return m_quits == 1; }));
        QVERIFY(found->found);
        QCOMPARE(title, "重要提示");
        QCOMPARE(content, "Corvane是专为港澳台同胞和海外华人提供服\n务的加速器产品，您当前不满足使用条件");
        QCOMPARE(buttons, QStringList{"退出应用"});
        QVERIFY(waitUntil([this]() { return eventsNamed("wrongip_frame_popup") == 1; }));
        QTest::qWait(300);
        QCOMPARE(m_server.requestsTo("/api/common_bll/v2/app_version/new").size(), 0);
        QVERIFY(!m_ctx->defaults.contains(PrivacyPolicyAlertWindowController::AgreedKey));
        m_server.setState("start_check_status", 0);
    }

    void firstLaunchAsksForTheAgreement_data()
    {
        QTest::addColumn<bool>("checkAnswers");
        QTest::newRow("check allows") << true;
        QTest::newRow("check unreachable") << false;
    }

    void firstLaunchAsksForTheAgreement()
    {
        QFETCH(bool, checkAnswers);
        if (!checkAnswers) {
            m_server.mode("/api/client/app_start_check", "no_answer");
        }
        QString text;
        auto found =
            answerNextModal<PrivacyPolicyAlertWindowController>([this, &text](PrivacyPolicyAlertWindowController* w) {
                text = w->contentTextView()->toPlainText();
                // Another window closing does not end the agreement's modal run.
                QWidget other;
                other.show();
                other.close();
                QApplication::processEvents();
                QVERIFY(w->isVisible());
                QCOMPARE(m_versionRequestsBeforeAgreeing(), 0);
                w->agreeButton()->click();
            });
        start();
        QVERIFY(waitUntil([this]() { return m_app->startUpFinished(); }));
        QVERIFY(found->found);
        QVERIFY(text.contains("「个人中心」查看服务协议与隐私政策的全部内容"));
        QVERIFY(m_ctx->defaults.value(PrivacyPolicyAlertWindowController::AgreedKey).toBool());
        QCOMPARE(m_server.requestsTo("/api/common_bll/v2/app_version/new").size(), 1);
        QVERIFY(
            waitUntil([this]() { return m_server.requestsTo("/api/common_bll/v1/external/ntp_time").size() == 1; }));

        // The next launch goes straight to the update check.
        m_app.reset();
        m_server.clear();
        auto again = answerNextModal<PrivacyPolicyAlertWindowController>(
            [](PrivacyPolicyAlertWindowController* w) { w->agreeButton()->click(); }, 3000);
        start();
        QVERIFY(waitUntil([this]() { return m_app->startUpFinished(); }));
        QVERIFY(!again->found);
        QCOMPARE(m_server.requestsTo("/api/common_bll/v2/app_version/new").size(), 1);
    }

    void refusingTheAgreementEndsTheProcess()
    {
        int exitStatus = -1;
        PrivacyPolicyAlertWindowController::exitProcess() = [&exitStatus](int status) { exitStatus = status; };
        PrivacyPolicyAlertWindowController window(m_ctx->defaults, m_ctx->config.agreementsHost);
        window.disAgreeButton()->click();
        QCOMPARE(exitStatus, 0);
        QVERIFY(!m_ctx->defaults.contains(PrivacyPolicyAlertWindowController::AgreedKey));
        // Agreeing without a block still stores the agreement and closes the window.
        window.show();
        window.agree();
        QVERIFY(m_ctx->defaults.value(PrivacyPolicyAlertWindowController::AgreedKey).toBool());
        QVERIFY(!window.isVisible());
    }

    void theTrayBringsTheWindowBackAndQuits()
    {
        m_ctx->defaults.setValue(PrivacyPolicyAlertWindowController::AgreedKey, true);
        start();
        MainViewController* window = m_app->mainWindow();
        window->hide();
        m_app->statusItem()->trayIcon()->activated(QSystemTrayIcon::Trigger);
        QVERIFY(window->isVisible());
        window->hide();
        m_app->statusItem()->menu()->actions().first()->trigger(); // "显示主窗口"
        QVERIFY(window->isVisible());
        QCOMPARE(m_app->statusItem()->menu()->actions().last()->text(), "退出");
        m_app->statusItem()->menu()->actions().last()->trigger();
        QCOMPARE(m_quits, 1);
        QVERIFY(!m_app->statusItem()->trayIcon()->isVisible()); // the icon goes with the app
    }

    void closingTheWindowWithoutATrayQuits()
    {
        if (StatusItem::isAvailable()) {
            QSKIP("this desktop shows tray icons: closing only hides the window");
        }
        m_ctx->defaults.setValue(PrivacyPolicyAlertWindowController::AgreedKey, true);
        start();
        QVERIFY(!m_app->mainWindow()->close()); // the quit path decides, not the window
        QCOMPARE(m_quits, 1);
    }

    // With a tray, closing the window only hides it: the tray brings it back, nothing quits.
    void closingTheWindowWithATrayHidesIt()
    {
        StatusItem::overrideAvailability(true);
        m_ctx->defaults.setValue(PrivacyPolicyAlertWindowController::AgreedKey, true);
        start();
        MainViewController* window = m_app->mainWindow();
        QVERIFY(window->isVisible());
        QVERIFY(window->close());
        QVERIFY(!window->isVisible());
        QCOMPARE(m_quits, 0);
        m_app->statusItem()->trayIcon()->activated(QSystemTrayIcon::Trigger);
        QVERIFY(window->isVisible());
    }

    // Closed to the tray, minimised, or left as it is, the window comes back by the tray or a
    // second start in the state, place and size it had: maximised stays maximised.
    void theWindowComesBackAsItWas_data()
    {
        QTest::addColumn<bool>("maximised");
        QTest::addColumn<QString>("away"); // how it left: "closed", "minimised"
        QTest::addColumn<bool>("secondStart");
        QTest::newRow("maximised, closed, tray") << true << "closed" << false;
        QTest::newRow("maximised, minimised, second start") << true << "minimised" << true;
        QTest::newRow("moved, closed, second start") << false << "closed" << true;
        QTest::newRow("moved, minimised, tray") << false << "minimised" << false;
    }
    void theWindowComesBackAsItWas()
    {
        QFETCH(bool, maximised);
        QFETCH(QString, away);
        QFETCH(bool, secondStart);
        StatusItem::overrideAvailability(true);
        m_ctx->defaults.setValue(PrivacyPolicyAlertWindowController::AgreedKey, true);
        start();
        MainViewController* window = m_app->mainWindow();
        if (maximised) {
            window->showMaximized();
            QVERIFY(waitUntil([window]() { return window->isMaximized(); }));
        } else {
            window->setGeometry(130, 110, 1040, 680);
            QVERIFY(waitUntil([window]() { return window->geometry() == QRect(130, 110, 1040, 680); }));
        }
        const QRect before = window->geometry();
        if (away == QLatin1String("closed")) {
            QVERIFY(window->close());
            QVERIFY(!window->isVisible());
        } else {
            window->showMinimized();
            QVERIFY(waitUntil([window]() { return window->isMinimized(); }));
        }
        if (secondStart) {
            m_app->reopen();
        } else {
            m_app->statusItem()->trayIcon()->activated(QSystemTrayIcon::Trigger);
        }
        QVERIFY(waitUntil([window]() { return window->isVisible() && !window->isMinimized(); }));
        QCOMPARE(window->isMaximized(), maximised);
        if (!maximised) {
            QVERIFY(waitUntil([window, before]() { return window->geometry() == before; }));
        }
    }

    // The tray icon reads on a light panel and on a dark one: on each, a glyph's worth of it
    // differs clearly from the panel.
    void theTrayIconReadsOnLightAndDarkPanels_data()
    {
        QTest::addColumn<QColor>("panel");
        QTest::newRow("light") << QColor(240, 240, 240);
        QTest::newRow("dark") << QColor(32, 32, 32);
    }
    void theTrayIconReadsOnLightAndDarkPanels()
    {
        QFETCH(QColor, panel);
        StatusItem::overrideAvailability(true);
        m_ctx->defaults.setValue(PrivacyPolicyAlertWindowController::AgreedKey, true);
        start();
        QImage onPanel(36, 36, QImage::Format_ARGB32);
        onPanel.fill(panel);
        {
            QPainter painter(&onPanel);
            painter.drawPixmap(0, 0, m_app->statusItem()->trayIcon()->icon().pixmap(QSize(36, 36)));
        }
        int clear = 0;
        for (int y = 0; y < onPanel.height(); ++y) {
            for (int x = 0; x < onPanel.width(); ++x) {
                const QColor c = onPanel.pixelColor(x, y);
                const int contrast =
                    qAbs(c.red() - panel.red()) + qAbs(c.green() - panel.green()) + qAbs(c.blue() - panel.blue());
                clear += contrast >= 3 * 120 ? 1 : 0;
            }
        }
        // A white glyph alone leaves none on a light panel.
        QVERIFY2(clear >= 36, qPrintable(QStringLiteral("%1 pixels stand out").arg(clear)));
    }

    void aSignInWithoutItsKeyringEntryIsDroppedOnce()
    {
        m_ctx->defaults.setValue(PrivacyPolicyAlertWindowController::AgreedKey, true);
        m_ctx->defaults.setValue("kLoginUserInfo", "{\"uid\": \"1001\", \"member_name\": \"alice\"}");
        m_ctx->defaults.sync();
        m_ctx = m_env->makeContext(); // a launch whose keyring has no credential
        QVERIFY(!m_ctx->users.isSignedIn());
        start();
        const auto alerts = CVCustomerIconTitleAlertWindow::openAlerts();
        QCOMPARE(alerts.size(), 1);
        QCOMPARE(alerts.at(0)->titleText(), "登录状态未保存");
        QVERIFY(waitUntil([this]() { return m_app->startUpFinished(); }));
        QTest::qWait(300);
        QCOMPARE(m_server.requestsTo("/api/common_bll/v2/member/login_status").size(), 0); // no expiry loop
        alerts.at(0)->clickButton(1);

        // The next launch has nothing to say.
        m_app.reset();
        m_ctx = m_env->makeContext();
        start();
        QVERIFY(CVCustomerIconTitleAlertWindow::openAlerts().isEmpty());
    }

private:
    int m_versionRequestsBeforeAgreeing() { return m_server.requestsTo("/api/common_bll/v2/app_version/new").size(); }
};

CORVANE_TEST_MAIN(TestAppDelegate)
#include "TestAppDelegate.moc"
