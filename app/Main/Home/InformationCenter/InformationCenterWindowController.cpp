// See InformationCenterWindowController.h.
#include "InformationCenterWindowController.h"

#include "Common/AppImages.h"
#include "InfomationCenterViewController.h"

InformationCenterWindowController::InformationCenterWindowController(AppContext& context)
    : KVNoTitleBarBaseWindow(nullptr), m_informationVC(new InfomationCenterViewController(context, this))
{
    setObjectName(QStringLiteral("InformationCenterWindowController"));
    setWindowTitle(QStringLiteral("消息中心"));
    setWindowIcon(Ui::icon(QStringLiteral("corvane")));
    setMovableByWindowBackground();
    setFixedSize(726, 484);
    m_informationVC->setGeometry(0, 0, 726, 484);
}

void InformationCenterWindowController::showWindow()
{
    show();
    raise();
    activateWindow();
    m_informationVC->requestNotices();
}
