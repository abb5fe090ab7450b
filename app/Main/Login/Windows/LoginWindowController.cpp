// See LoginWindowController.h.
#include "LoginWindowController.h"

#include "AppContext.h"
#include "Common/BaseWebViewController.h"
#include "Common/LoginSession.h"

#include <QCloseEvent>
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
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), m_ctx(context), m_mainBackView(new QWidget(this)),
      m_loginControlVC(new BaseWebViewController(context, BaseWebViewSourceType::login,
                                                 context.config.webUrl(QStringLiteral("/mac/signin")), this))
{
    setObjectName(QStringLiteral("LoginWindowController"));
    setupUI();
}

void LoginWindowController::setupUI()
{
    setAttribute(Qt::WA_TranslucentBackground); // the window itself is transparent
    resize(380, 424);
    m_mainBackView->setObjectName(QStringLiteral("mainBackView"));
    m_mainBackView->setGeometry(0, 0, 380, 424);
    m_mainBackView->setStyleSheet(QStringLiteral("#mainBackView { background: rgb(27,30,33); border-radius: 10px; }"));
    m_loginControlVC->setGeometry(0, 0, 380, 424);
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
