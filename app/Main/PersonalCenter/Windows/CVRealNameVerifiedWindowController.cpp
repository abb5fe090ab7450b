// See CVRealNameVerifiedWindowController.h.
#include "CVRealNameVerifiedWindowController.h"

#include "AppContext.h"
#include "Common/BaseWebViewController.h"
#include "Common/SharedWindow.h"

#include <QPushButton>

CVRealNameVerifiedWindowController& CVRealNameVerifiedWindowController::shared(AppContext& context)
{
    return sharedWindow<CVRealNameVerifiedWindowController>(context);
}

void CVRealNameVerifiedWindowController::show(AppContext& context)
{
    CVRealNameVerifiedWindowController& window = shared(context);
    window.setWindowModality(Qt::ApplicationModal);
    window.QWidget::show();
    window.raise();
    window.realNameVC()->reload();
}

CVRealNameVerifiedWindowController::CVRealNameVerifiedWindowController(AppContext& context)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), m_ctx(context), m_mainBackView(new QWidget(this)),
      m_closeButton(new QPushButton(QStringLiteral("×"), this))
{
    setObjectName(QStringLiteral("CVRealNameVerifiedWindowController"));
    setupUI();
    // The controller keeps its page for the next opening; closing only hides the window.
    connect(m_closeButton, &QPushButton::clicked, this, &QWidget::close);
}

BaseWebViewController* CVRealNameVerifiedWindowController::realNameVC()
{
    if (!m_realNameVC) {
        m_realNameVC = new BaseWebViewController(m_ctx, BaseWebViewSourceType::login,
                                                 m_ctx.config.webUrl(QStringLiteral("/mac/cert")), this);
        m_realNameVC->setGeometry(0, 0, 480, 322);
        m_realNameVC->show();
        m_closeButton->raise(); // the button stays on top of the page
    }
    return m_realNameVC;
}

void CVRealNameVerifiedWindowController::setupUI()
{
    setAttribute(Qt::WA_TranslucentBackground);
    resize(480, 322);
    m_mainBackView->setObjectName(QStringLiteral("mainBackView"));
    m_mainBackView->setGeometry(0, 0, 480, 322);
    m_mainBackView->setStyleSheet(QStringLiteral("#mainBackView { background: rgb(36,39,41); border-radius: 16px; }"));
    m_closeButton->setGeometry(480 - 36, 8, 28, 28);
}
