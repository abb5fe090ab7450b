// See MainViewController.h.
#include "MainViewController.h"

#include "AppContext.h"
#include "Common/CVCustomerIconTitleAlertWindow.h"
#include "Common/UiHelpers.h"
#include "Common/WJToastView.h"
#include "Main/Home/Views/CVSettingPopoverContentViewController.h"
#include "Main/Login/Windows/LoginWindowController.h"
#include "Main/PersonalCenter/ViewControllers/PersanalCenterMainViewController.h"
#include "Main/PersonalCenter/Views/CVMainViewTopUserInfoView.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

MainViewController::MainViewController(AppContext& context, QWidget* parent)
    : QMainWindow(parent), m_ctx(context), m_topUserInfoView(new CVMainViewTopUserInfoView(context)),
      m_sidebar(nullptr), m_pages(new QStackedWidget()),
      m_personalCenter(new PersanalCenterMainViewController(context)),
      m_settingsButton(new QPushButton(QStringLiteral("⚙"))),
      m_settingPopover(new CVSettingPopoverContentViewController(context, nullptr))
{
    setObjectName(QStringLiteral("MainViewController"));
    setWindowTitle(QStringLiteral("Corvane"));
    resize(960, 640);
    auto* central = new QWidget(this);
    central->setStyleSheet(QStringLiteral("background: rgb(24,26,28);"));
    auto* layout = new QHBoxLayout(central);
    auto* side = new QVBoxLayout();
    m_topUserInfoView->setFixedHeight(40);
    side->addWidget(m_topUserInfoView);
    side->addStretch();
    side->addWidget(m_settingsButton);
    layout->addLayout(side);
    // The game, application and home pages join here; the personal centre is the "userCenter" item.
    for (int i = 0; i < UserCenterIndex; ++i) {
        m_pages->addWidget(new QWidget());
    }
    m_pages->addWidget(m_personalCenter);
    layout->addWidget(m_pages, 1);
    setCentralWidget(central);
    Ui::setMainContentView(central);

    m_settingPopover->setWindowFlags(Qt::Popup);
    m_settingPopover->closeCallback = [this]() { m_settingPopover->hide(); };
    connect(m_settingsButton, &QPushButton::clicked, this, &MainViewController::toggleSettingPopover);
    connect(m_topUserInfoView, &CVMainViewTopUserInfoView::userCenterRequested, this,
            [this]() { selectSidebarItem(UserCenterIndex); });
    connect(&m_ctx.center, &NotificationCenter::posted, this, &MainViewController::onNotification);
    m_topUserInfoView->setFixedWidth(m_topUserInfoView->titleWidth());
}

void MainViewController::selectSidebarItem(int index)
{
    m_pages->setCurrentIndex(index);
}

void MainViewController::toggleSettingPopover()
{
    if (m_settingPopover->isVisible()) {
        m_settingPopover->hide();
        return;
    }
    m_settingPopover->updateLoginState();
    m_settingPopover->move(m_settingsButton->mapToGlobal(QPoint(0, -m_settingPopover->height())));
    m_settingPopover->show();
}

void MainViewController::onNotification(const QString& name, const QVariant& object)
{
    if (name == Notification::LoginStateChange || name == Notification::UserInfoUpdate) {
        m_topUserInfoView->updateUserInfo();
        m_topUserInfoView->setFixedWidth(m_topUserInfoView->titleWidth());
    } else if (name == Notification::ForceLogout) {
        m_ctx.users.logout();
        CVCustomerIconTitleAlertWindow::show(
            tr("下线通知"), QString(), tr("由于本账号登录设备数过多，已被选择下\n线。如非本人操作，请及时更改密码"),
            false, {tr("登录")}, {CVCustomerIconTitleAlertWindow::ButtonType::highlight}, true, {},
            [this]() { LoginWindowController::showLogin(m_ctx); });
    } else if (name == Notification::LoginStatuOverTime) {
        m_ctx.users.logout();
        const QString text = object.toString();
        WJToastView::show(text.isEmpty() ? tr("登录过期") : text);
        QTimer::singleShot(1000, this, [this]() { LoginWindowController::showLogin(m_ctx); });
    }
}
