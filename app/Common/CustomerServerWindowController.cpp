// See CustomerServerWindowController.h.
#include "CustomerServerWindowController.h"

#include "AppContext.h"
#include "BaseWebViewController.h"
#include "Common/SharedWindow.h"

#include <QVBoxLayout>

CustomerServerWindowController& CustomerServerWindowController::shared(AppContext& context)
{
    return sharedWindow<CustomerServerWindowController>(context);
}

CustomerServerWindowController::CustomerServerWindowController(AppContext& context)
    : QWidget(nullptr, Qt::Window), m_ctx(context),
      m_webVC(new BaseWebViewController(context, BaseWebViewSourceType::customerServer, QString(), this))
{
    setObjectName(QStringLiteral("CustomerServerWindowController"));
    resize(480, 640);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_webVC);
}

void CustomerServerWindowController::showWindow()
{
    show();
    raise();
    m_webVC->loadUrl(m_ctx.config.customerServicePage);
}
