// The alerts the screens show for the acceleration control: a start that needs the real-name
// verification (asked by the application start pipeline against the test web API) opens the
// "重要提示" alert whose button opens the real-name window; a helper whose units are disabled puts
// the enabling command on the clipboard and tells it in a modal alert.
#include "AppTestMain.h"
#include "Common/CVCustomerIconTitleAlertWindow.h"
#include "Common/HoverStyleButton.h"
#include "GuiTestHelpers.h"
#include "Main/AppAcc/ViewControllers/AppNewAccViewController.h"
#include "Main/PersonalCenter/Windows/CVRealNameVerifiedWindowController.h"
#include "ModalHelpers.h"
#include "Screenshots.h"
#include "ScriptedAcceleration.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>

class TestGameScreensAlerts : public ScriptedScreensTest {
    Q_OBJECT
private:
    void beforeScreensCleanup() override { closeAllWindows(); }

private slots:
    void realNameNeededBeforeAStart()
    {
        m_server.setState("real_name", QJsonObject{{"in_ip_limit_area", true}, {"certificated", false}});
        AppNewAccViewController screen(*m_screens);
        const qsizetype before = CVCustomerIconTitleAlertWindow::openAlerts().size();
        screen.startAccClicked();
        QVERIFY(waitUntil([before]() { return CVCustomerIconTitleAlertWindow::openAlerts().size() == before + 1; }));
        CVCustomerIconTitleAlertWindow* alert = CVCustomerIconTitleAlertWindow::openAlerts().last();
        QCOMPARE(alert->titleText(), "重要提示");
        QCOMPARE(alert->contentText(), "根据相关法律法规，您需要先进行实名认证才可继续进行加速，请您进行认证");
        QCOMPARE(alert->buttonTitles(), QStringList{"去认证"});
        QVERIFY(gameStarts().isEmpty());
        alert->clickButton(1);
        QVERIFY(waitUntil([this]() { return CVRealNameVerifiedWindowController::shared(*m_ctx).isVisible(); }));
    }

    // The switch alert: no title and no band where it would stand, the message under the icon; the
    // left "取消" highlighted, the right "确定" plain; "确定" runs the switch.
    void switchAlertAsksFirst()
    {
        QStringList titles;
        bool cancelHighlighted = false;
        bool confirmPlain = false;
        int gap = -1;
        int spacing = 0;
        bool titleShown = true;
        const auto answer = answerNextModal<CVCustomerIconTitleAlertWindow>([&](CVCustomerIconTitleAlertWindow* alert) {
            const QColor green(QStringLiteral("#03B78E"));
            titles = alert->buttonTitles();
            cancelHighlighted = *alert->leftButton()->normalBackColor == green;
            confirmPlain = *alert->rightButton()->normalBackColor != green;
            titleShown = alert->titleLabel()->isVisible();
            gap = alert->contentLabel()->geometry().top() - alert->iconImageView()->geometry().bottom() - 1;
            spacing = alert->iconImageView()->parentWidget()->layout()->spacing();
            saveScreenshot(alert, QStringLiteral("switch-alert"));
            alert->clickButton(1);
        });
        bool switched = false;
        m_screens->askSwitch(QStringLiteral("当前已有正在加速的应用，是否确认停止加速？"),
                             [&switched]() { switched = true; });
        QVERIFY(answer->found);
        QCOMPARE(titles, (QStringList{"取消", "确定"}));
        QVERIFY(cancelHighlighted);
        QVERIFY(confirmPlain);
        QVERIFY(!titleShown);
        QCOMPARE(gap, spacing);
        QVERIFY(switched);
    }

    void disabledHelperCommandOnTheClipboard()
    {
        QGuiApplication::clipboard()->clear();
        const QString command = QStringLiteral("sudo systemctl unmask helper.socket helper.service");
        QString told;
        const auto answer =
            answerNextModal<CVCustomerIconTitleAlertWindow>([&told](CVCustomerIconTitleAlertWindow* alert) {
                told = alert->contentText();
                alert->clickButton(1);
            });
        emit m_ctx->helper.helperDisabled(command);
        QCOMPARE(QGuiApplication::clipboard()->text(), command);
        QVERIFY(waitUntil([&answer]() { return answer->found; }));
        QCOMPARE(told, "Lunmere帮助工具被其他进程禁用。请在终端中运行\"" + command + "\"，该命令已复制到您的粘贴板");
    }
};

CORVANE_TEST_MAIN(TestGameScreensAlerts)
#include "TestGameScreensAlerts.moc"
