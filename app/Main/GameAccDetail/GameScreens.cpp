// See GameScreens.h.
#include "GameScreens.h"

#include "Common/CVCustomerIconTitleAlertWindow.h"
#include "Common/WJToastView.h"
#include "GameAccDetailView.h"
#include "Main/GameAcc/Windows/KVServerNodeChooseWindowController.h"
#include "Main/Login/Windows/LoginWindowController.h"
#include "Main/PersonalCenter/Windows/CVRealNameVerifiedWindowController.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>

// Joins the core objects to the widgets of the game screens. A request to accelerate goes from
// accGame to m_entry, which calls back into this object through AccGameEntryUi for the login,
// toast, question, choice and panel. Signals of the two pipelines and the helper manager arrive
// here as alerts. The detail panel is shared by these paths and made when first needed.
GameScreens::GameScreens(AppContext& givenApp, QObject* parent)
    : QObject(parent), app(givenApp), acceleration(givenApp.accelerator),
      m_entry({givenApp.userState, givenApp.accelerator, givenApp.gameAcc, givenApp.appAcc, givenApp.dbManager,
               givenApp.defaults, givenApp.center},
              *this)
{
    for (AccStartPipeline* pipeline :
         {static_cast<AccStartPipeline*>(&app.gameAcc), static_cast<AccStartPipeline*>(&app.appAcc)}) {
        connect(pipeline, &AccStartPipeline::realNameAlertRequested, this, &GameScreens::showRealNameAlert);
    }
    connect(&app.helper, &PrivilegedHelperManager::helperDisabled, this, &GameScreens::showHelperDisabled);
}

GameScreens::~GameScreens()
{
    // The panel was built with a reference to this object, so it must not outlive it. If the
    // host's view tree has deleted it already, the QPointer is null and the delete does nothing.
    delete m_panel.data();
}

GameAccDetailView& GameScreens::detailPanel()
{
    // True before the first use and again after the panel was deleted along with its host, so
    // callers should fetch the panel anew and not keep the reference.
    if (!m_panel) {
        m_panel = new GameAccDetailView(*this);
    }
    return *m_panel;
}

// Null when there is no panel at the moment; unlike detailPanel it makes none, which suits callers
// that only want to look at its state.
GameAccDetailView* GameScreens::existingPanel() const
{
    return m_panel.data();
}

void GameScreens::accGame(const KVGameInfo& game, bool fromList, const std::optional<GameZoneInfo>& zone,
                          const std::optional<KVNodeInfoModel>& node)
{
    m_entry.accGame(game, fromList, zone, node);
}

void GameScreens::showLogin()
{
    LoginWindowController::showLogin(app);
}

void GameScreens::showToast(const QString& text)
{
    WJToastView::show(text, QStringLiteral("icon_load_error_icon"), Qt::white, nullptr, 1.0);
}

// The confirmed callback goes to the alert as its handler, so the switch continues there and not
// after this call. Button texts and types are parallel lists: the first entry of each is the
// cancel button, here the highlighted one.
void GameScreens::askSwitch(const QString& content, std::function<void()> confirmed)
{
    CVCustomerIconTitleAlertWindow::show(
        {}, QStringLiteral("icon_alertWindow_header_info"), content, true,
        {QStringLiteral("取消"), QStringLiteral("确定")},
        {CVCustomerIconTitleAlertWindow::ButtonType::highlight, CVCustomerIconTitleAlertWindow::ButtonType::normal},
        true, {}, std::move(confirmed));
}

void GameScreens::chooseZoneAndNode(const KVGameInfo& game, bool fromList, ZoneAndNode chosen)
{
    KVServerNodeChooseWindowController::chooseZoneAndNode(*this, game, fromList, false, std::nullopt, std::nullopt,
                                                          std::move(chosen));
}

void GameScreens::showDetailPanel(const KVGameInfo& game, const std::optional<GameZoneInfo>& zone,
                                  const std::optional<KVNodeInfoModel>& node, bool start)
{
    // gameTabView is the host the panel slides into; it is a QPointer and turns null when that
    // view is deleted.
    detailPanel().show(game, zone, node, gameTabView, start);
}

void GameScreens::showRealNameAlert()
{
    // The button may be pressed after this object has gone, so the handlers hold a QPointer and
    // test it before reaching for the app.
    QPointer<GameScreens> self(this);
    CVCustomerIconTitleAlertWindow::showSingleButton(
        QStringLiteral("重要提示"), QStringLiteral("icon_alertWindow_header_info"),
        QStringLiteral("根据相关法律法规，您需要先进行实名认证才可继续进行加速，请您进行认证"),
        QStringLiteral("去认证"), true, false, [self]() {
            // The delay lets the button's handler return before the real-name window opens.
            QTimer::singleShot(100, self, [self]() {
                if (self) {
                    CVRealNameVerifiedWindowController::show(self->app);
                }
            });
        });
}

void GameScreens::showHelperDisabled(const QString& command)
{
    QGuiApplication::clipboard()->setText(command);
    // A modal alert runs its own event loop: it is opened after the helper check has returned.
    QTimer::singleShot(0, this, [command]() {
        CVCustomerIconTitleAlertWindow::showSingleButton(
            {}, QStringLiteral("icon_alertWindow_header_info"),
            QStringLiteral("Lunmere帮助工具被其他进程禁用。请在终端中运行\"%1\"，该命令已复制到您的粘贴板")
                .arg(command),
            QStringLiteral("确定"), false, true);
    });
}
