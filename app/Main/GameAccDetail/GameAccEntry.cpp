// See GameAccEntry.h.
#include "GameAccEntry.h"

#include "Common/CVCustomerIconTitleAlertWindow.h"
#include "Common/WJToastView.h"
#include "GameAccDetailView.h"
#include "GameScreens.h"
#include "Main/GameAcc/Windows/KVServerNodeChooseWindowController.h"

#include <QPointer>
#include <QSettings>

namespace GameAccEntry {

namespace {

// Decides whether acceleration of a game may go ahead and with which zone and node its detail
// panel opens. accGame runs the gates in order: sign-in, another title starting, another title
// running. Once they are passed, directly or through the confirm button, saveAndOpen stores the
// game and hands over to openPanel. That takes the given pair, the stored pair or the user's
// choice, and all three end in the same show callback.
void openPanel(GameScreens& screens, const KVGameInfo& game, bool fromList, const std::optional<GameZoneInfo>& zone,
               const std::optional<KVNodeInfoModel>& node)
{
    // Holds the game by value because the choosing window may call it after this function has
    // returned; screens must still be alive then.
    const auto show = [&screens, game](const std::optional<GameZoneInfo>& chosenZone,
                                       const std::optional<KVNodeInfoModel>& chosenNode) {
        screens.detailPanel().show(game, chosenZone, chosenNode, screens.gameTabView);
    };
    if (zone && node) {
        show(zone, node);
        return;
    }
    const bool sameGameRuns = screens.isAccelerating() && screens.acceleration.accingGameId() == game.game_id;
    // The stored pair is used only for the game now accelerated and when the caller gave neither
    // part; both values must be present, otherwise the window asks.
    if (sameGameRuns && !zone && !node) {
        const QVariant recentZone = screens.app.defaults.value(GameAccDetailView::RecentZoneKey);
        const QVariant recentNode = screens.app.defaults.value(GameAccDetailView::RecentNodeKey);
        if (recentZone.isValid() && recentNode.isValid()) {
            show(GameZoneInfo::fromJson(QJsonObject::fromVariantMap(recentZone.toMap())),
                 KVNodeInfoModel::fromJson(QJsonObject::fromVariantMap(recentNode.toMap())));
            return;
        }
    }
    KVServerNodeChooseWindowController::chooseZoneAndNode(screens, game, fromList, false, std::nullopt, std::nullopt,
                                                          show);
}

// The save callback posts the page change, while the panel is opened without waiting for it. The
// callback captures a plain pointer, so the screens must outlive the save.
void saveAndOpen(GameScreens& screens, const KVGameInfo& game, bool fromList, const std::optional<GameZoneInfo>& zone,
                 const std::optional<KVNodeInfoModel>& node)
{
    GameScreens* target = &screens;
    screens.app.dbManager.save(game, [target]() { target->app.center.post(ShowAccGameListPage); });
    openPanel(screens, game, fromList, zone, node);
}

} // namespace

void accGame(GameScreens& screens, const KVGameInfo& game, bool fromList, const std::optional<GameZoneInfo>& zone,
             const std::optional<KVNodeInfoModel>& node)
{
    if (!screens.isSignedIn()) {
        screens.showLogin();
        return;
    }
    AccelerationControl& acc = screens.acceleration;
    const GameAccDetailView* panel = screens.existingPanel();
    const bool otherTitle = acc.accingGameId() != game.game_id;
    // A start shows either in the manager's status or, while the panel is still getting its
    // information, in the panel's own. existingPanel is asked so that this check makes no panel.
    const bool starting = acc.status() == EAcceleratorStatus::connecting ||
                          (panel && panel->uiStatus() == EAcceleratorUIStatus::getAccInfo);
    // Stands before the running check so that a title still starting gives a refusal, not the
    // switch question. The same title passes both checks.
    if (starting && otherTitle) {
        WJToastView::show(QStringLiteral("已有其他应用正在加速启动过程中，暂不能加速所选应用"));
        return;
    }
    if (screens.isAccelerating() && otherTitle) {
        GameScreens* target = &screens;
        CVCustomerIconTitleAlertWindow::show(
            {}, QStringLiteral("icon_alertWindow_header_info"),
            QStringLiteral("当前已有正在加速的应用，是否确认停止加速？"), true,
            {QStringLiteral("取消"), QStringLiteral("确定")},
            {CVCustomerIconTitleAlertWindow::ButtonType::normal, CVCustomerIconTitleAlertWindow::ButtonType::highlight},
            true, {}, [target, game, fromList, zone, node]() { saveAndOpen(*target, game, fromList, zone, node); });
        return;
    }
    saveAndOpen(screens, game, fromList, zone, node);
}

} // namespace GameAccEntry
