// The signed-in user's views: the personal centre and the sidebar's user view follow the account,
// their actions open what they should, and the real-name badge does nothing for a verified user.
#include "AppServerTest.h"
#include "AppTestMain.h"
#include "Common/CVHoverButton.h"
#include "Common/ElidedLabel.h"
#include "Common/KVCustomHoverView.h"
#include "Common/LoginSession.h"
#include "Common/UiHelpers.h"
#include "GuiTestHelpers.h"
#include "Main/PersonalCenter/ViewControllers/PersanalCenterMainViewController.h"
#include "Main/PersonalCenter/Views/CVMainViewTopUserInfoView.h"
#include "Main/PersonalCenter/Windows/CVRealNameVerifiedWindowController.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QTest>

// Puts the personal centre and the sidebar's user view into chosen account states and checks what
// they show and open. A test signs in locally, fills in the optional parts of the shared user
// state and then posts LoginStateChange; the views read that state, so it has to be complete
// before the post. Addresses the views would open are collected in a list by a replacement opener,
// and the server's recorded requests and scripted pages cover the rest. Windows are closed after a
// test because the verification window is a shared one.
class TestPersanalCenterMainViewController : public AppServerTest {
    Q_OBJECT
private:
    QList<QUrl> m_opened;

    // Both values are written even when they are nullopt, so whatever the local sign-in left there
    // is replaced and not kept.
    void signIn(std::optional<CVUserExpandInfo> expand, std::optional<CVUserRealNameInfo> realName)
    {
        signInLocally();
        m_ctx->userState.expandInfo = expand;
        m_ctx->userState.realNameInfo = realName;
        m_ctx->center.post(Notification::LoginStateChange);
    }

    void afterInit() override
    {
        m_opened.clear();
        // Replaces the application-wide opener, so no browser starts and the addresses are kept in
        // the order they were asked for.
        Ui::setUrlOpener([this](const QUrl& url) { m_opened.append(url); });
        LoginSession::clear();
    }
    void beforeCleanup() override { closeAllWindows(); }

private slots:

    void nameAndBadge_data()
    {
        QTest::addColumn<bool>("withExpand");
        QTest::addColumn<QString>("nickname");
        QTest::addColumn<bool>("verified");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("badge");
        QTest::addColumn<int>("badgeWidth");
        QTest::addColumn<QColor>("badgeColor");
        // Without expand info the name falls back to "alice". Once expand info exists its nickname
        // is used even when empty, which is why the next row expects an empty name and not the
        // fallback.
        QTest::newRow("no expand info") << false << "" << false << "alice"
                                        << "未实名认证 >" << 93 << QColor(255, 91, 91);
        QTest::newRow("empty nickname") << true << "" << false << ""
                                        << "未实名认证 >" << 93 << QColor(255, 91, 91);
        QTest::newRow("nickname, verified") << true << "Al" << true << "Al"
                                            << "已实名" << 54 << QColor(3, 183, 142);
    }

    void nameAndBadge()
    {
        QFETCH(bool, withExpand);
        QFETCH(QString, nickname);
        QFETCH(bool, verified);
        QFETCH(QString, name);
        QFETCH(QString, badge);
        QFETCH(int, badgeWidth);
        PersanalCenterMainViewController centre(*m_ctx);
        // The centre is never shown in this test, so isVisible would be false for both views.
        // isHidden tells which of them was hidden explicitly.
        QVERIFY(centre.topLoginView()->isHidden());
        QVERIFY(!centre.topNoLoginView()->isHidden());
        signIn(withExpand ? std::optional(CVUserExpandInfo{"", nickname}) : std::nullopt,
               CVUserRealNameInfo{true, verified});
        QVERIFY(!centre.topLoginView()->isHidden());
        QVERIFY(centre.topNoLoginView()->isHidden());
        QCOMPARE(centre.userNameLabel()->fullText(), name); // shown whole, or ending in "…" where it is narrower
        QCOMPARE(centre.realNameLabel()->text(), badge);
        QCOMPARE(centre.realNameLabel()->width(), badgeWidth);
        // The badge's text and border are drawn in its colour: red asks for verification, green
        // tells it is done.
        QFETCH(QColor, badgeColor);
        // A widget that was never shown may not have its style applied yet, and its palette could
        // still hold the default colour.
        centre.realNameLabel()->ensurePolished();
        QCOMPARE(centre.realNameLabel()->palette().color(QPalette::WindowText), badgeColor);
        const QImage badgeImage = centre.realNameLabel()->grab().toImage();
        QCOMPARE(badgeImage.pixelColor(badgeImage.width() / 2, 0), badgeColor); // the top border
        // The object name carries the name of the image, so the picture can be checked without
        // comparing pixels.
        QCOMPARE(centre.userAvatorImageView()->objectName(), "icon_user_avatar_default");
    }

    void realNameBadgeOpensTheWindowOnlyWhenNeeded_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("verified");
        QTest::addColumn<bool>("opens");
        QTest::newRow("not verified") << true << false << true;
        QTest::newRow("verified") << true << true << false;
        // Here verified is false as well, yet nothing may open: being signed in is required first.
        QTest::newRow("signed out") << false << false << false;
    }

    void realNameBadgeOpensTheWindowOnlyWhenNeeded()
    {
        QFETCH(bool, signedIn);
        QFETCH(bool, verified);
        QFETCH(bool, opens);
        PersanalCenterMainViewController centre(*m_ctx);
        if (signedIn) {
            signIn(std::nullopt, CVUserRealNameInfo{true, verified});
        }
        // The handler is called directly, so the choice is tested in the handler itself and not in
        // whether the badge can be clicked.
        centre.realNameButtonClicked();
        // This is the same window that show uses further down, so the reference stays good for
        // checking it after it closes and reopens. One left visible by an earlier row would upset
        // the next check.
        CVRealNameVerifiedWindowController& window = CVRealNameVerifiedWindowController::shared(*m_ctx);
        QCOMPARE(window.isVisible(), opens);
        if (opens) {
            // Its page completes verification: the window closes and the state is asked again.
            m_server.setState("real_name", QJsonObject{{"in_ip_limit_area", true}, {"certificated", true}});
            // Reading through realNameInfo needs a value, which signIn supplied: the row that
            // opens the window is signed in. The flag began as false there, so true means a newer
            // state has arrived.
            QVERIFY(waitUntil([this]() { return m_ctx->userState.realNameInfo->certificated; }, 60000));
            QVERIFY(!window.isVisible());
            QCOMPARE(centre.realNameLabel()->text(), "已实名");
            // Another window closing while it is open stops nothing; opening again reloads.
            m_server.page("/mac/cert", QJsonArray());
            // The page now has an empty script and completes nothing, so if the window vanished
            // below, the other window's close would be the cause.
            CVRealNameVerifiedWindowController::show(*m_ctx);
            QWidget other;
            other.show();
            other.close();
            QVERIFY(window.isVisible());
        }
    }

    void buttonsOpenWhatTheyShould()
    {
        PersanalCenterMainViewController centre(*m_ctx);
        centre.changePwdClicked();
        centre.userAgreementButtonClicked();
        // Comparing the whole list checks order and number too: the website for the password
        // change, then the agreement, and nothing else.
        QCOMPARE(m_opened,
                 (QList<QUrl>{QUrl(m_ctx->config.website), QUrl(m_ctx->config.agreementsHost + "/member-agr")}));
        // Signed out, the login button opens the sign-in window; signed in, it signs out at once.
        m_server.page("/mac/signin", QJsonArray());
        centre.loginButtonClicked();
        QVERIFY(LoginSession::isSet());
        // Closes the sign-in window before the signed-in half begins, so the next click starts
        // without an open session.
        LoginSession::window()->close();
        signIn(std::nullopt, std::nullopt);
        centre.loginButtonClicked();
        // Signing out takes effect locally at once, without waiting for the server. The logout
        // request may be recorded later, so it is awaited below.
        QVERIFY(!m_ctx->users.isSignedIn());
        QVERIFY(!centre.topNoLoginView()->isHidden());
        QVERIFY(waitUntil([this]() { return m_server.requestsTo("/api/common_bll/v1/action/logout").size() == 1; }));
        // The change-password row swaps its icon under the pointer.
        centre.changePWDBackView()->hoverStateChanged(true);
        // The spelling "horver" is part of the image's name and has to match exactly.
        QCOMPARE(centre.changePwdImageView()->objectName(), "image_personalCenter_changePwd_horver");
    }

    void topUserView()
    {
        CVMainViewTopUserInfoView view(*m_ctx);
        QCOMPARE(view.titleLabel()->text(), "登录/注册");
        QFont font;
        font.setPixelSize(12);
        // The width is the text's advance at 12 pixels plus a fixed 40, written here as 32 + 8: a
        // text 60 wide gives 100. The font size must match the view's, or the sums differ.
        QCOMPARE(view.titleWidth(), QFontMetrics(font).horizontalAdvance("登录/注册") + 32 + 8);
        signIn(CVUserExpandInfo{"", "Alice Liddell"}, std::nullopt);
        // Called directly, so the new width does not depend on when the view handles the
        // notification.
        view.updateUserInfo();
        QCOMPARE(view.titleWidth(), QFontMetrics(font).horizontalAdvance("Alice Liddell") + 40);
        bool requested = false;
        connect(&view, &CVMainViewTopUserInfoView::userCenterRequested, this, [&requested]() { requested = true; });
        QTest::mouseClick(&view, Qt::LeftButton);
        QVERIFY(requested);
        // The same click must not also start a sign-in, since the user already has an account
        // open.
        QVERIFY(!LoginSession::isSet());
    }
};

CORVANE_TEST_MAIN(TestPersanalCenterMainViewController)
#include "TestPersanalCenterMainViewController.moc"
