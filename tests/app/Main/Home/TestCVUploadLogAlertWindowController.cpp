// The settings popover and the log-upload window: the popover's height and entries by sign-in
// state, the recording switch (its track's colour animated with its knob), uploads of both kinds,
// the switch's state after an upload, and the window's end with the context it was made for.
#include "AppServerTest.h"
#include "AppTestMain.h"
#include "Common/CVCustomerIconTitleAlertWindow.h"
#include "Common/HoverStyleButton.h"
#include "Common/KVProgressHUD.h"
#include "Main/Home/Views/CVSettingPopoverButton.h"
#include "Main/Home/Views/CVSettingPopoverContentViewController.h"
#include "Main/Home/Views/KVUploadLogSwitchView.h"
#include "Main/Home/Windows/CVUploadLogAlertWindowController.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVariantAnimation>

class TestCVUploadLogAlertWindowController : public AppServerTest {
    Q_OBJECT
private:
    static const QString Path;

    QStringList sentKinds()
    {
        QStringList kinds;
        for (const QJsonValue& request : m_server.requestsTo(Path)) {
            kinds.append(request["fields"]["log_type"].toString());
        }
        kinds.sort();
        return kinds;
    }

    void beforeCleanup() override
    {
        for (auto* alert : CVCustomerIconTitleAlertWindow::openAlerts()) {
            alert->close();
        }
    }

private slots:

    void popoverFollowsTheSignInState()
    {
        CVSettingPopoverContentViewController popover(*m_ctx);
        popover.updateLoginState();
        QCOMPARE(popover.height(), 83);
        QVERIFY(popover.logoutButton()->isHidden());
        QCOMPARE(popover.logButton()->titleLabel()->text(), "日志上传");
        signInLocally();
        popover.updateLoginState();
        QCOMPARE(popover.height(), 146);
        QVERIFY(!popover.logoutButton()->isHidden());
        QCOMPARE(popover.logoutButton()->titleLabel()->text(), "退出登录");
    }

    void logoutClosesThePopoverFirstAndDoesNotWait()
    {
        signInLocally();
        m_server.mode("/api/common_bll/v1/action/logout", "slow", -1, 3);
        CVSettingPopoverContentViewController popover(*m_ctx);
        QStringList order;
        popover.closeCallback = [&order, this]() {
            order.append(m_ctx->users.isSignedIn() ? "closed while signed in" : "closed after sign-out");
        };
        QTest::mouseClick(popover.logoutButton(), Qt::LeftButton);
        QCOMPARE(order, QStringList{"closed while signed in"});
        QVERIFY(!m_ctx->users.isSignedIn()); // at once, the server's answer still pending
        QVERIFY(waitUntil([this]() { return m_server.requestsTo("/api/common_bll/v1/action/logout").size() == 1; }));
    }

    // A click slides the knob and changes the track's colour together over 0.2 s: half-way both
    // stand between their two ends, as drawn.
    void switchAnimatesItsTrackColour()
    {
        KVUploadLogSwitchView view;
        view.resize(40, 22);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QColor off = KVUploadLogSwitchView::trackColor(false);
        const QColor on = KVUploadLogSwitchView::trackColor(true);
        QCOMPARE(view.currentTrackColor(), off);
        // The track as drawn, at its top edge half-way along (the knob never reaches it).
        const auto drawnTrack = [&view]() { return view.grab().toImage().pixelColor(20, 1); };
        const QColor offDrawn = drawnTrack();
        QTest::mouseClick(&view, Qt::LeftButton);
        QVERIFY(view.isOpen());
        QVariantAnimation* colour = view.trackAnimation();
        QVERIFY(colour);
        QCOMPARE(colour->duration(), 200);
        colour->pause();
        colour->setCurrentTime(100);
        const QColor half = view.currentTrackColor();
        QVERIFY2(half.alphaF() > off.alphaF() + 0.2 && half.alphaF() < on.alphaF() - 0.2,
                 qPrintable(half.name(QColor::HexArgb)));
        QVERIFY(half.red() < off.red() && half.red() > on.red());
        const QColor halfDrawn = drawnTrack();
        colour->setCurrentTime(200);
        QCOMPARE(view.currentTrackColor(), on);
        const QColor onDrawn = drawnTrack();
        QCOMPARE(onDrawn, on);
        QVERIFY2(halfDrawn.red() < offDrawn.red() - 20 && halfDrawn.red() > onDrawn.red() + 20,
                 qPrintable(QStringLiteral("%1 %2 %3").arg(offDrawn.name(), halfDrawn.name(), onDrawn.name())));
    }

    void switchAndUploads()
    {
        CVUploadLogAlertWindowController& window = CVUploadLogAlertWindowController::shared(*m_ctx);
        window.showWindow();
        QVERIFY(!window.switchButton()->isOpen());
        QVERIFY(!window.uploadButton()->isEnabled());
        QTest::mouseClick(window.switchButton(), Qt::LeftButton);
        QVERIFY(window.switchButton()->isOpen());
        QVERIFY(m_ctx->macLog.recordingLog());
        QVERIFY(window.uploadButton()->isEnabled());

        // No normal lines: "暂无日志", yet the stored vpn lines still go.
        m_ctx->macLog.addLog(KVMacLogType::vpn, "vpn line");
        window.uploadButtonClicked();
        QCOMPARE(KVProgressHUD::currentText(), "暂无日志");
        QVERIFY(waitUntil([this]() { return !m_ctx->macLog.fetchLogs(KVMacLogType::vpn); }));
        QCOMPARE(sentKinds(), QStringList{"basic"});

        // With normal lines: both kinds go; afterwards the switch shows off and recording is off too.
        m_server.clear();
        m_ctx->macLog.addLog(KVMacLogType::normal, "normal line");
        m_ctx->macLog.addLog(KVMacLogType::vpn, "vpn line");
        QSignalSpy finished(&window, &CVUploadLogAlertWindowController::uploadFinished);
        window.uploadButtonClicked();
        QCOMPARE(KVProgressHUD::currentText(), "上传中");
        QVERIFY(finished.wait(kTestWaitMs));
        QVERIFY(finished.at(0).at(0).toBool());
        QVERIFY(waitUntil([this]() { return sentKinds().size() == 2; }));
        QCOMPARE(sentKinds(), (QStringList{"application", "basic"}));
        QVERIFY(!window.switchButton()->isOpen());
        QVERIFY(!m_ctx->macLog.recordingLog());
        QVERIFY(!window.uploadButton()->isEnabled());
        m_ctx->macLog.addLog(KVMacLogType::normal, "after the upload");
        QVERIFY(!m_ctx->macLog.fetchLogs(KVMacLogType::normal));
        const auto alerts = CVCustomerIconTitleAlertWindow::openAlerts();
        QCOMPARE(alerts.size(), 1);
        QCOMPARE(alerts.at(0)->titleText(), "日志上传成功");
        QCOMPARE(alerts.at(0)->contentText(), "日志上传成功，如有问题请联系客服处理");
        QCOMPARE(alerts.at(0)->buttonTitles(), (QStringList{"稍后处理", "立即联系"}));

        // The window keeps its switch between openings.
        QTest::mouseClick(window.switchButton(), Qt::LeftButton);
        window.closeButton()->click();
        QVERIFY(!window.isVisible());
        CVUploadLogAlertWindowController::shared(*m_ctx).showWindow();
        QVERIFY(CVUploadLogAlertWindowController::shared(*m_ctx).switchButton()->isOpen());
    }

    void failedUploadShowsItsMessage()
    {
        m_server.answer(Path, 500, QJsonObject());
        CVUploadLogAlertWindowController& window = CVUploadLogAlertWindowController::shared(*m_ctx);
        m_ctx->macLog.setRecordingLog(true);
        m_ctx->macLog.addLog(KVMacLogType::normal, "line");
        QSignalSpy finished(&window, &CVUploadLogAlertWindowController::uploadFinished);
        window.uploadButtonClicked();
        QVERIFY(finished.wait(kTestWaitMs));
        QVERIFY(!finished.at(0).at(0).toBool());
        QCOMPARE(KVProgressHUD::currentText(), "上传失败");
        QVERIFY(m_ctx->macLog.fetchLogs(KVMacLogType::normal));
    }

    // The window uses its context's managers: it goes with the context, not when a later one asks
    // for it (its page could act on what is gone in between).
    void theWindowGoesWithItsContext()
    {
        QPointer<CVUploadLogAlertWindowController> window(&CVUploadLogAlertWindowController::shared(*m_ctx));
        window->show();
        m_ctx.reset();
        QVERIFY(window.isNull());
        m_ctx = m_env->makeContext();
        QVERIFY(!CVUploadLogAlertWindowController::shared(*m_ctx).isVisible()); // a new one
    }

    void switchKnobPositions()
    {
        KVUploadLogSwitchView view;
        view.resize(40, 22);
        QCOMPARE(view.knobX(false), 3);
        QCOMPARE(view.knobX(true), 40 - 3 - 16);
        QList<bool> told;
        view.switchChangeBlock = [&told](bool on) { told.append(on); };
        QTest::mouseClick(&view, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(view.switchPoint()->x(), 21, kTestWaitMs); // after the 0.2 s animation
        QTRY_COMPARE_WITH_TIMEOUT(told, QList<bool>{true}, kTestWaitMs);
    }
};

const QString TestCVUploadLogAlertWindowController::Path =
    QStringLiteral("/api/common_bll/v1/external/all_log/action/upload");

CORVANE_TEST_MAIN(TestCVUploadLogAlertWindowController)
#include "TestCVUploadLogAlertWindowController.moc"
