// See AppDelegate.h.
#include "AppDelegate.h"

#include "AppContext.h"
#include "Common/KVProgressHUD.h"
#include "Common/WJToastView.h"
#include "Main/Home/MainViewController.h"
#include "Main/Home/Windows/AppUpdateWindowController.h"

#include <QPointer>

AppDelegate::AppDelegate(AppContext& context, QObject* parent) : QObject(parent), m_ctx(context)
{
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::connectAccountFeedback()
{
    connect(&m_ctx.users, &CVUserManager::loadingRequested, this,
            [](const QString& text) { KVProgressHUD::showLoading(text); });
    connect(&m_ctx.users, &CVUserManager::loadingDismissed, this, []() { KVProgressHUD::dismissView(); });
    connect(&m_ctx.users, &CVUserManager::toastRequested, this, [](const QString& text) { WJToastView::show(text); });
    connect(&m_ctx.versions, &VersionControlManager::updateWindowRequested, this, [this](const AppVersionInfo& info) {
        AppUpdateWindowController window(info, m_mainWindow.get());
        window.exec();
    });
}

void AppDelegate::startUp()
{
    connectAccountFeedback();
    m_mainWindow = std::make_unique<MainViewController>(m_ctx);
    m_mainWindow->show();
    // An error stop of the helper is only noted at start-up; nothing is uploaded then.
    m_ctx.vpnReadManager.checkUploadLogCheck(true);
    QPointer<AppDelegate> self(this);
    m_ctx.versions.checkAppVersion(false, [self](bool) {
        if (self) {
            self->startNetworkTasks();
        }
    });
}

void AppDelegate::startNetworkTasks()
{
    m_ctx.serverState.loadClientConfig();
    m_ctx.serverState.requestServerTime(1);
    // The launch adverts belong to the home screen; their completion re-checks a stored sign-in.
    if (m_ctx.users.isSignedIn()) {
        m_ctx.serverState.recheckLoginOnLaunch();
    }
}
