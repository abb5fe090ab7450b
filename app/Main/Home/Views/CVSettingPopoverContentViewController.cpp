// See CVSettingPopoverContentViewController.h.
#include "CVSettingPopoverContentViewController.h"

#include "AppContext.h"
#include "CVSettingPopoverButton.h"
#include "Main/Home/Windows/CVUploadLogAlertWindowController.h"

// Lays out two entries on a rounded panel and ties them to the log upload window and to signing
// out. Each entry first asks the owner, through closeCallback, to close the popover and then does
// its work. The panel's height and the sign-out entry follow the sign-in state as of the last
// updateLoginState(), so the owner must call that again after the state changes.
CVSettingPopoverContentViewController::CVSettingPopoverContentViewController(AppContext& context, QWidget* parent)
    : QWidget(parent), m_ctx(context), m_backContentView(new QWidget(this)),
      m_logButton(new CVSettingPopoverButton(QStringLiteral("btn_mainSettingPopver_log_normal"),
                                             QStringLiteral("btn_mainSettingPopver_log_hover"), tr("日志上传"),
                                             m_backContentView)),
      m_logoutButton(new CVSettingPopoverButton(QStringLiteral("btn_mainSettingPopver_logout_normal"),
                                                QStringLiteral("btn_mainSettingPopver_logout_hover"), tr("退出登录"),
                                                m_backContentView))
{
    // Clear around the rounded panel: the popover is a window of its own.
    setAttribute(Qt::WA_TranslucentBackground);
    m_backContentView->setObjectName(QStringLiteral("backContentView"));
    m_backContentView->setAttribute(Qt::WA_StyledBackground);
    m_backContentView->setStyleSheet(
        QStringLiteral("#backContentView { background: rgb(68,73,75); border-radius: 16px; }"));
    m_logButton->clickedCallback = [this]() {
        if (closeCallback) {
            closeCallback();
        }
        CVUploadLogAlertWindowController::shared(m_ctx).showWindow();
    };
    m_logoutButton->clickedCallback = [this]() {
        if (closeCallback) {
            closeCallback();
        }
        // The local sign-out below does not look at the outcome of this request, so the user is
        // signed out here even if the server cannot be reached.
        m_ctx.network.request(HttpMethod::Post, m_ctx.config.apiUrl(QStringLiteral("/api/common_bll/v1/action/logout")),
                              {}, {}, {});
        m_ctx.users.logout();
    };
    // Sized first, because updateLoginState() reads width() for the panel.
    resize(210, 146);
    updateLoginState();
}

void CVSettingPopoverContentViewController::updateLoginState()
{
    const bool signedIn = m_ctx.userState.isSignedIn();
    // Two entries need 20 + 48 + 10 + 48 + 20 = 146; a single one ends at 68, which leaves 15
    // below it.
    const int height = signedIn ? 146 : 83;
    setFixedHeight(height);
    // Set here as well as in resizeEvent(), since Qt holds back the resize event of a hidden
    // widget until it is shown.
    m_backContentView->setGeometry(0, 0, width(), height);
    m_logoutButton->setVisible(signedIn);
}

void CVSettingPopoverContentViewController::resizeEvent(QResizeEvent*)
{
    m_backContentView->setGeometry(0, 0, width(), height());
    const int inner = std::max(0, width() - 40);
    m_logButton->setGeometry(20, 20, inner, 48);
    m_logoutButton->setGeometry(20, 20 + 48 + 10, inner, 48);
}
