// See StatusItem.h.
#include "StatusItem.h"

#include "Common/AppImages.h"

#include <QMenu>
#include <QSystemTrayIcon>

// Ties a tray icon and its two-entry menu to the callbacks for opening and quitting. A click and
// the first menu entry both run m_open, while the quit callback lives in its menu action alone.
// The availability answer is shared by the whole process and independent of an instance.
StatusItem::StatusItem(std::function<void()> open, std::function<void()> quit, QObject* parent)
    : QObject(parent), m_open(std::move(open)), m_menu(new QMenu()), m_tray(new QSystemTrayIcon(this))
{
    m_tray->setIcon(QIcon(Ui::pixmap(QStringLiteral("icon_common_statubar"), QSize(18, 18))));
    m_tray->setToolTip(QStringLiteral("Corvane"));
    m_menu->addAction(QStringLiteral("显示主窗口"), this, [this]() { m_open(); });
    m_menu->addSeparator();
    m_menu->addAction(QStringLiteral("退出"), this, [quit = std::move(quit)]() { quit(); });
    m_tray->setContextMenu(m_menu);
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
            m_open();
        }
    });
    m_tray->show();
}

StatusItem::~StatusItem()
{
    // The menu has no parent and the tray icon does not take ownership of it, so it is deleted
    // here; the icon goes later as a child of this object.
    delete m_menu;
}

namespace {
std::optional<bool> g_availability;
} // namespace

bool StatusItem::isAvailable()
{
    return g_availability.value_or(QSystemTrayIcon::isSystemTrayAvailable());
}

void StatusItem::overrideAvailability(std::optional<bool> available)
{
    g_availability = available;
}

void StatusItem::remove()
{
    // Hiding keeps the icon and menu objects alive, so pointers from trayIcon() and menu() stay
    // valid until destruction.
    m_tray->hide();
}
