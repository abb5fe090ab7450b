// See AppDelegate.h.
#include "AppDelegate.h"

#include "AppContext.h"
#include "Common/CVCustomerIconTitleAlertWindow.h"
#include "Common/KVProgressHUD.h"
#include "Common/UiHelpers.h"
#include "Common/WJToastView.h"
#include "Common/WindowOwner.h"
#include "GlobalShortcutHandler.h"
#include "LaunchAdverts.h"
#include "Main/Home/MainViewController.h"
#include "Main/Home/Windows/AppUpdateWindowController.h"
#include "Network/JsonValue.h"
#include "PrivacyPolicyAlertWindowController.h"
#include "ProcessManagerAcceleration.h"
#include "QuitController.h"
#include "StatusItem.h"

#include <QApplication>
#include <QCloseEvent>
#include <QSessionManager>
#include <QShortcut>

// Runs the launch as a chain of callbacks and keeps the main window, the tray icon and the quit
// path working together. startUp sends the region check and builds the tray icon and window
// without waiting for it; the answer enters handleStartCheck, which leads through runVersionCheck
// to fetchServerTime, the last step. Closures given to the network and version services hold a
// QPointer, so a late answer finds nothing to call once the delegate is gone. eventFilter saves
// the window's place and state on a close to the tray, and openAction uses them up.
AppDelegate::AppDelegate(AppContext& context, AccelerationControl* acceleration, MainScreens* screens, QObject* parent)
    : QObject(parent), m_ctx(context),
      m_ownAcceleration(acceleration ? nullptr : std::make_unique<ProcessManagerAcceleration>(context.accelerator)),
      m_acceleration(acceleration ? acceleration : m_ownAcceleration.get()), m_screens(screens),
      m_quit(std::make_unique<QuitController>(*m_acceleration, [this]() {
          applicationWillTerminate();
          Ui::quitApp();
      }))
{
}

AppDelegate::~AppDelegate()
{
    // The window is destroyed after the members declared below it, such as the saved geometry and
    // the list of hidden windows. A filter still installed could then run on members that no
    // longer exist.
    if (m_mainWindow) {
        m_mainWindow->removeEventFilter(this);
    }
}

// Called before the other start-up steps, so what they report already has a receiver. With `this`
// as context, the connections end with the delegate.
void AppDelegate::connectAccountFeedback()
{
    connect(&m_ctx.users, &CVUserManager::loadingRequested, this,
            [](const QString& text) { KVProgressHUD::showLoading(text); });
    connect(&m_ctx.users, &CVUserManager::loadingDismissed, this, []() { KVProgressHUD::dismissView(); });
    connect(&m_ctx.users, &CVUserManager::toastRequested, this, [](const QString& text) { WJToastView::show(text); });
    // The parent is read when the signal arrives, not here, where the main window does not exist
    // yet. exec() holds this slot until the update window closes.
    connect(&m_ctx.versions, &VersionControlManager::updateWindowRequested, this, [this](const AppVersionInfo& info) {
        AppUpdateWindowController window(info, m_mainWindow.get());
        window.exec();
    });
    connect(&m_ctx.users, &CVUserManager::credentialNotKept, this, [this]() {
        // The notice is shown once in a run, however often the signal comes.
        if (!m_keyringNoticeShown) {
            m_keyringNoticeShown = true;
            WJToastView::show(QStringLiteral("系统钥匙环不可用，登录状态仅在本次运行期间有效"));
        }
    });
}

void AppDelegate::startUp()
{
    Ui::applyAppPalette();
    connectAccountFeedback();
    // The store was opened with the context; the region check goes out at once.
    QPointer<AppDelegate> self(this);
    // The answer arrives later through the event loop and alone decides whether the launch goes on
    // past the window.
    m_ctx.network.request(HttpMethod::Get, m_ctx.config.nodeHost + QStringLiteral("/api/client/app_start_check"), {},
                          {}, [self](const ApiResponse& answer) {
                              if (self) {
                                  self->handleStartCheck(readStartCheckAnswer(answer));
                              }
                          });
    setupStatusItem();
    // The main window is not held back while the check runs.
    m_mainWindow = std::make_unique<MainViewController>(m_ctx, m_screens);
    m_mainWindow->installEventFilter(this);
    auto* quit = new QShortcut(QKeySequence::Quit, m_mainWindow.get());
    // The application context makes the key work from the app's other windows too, not just the
    // main one.
    quit->setContext(Qt::ApplicationShortcut);
    connect(quit, &QShortcut::activated, this, [this]() { m_quit->requestQuit(); });
    // The desktop session is ending. Without leave to interact, requestQuit skips its question and
    // stops the acceleration; only the user's own cancel holds the session back, while `stopping`
    // and `quitNow` let it proceed.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager& session) {
        if (m_quit->requestQuit(session.allowsInteraction()) == QuitController::Outcome::cancelled) {
            session.cancel();
        }
    });
    m_mainWindow->show();
    // An error stop of the helper is only noted at start-up; nothing is uploaded then.
    m_ctx.vpnReadManager.checkUploadLogCheck(true);
    if (m_ctx.users.storedSignInLost()) {
        CVCustomerIconTitleAlertWindow::showSingleButton(
            QStringLiteral("登录状态未保存"), QStringLiteral("icon_alertWindow_header_info"),
            QStringLiteral("系统钥匙环不可用，上次的登录状态无法读取，\n请重新登录。"), QStringLiteral("知道了"), true,
            false);
    }
}

// A failed request counts as not refused, so being offline does not lock the user out. A
// successful answer with status 0 gives false, one with status 1 gives true.
bool AppDelegate::readStartCheckAnswer(const ApiResponse& answer)
{
    return answer.success && Json::intValue(answer.result.toObject().value(QStringLiteral("status"))) != 0;
}

void AppDelegate::handleStartCheck(bool refused)
{
    if (refused) {
        m_ctx.reports.reportActionEvent(QStringLiteral("wrongip_frame_popup"));
        // Quitting takes the normal path, so an acceleration that is on is still confirmed and
        // stopped. The closure is passed twice; once a stop or the termination has begun, a second
        // run has no further effect.
        const auto quit = [this]() { m_quit->requestQuit(); };
        CVCustomerIconTitleAlertWindow::showSingleButton(
            QStringLiteral("重要提示"), QStringLiteral("icon_alertWindow_header_location"),
            QStringLiteral("Corvane是专为港澳台同胞和海外华人提供服\n务的加速器产品，您当前不满足使用条件"),
            QStringLiteral("退出应用"), true, true, quit, quit);
        // The rest of the start-up is left out: no agreement, no update check, and
        // startUpFinished() stays false.
        return;
    }
    if (!m_ctx.defaults.value(PrivacyPolicyAlertWindowController::AgreedKey, false).toBool()) {
        PrivacyPolicyAlertWindowController privacy(m_ctx.defaults, m_ctx.config.agreementsHost, m_mainWindow.get());
        QPointer<AppDelegate> self(this);
        // Runs inside the window's agree(), before the window closes, so the update check starts
        // while exec() is still running.
        privacy.agreeBlock = [self]() {
            if (self) {
                self->runVersionCheck();
            }
        };
        privacy.setWindowModality(Qt::ApplicationModal);
        privacy.exec();
        // agreeBlock has already carried the start-up on; falling through would run the update
        // check a second time.
        return;
    }
    runVersionCheck();
}

void AppDelegate::runVersionCheck()
{
    QPointer<AppDelegate> self(this);
    // The result is ignored: the launch goes on whatever the check reports. The first argument
    // marks it as not asked for by the user.
    m_ctx.versions.checkAppVersion(false, [self](bool) {
        if (self) {
            self->fetchServerTime();
        }
    });
}

void AppDelegate::fetchServerTime()
{
    m_ctx.serverState.loadClientConfig();
    m_ctx.serverState.requestServerTime(1);
    // The completion may run much later, when the advert is closed. It captures the context and
    // not the delegate, so the context must outlive the advert.
    AppContext* context = &m_ctx;
    LaunchAdverts::fetch(m_ctx, m_mainWindow.get(), [context]() {
        if (context->users.isSignedIn()) {
            context->serverState.recheckLoginOnLaunch();
        }
    });
    Ui::setKeyWindow(QApplication::activeWindow() ? QApplication::activeWindow() : m_mainWindow.get());
    // Guards against a second app-wide event filter if this step runs again.
    if (!m_shortcuts) {
        m_shortcuts = new GlobalShortcutHandler(this);
    }
    // Set before the signal, so a receiver that asks startUpFinished() already gets true.
    m_startUpFinished = true;
    emit startUpDone();
}

void AppDelegate::setupStatusItem()
{
    m_statusItem = std::make_unique<StatusItem>([this]() { openAction(); }, [this]() { m_quit->requestQuit(); });
}

void AppDelegate::openAction()
{
    if (!m_mainWindow) {
        return;
    }
    // Back as it was: a window closed to the tray at its place and size, a minimised one in the
    // state it had before (maximised stays maximised).
    Qt::WindowStates state = m_mainWindow->windowState();
    // The saved state counts only for a window hidden by a close. A visible or minimised one keeps
    // its live state: minimised plus maximised loses the minimised bit below and comes back
    // maximised.
    if (m_mainWindow->isHidden() && m_closedState) {
        m_mainWindow->restoreGeometry(m_closedGeometry);
        state = *m_closedState;
    }
    m_closedState.reset();
    state &= ~Qt::WindowMinimized;
    // Full screen is tested first because a window can carry both flags at once.
    if (state & Qt::WindowFullScreen) {
        m_mainWindow->showFullScreen();
    } else if (state & Qt::WindowMaximized) {
        m_mainWindow->showMaximized();
    } else {
        m_mainWindow->showNormal();
    }
    m_mainWindow->raise();
    m_mainWindow->activateWindow();
    // Its windows come back with it, over it: those hidden with it, and those minimised.
    for (const QPointer<QWidget>& window : std::as_const(m_hiddenWithMain)) {
        if (window) {
            window->show();
        }
    }
    // The list serves one return; left filled, it would show the same windows again at the next
    // click.
    m_hiddenWithMain.clear();
    for (QWidget* window : Ui::ownedWindows()) {
        if (window->windowState() & Qt::WindowMinimized) {
            window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
        }
        window->raise();
        if (window->isModal()) {
            window->activateWindow();
        }
    }
}

void AppDelegate::reopen()
{
    openAction();
}

void AppDelegate::applicationWillTerminate()
{
    if (m_statusItem) {
        m_statusItem->remove();
    }
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event)
{
    // For the close event, false lets Qt go on and hide the window, and true swallows the event.
    if (watched == m_mainWindow.get() && event->type() == QEvent::Close) {
        if (StatusItem::isAvailable()) {
            // The window hides; the tray icon brings it back where it was.
            m_closedGeometry = m_mainWindow->saveGeometry();
            m_closedState = m_mainWindow->windowState() & ~Qt::WindowMinimized;
            // Its windows go to the tray with it.
            for (QWidget* window : Ui::ownedWindows()) {
                // Kept as QPointers, so a window destroyed while in the tray is skipped on return.
                m_hiddenWithMain.append(window);
                window->hide();
            }
            return false;
        }
        // Without a tray there is no way back to a hidden window: closing it is quitting.
        event->ignore();
        // The close was ignored first, so the window is still there if the user cancels the quit
        // question or while the acceleration stops.
        m_quit->requestQuit();
        return true;
    }
    return QObject::eventFilter(watched, event);
}
