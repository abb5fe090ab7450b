// See InformationCenterWindowController.h.
#include "InformationCenterWindowController.h"

#include "Common/AppImages.h"
#include "Common/RoundedWindowMask.h"
#include "InfomationCenterViewController.h"

#include <QKeySequence>
#include <QShortcut>

InformationCenterWindowController::InformationCenterWindowController(AppContext& context)
    : KVNoTitleBarBaseWindow(nullptr), m_informationVC(new InfomationCenterViewController(context, this))
{
    setObjectName(QStringLiteral("InformationCenterWindowController"));
    setWindowTitle(QStringLiteral("消息中心"));
    setWindowIcon(Ui::icon(QStringLiteral("corvane")));
    setMovableByWindowBackground();
    setFixedSize(726, 484);
    m_informationVC->setGeometry(0, 0, 726, 484);
    // The view is clipped to its rounded corners, the message page included: the page pane reaches
    // the right edge, and the page is drawn by the web engine apart from the widgets' painting, so
    // only the window's own outline keeps a light page out of the corners.
    Ui::clipToRoundedRect(this, 12);
    // The window has no frame: Escape closes it as its close button does, also while the page
    // has the keyboard.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
}

void InformationCenterWindowController::showWindow()
{
    show();
    raise();
    activateWindow();
    m_informationVC->requestNotices();
}
