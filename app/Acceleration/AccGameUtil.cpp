// See AccGameUtil.h.
#include "AccGameUtil.h"

#include "AccStartPipeline.h"
#include "AcceleratorProcessManager.h"
#include "Account/CVUserState.h"
#include "Network/NotificationCenter.h"
#include "Storage/KVDBManager.h"

#include <QCoreApplication>
#include <QSettings>

namespace {
// Fetching the acceleration data counts as starting too, so a start is seen from its first display
// state and not only once the connection is being made.
bool starting(const AccStartPipeline& screen)
{
    return screen.uiStatus() == EAcceleratorUIStatus::getAccInfo ||
           screen.uiStatus() == EAcceleratorUIStatus::connecting;
}

// Free functions have no QObject::tr, so the translation context is named here; translations are
// looked up under "AccGameUtil".
QString tr(const char* text)
{
    return QCoreApplication::translate("AccGameUtil", text);
}
} // namespace

// The checks run in a fixed order and each one that applies ends the call: sign-in, another start
// under way, another title accelerating, the same title accelerating. Only a request that passes
// them all opens with the zone and node given.
void AccGameUtil::accGame(const KVGameInfo& game, bool fromList, const std::optional<GameZoneInfo>& zone,
                          const std::optional<KVNodeInfoModel>& node)
{
    if (!m_services.user.isSignedIn()) {
        m_ui.showLogin();
        return;
    }
    AcceleratorProcessManager& accelerator = m_services.accelerator;
    const qint64 accingGameId = accelerator.accingGameId();
    // Asking again for the title that is starting passes this check, and so does any request while
    // the accelerating id is 0 or below.
    if ((starting(m_services.gamePanel) || starting(m_services.appScreen)) && accingGameId > 0 &&
        accingGameId != game.game_id) {
        m_ui.showToast(tr("已有其他应用正在加速启动过程中，暂不能加速所选应用"));
        return;
    }
    const bool accelerating = accelerator.isAccelerating();
    if (accelerating && accingGameId != game.game_id) {
        const QString content = fromList
                                    ? tr("当前已有正在加速的应用，是否确认停止加速？")
                                    : tr("当前已有正在加速的应用，加速其他应用可能导致当前应用\n断线，是否尝试加速？");
        // The answer can come after this method has returned, so the game, zone and node are
        // captured as copies; this object has to live until then.
        m_ui.askSwitch(content, [this, game, fromList, zone, node] { confirmSwitch(game, fromList, zone, node); });
        return;
    }
    if (accelerating && !zone && !node) {
        // The same title: the panel opens with the zone and node in use.
        const QVariant usedZone = m_services.defaults.value(QStringLiteral("kAccGameRecentAccZoneInfo"));
        const QVariant usedNode = m_services.defaults.value(QStringLiteral("kAccGameRecentAccNodeInfo"));
        // Both remembered values are needed. With just one of them, open gets neither and leads to
        // the chooser.
        if (usedZone.isValid() && usedNode.isValid()) {
            open(game, fromList, GameZoneInfo::fromJson(QJsonObject::fromVariantMap(usedZone.toMap())),
                 KVNodeInfoModel::fromJson(QJsonObject::fromVariantMap(usedNode.toMap())));
        } else {
            open(game, fromList, std::nullopt, std::nullopt);
        }
        return;
    }
    open(game, fromList, zone, node);
}

// stopAcc only sends the request and doesn't wait for the helper, so the new title's window can
// open while the old acceleration is still ending.
void AccGameUtil::confirmSwitch(const KVGameInfo& game, bool fromList, const std::optional<GameZoneInfo>& zone,
                                const std::optional<KVNodeInfoModel>& node)
{
    m_services.accelerator.stopAcc();
    open(game, fromList, zone, node);
}

void AccGameUtil::open(const KVGameInfo& game, bool fromList, const std::optional<GameZoneInfo>& zone,
                       const std::optional<KVNodeInfoModel>& node)
{
    // Saving comes before the zone and node are settled, so the game stays in the list even if the
    // chooser is closed without a choice.
    storeGame(game);
    if (zone && node) {
        showDetailPanel(game, fromList, zone, node);
    } else {
        openChooser(game, fromList);
    }
}

void AccGameUtil::showDetailPanel(const KVGameInfo& game, bool fromList, const std::optional<GameZoneInfo>& zone,
                                  const std::optional<KVNodeInfoModel>& node)
{
    postShowGameList();
    // The last argument is the start flag: a game opened from a list only shows its panel, one
    // opened elsewhere starts at once.
    m_ui.showDetailPanel(game, zone, node, !fromList);
}

void AccGameUtil::storeGame(const KVGameInfo& game)
{
    // The callback holds the center and not this object, so it needs only the center to be alive
    // when the save completes.
    NotificationCenter* center = &m_services.center;
    m_services.db.save(game, [center] { center->post(ShowAccGameListPage); });
}

void AccGameUtil::openChooser(const KVGameInfo& game, bool fromList)
{
    m_ui.chooseZoneAndNode(
        game, fromList,
        [this, game, fromList](const std::optional<GameZoneInfo>& zone, const std::optional<KVNodeInfoModel>& node) {
            // The answer goes straight to the panel and not back through open, which would save
            // the game again and reopen the chooser when both values are absent.
            showDetailPanel(game, fromList, zone, node);
        });
}

// One pass can post this twice, after the save and when the panel shows, so listeners have to bear
// a repeat.
void AccGameUtil::postShowGameList()
{
    m_services.center.post(ShowAccGameListPage);
}
