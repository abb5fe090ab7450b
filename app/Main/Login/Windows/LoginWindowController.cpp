// See LoginWindowController.h.
#include "LoginWindowController.h"

#include "AppContext.h"
#include "Common/AppImages.h"
#include "Common/BaseWebViewController.h"
#include "Common/HoverStyleButton.h"
#include "Common/LoginSession.h"
#include "Common/PageBackdrop.h"
#include "Common/PageCloseButton.h"
#include "Common/RoundedWindowMask.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QShortcut>
#include <QTimer>

LoginWindowController* LoginWindowController::showLogin(AppContext& context)
{
    if (LoginSession::isSet()) {
        return nullptr;
    }
    auto* window = new LoginWindowController(context);
    window->setWindowModality(Qt::ApplicationModal);
    window->show();
    LoginSession::set(window);
    return window;
}

LoginWindowController::LoginWindowController(AppContext& context)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), m_ctx(context),
      m_mainBackView(new PageBackdrop(BackgroundColor, 10, this)),
      m_loginControlVC(new BaseWebViewController(context, BaseWebViewSourceType::login,
                                                 context.config.webUrl(QStringLiteral("/mac/signin")), this)),
      m_closeButton(new PageCloseButton(BackgroundColor, this))
{
    setObjectName(QStringLiteral("LoginWindowController"));
    setupUI();
}

CVHoverButton* LoginWindowController::closeButton() const
{
    return m_closeButton;
}

void LoginWindowController::setupUI()
{
    setAttribute(Qt::WA_TranslucentBackground); // the window itself is transparent
    setFixedSize(380, 424);                     // its views are placed for this size
    m_mainBackView->setObjectName(QStringLiteral("mainBackView"));
    m_mainBackView->setGeometry(0, 0, 380, 424);
    m_loginControlVC->setGeometry(0, 0, 380, 424);
    m_mainBackView->setPage(m_loginControlVC);
    Ui::clipToRoundedRect(this, 10); // the page fills the window; its corners stay round
    setWindowTitle(QStringLiteral("登录"));
    setWindowIcon(Ui::icon(QStringLiteral("corvane")));
    // The window can always be closed (also with Escape), whatever the page shows; while the page's
    // error view brings a close button of its own, the window's steps aside.
    m_closeButton->setObjectName(QStringLiteral("loginCloseButton"));
    m_closeButton->move(380 - PageCloseButton::Side - 10, 10);
    m_closeButton->setPage(m_loginControlVC);
    m_closeButton->raise();
    connect(m_closeButton, &QPushButton::clicked, this, &QWidget::close);
    m_loginControlVC->netErrorView()->cornerRadius = 10;
    // The window has no frame: Escape closes it as its close button does, also while the page has
    // the keyboard (the page would take the key before the window saw it).
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
}

void LoginWindowController::endLoginSession()
{
    if (!LoginSession::isSet()) {
        return;
    }
    m_loginControlVC->runScript(QStringLiteral("webStopShow()"));
    LoginSession::clear();
}

void LoginWindowController::closeEvent(QCloseEvent* event)
{
    // Only this window's own close ends the sign-in session: another window closing (the
    // device-limit list, an alert) must not cut a sign-in short.
    endLoginSession();
    event->accept();
    // Kept a moment so the page still runs its stop script, then released.
    QTimer::singleShot(2000, this, &QObject::deleteLater);
}
