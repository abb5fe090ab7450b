// See InformationCenterWindowController.h.
#include "InformationCenterWindowController.h"

#include "Common/AppImages.h"
#include "Common/RoundedClipEffect.h"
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
    // The view is clipped to its rounded corners, the message page included (the page pane
    // reaches the right edge): the clip draws the view's picture inside the smooth rounded
    // outline, and the window's own outline cuts the corners of what the window system shows.
    m_informationVC->setGraphicsEffect(new RoundedClipEffect(12, m_informationVC));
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
