// See LoginWindowController.h.
#include "LoginWindowController.h"

#include "AppContext.h"
#include "Common/AppImages.h"
#include "Common/BaseWebViewController.h"
#include "Common/HoverStyleButton.h"
#include "Common/LoginSession.h"
#include "Common/PageBackdrop.h"
#include "Common/RoundedWindowMask.h"

#include <QCloseEvent>
#include <QKeyEvent>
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
      m_mainBackView(new PageBackdrop(QColor(27, 30, 33), 10, this)),
      m_loginControlVC(new BaseWebViewController(context, BaseWebViewSourceType::login,
                                                 context.config.webUrl(QStringLiteral("/mac/signin")), this)),
      m_closeButton(new CVHoverButton(this))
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
    m_loginControlVC->setGeometry(0, 0, 380, 424);
    m_mainBackView->setPage(m_loginControlVC);
    Ui::clipToRoundedRect(this, 10); // the page fills the window; its corners stay round
    setWindowTitle(QStringLiteral("登录"));
    setWindowIcon(Ui::icon(QStringLiteral("corvane")));
    // The window can always be closed (also with Escape), whatever the page shows.
    m_closeButton->setObjectName(QStringLiteral("loginCloseButton"));
    m_closeButton->normalImage = Ui::icon(QStringLiteral("btn_realName_alertWindow_close"));
    m_closeButton->hoverImage = Ui::icon(QStringLiteral("btn_realName_alertWindow_close_hover"));
    m_closeButton->normalBoardColor.reset();
    m_closeButton->setIcon(*m_closeButton->normalImage);
    m_closeButton->setIconSize(QSize(16, 16));
    m_closeButton->setToolTip(QStringLiteral("关闭"));
    m_closeButton->setGeometry(380 - 16 - 14, 14, 16, 16);
    m_closeButton->raise();
    connect(m_closeButton, &QPushButton::clicked, this, &QWidget::close);
    // The page's error view brings a close button of its own; the window's steps aside meanwhile.
    m_loginControlVC->closeButton()->installEventFilter(this);
    m_loginControlVC->netErrorView()->cornerRadius = 10;
}

bool LoginWindowController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_loginControlVC->closeButton() &&
        (event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
        QWidget* errorClose = m_loginControlVC->closeButton();
        const bool pageOffersClose =
            m_loginControlVC->isShowingError() && errorClose->isVisibleTo(m_loginControlVC->netErrorView());
        m_closeButton->setVisible(!pageOffersClose);
    }
    return QWidget::eventFilter(watched, event);
}

void LoginWindowController::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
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
