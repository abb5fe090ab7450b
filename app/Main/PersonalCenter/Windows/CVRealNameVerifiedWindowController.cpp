// See CVRealNameVerifiedWindowController.h.
#include "CVRealNameVerifiedWindowController.h"

#include "AppContext.h"
#include "Common/AppImages.h"
#include "Common/BaseWebViewController.h"
#include "Common/HoverStyleButton.h"
#include "Common/PageBackdrop.h"
#include "Common/PageCloseButton.h"
#include "Common/RoundedWindowMask.h"
#include "Common/SharedWindow.h"
#include "Common/WindowDrag.h"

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
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), m_ctx(context),
      m_mainBackView(new PageBackdrop(BackgroundColor, 16, this)),
      m_closeButton(new PageCloseButton(BackgroundColor, this))
{
    setObjectName(QStringLiteral("CVRealNameVerifiedWindowController"));
    setupUI();
    // The controller keeps its page for the next opening; closing only hides the window.
    connect(m_closeButton, &QPushButton::clicked, this, &QWidget::close);
}

CVHoverButton* CVRealNameVerifiedWindowController::closeButton() const
{
    return m_closeButton;
}

BaseWebViewController* CVRealNameVerifiedWindowController::realNameVC()
{
    if (!m_realNameVC) {
        m_realNameVC = new BaseWebViewController(m_ctx, BaseWebViewSourceType::login,
                                                 m_ctx.config.webUrl(QStringLiteral("/mac/cert")), this);
        m_realNameVC->setGeometry(0, 0, 480, 322);
        m_realNameVC->netErrorView()->cornerRadius = 16;
        m_realNameVC->show();
        m_mainBackView->setPage(m_realNameVC);
        m_closeButton->setPage(m_realNameVC); // one close button while the page's error view shows its own
        m_closeButton->raise();               // the button stays on top of the page
    }
    return m_realNameVC;
}

void CVRealNameVerifiedWindowController::setupUI()
{
    setAttribute(Qt::WA_TranslucentBackground);
    Ui::enableBackgroundDrag(this);
    setFixedSize(480, 322); // its views are placed for this size
    m_mainBackView->setObjectName(QStringLiteral("mainBackView"));
    m_mainBackView->setGeometry(0, 0, 480, 322);
    Ui::clipToRoundedRect(this, 16); // the page fills the window; its corners stay round
    m_closeButton->move(480 - PageCloseButton::Side - 12, 12);
}
