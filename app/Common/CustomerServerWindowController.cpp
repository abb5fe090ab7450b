// See CustomerServerWindowController.h.
#include "CustomerServerWindowController.h"

#include "AppContext.h"
#include "AppImages.h"
#include "BaseWebViewController.h"
#include "Common/SharedWindow.h"
#include "PageBackdrop.h"

#include <QVBoxLayout>

CustomerServerWindowController& CustomerServerWindowController::shared(AppContext& context)
{
    return sharedWindow<CustomerServerWindowController>(context);
}

// The page view is made with an empty address; nothing is loaded until showWindow() passes it one.
CustomerServerWindowController::CustomerServerWindowController(AppContext& context)
    : QWidget(nullptr, Qt::Window), m_ctx(context),
      m_webVC(new BaseWebViewController(context, BaseWebViewSourceType::customerServer, QString(), this))
{
    setObjectName(QStringLiteral("CustomerServerWindowController"));
    setWindowTitle(QStringLiteral("在线客服"));
    setWindowIcon(Ui::icon(QStringLiteral("corvane")));
    resize(750, 570);
    auto* backdrop = new PageBackdrop(Qt::white, 0, this);
    backdrop->setPage(m_webVC);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(backdrop);
    auto* pageLayout = new QVBoxLayout(backdrop);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    // Adding the view to this layout makes it a child of the backdrop, which it then fills without
    // margins.
    pageLayout->addWidget(m_webVC);
}

// Works for a hidden and an open window alike: one that is already open is brought to the front,
// and its page is loaded again, so whatever it was showing is replaced.
void CustomerServerWindowController::showWindow()
{
    show();
    raise();
    activateWindow();
    m_webVC->loadUrl(m_ctx.config.customerServicePage);
}
