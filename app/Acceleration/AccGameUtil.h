// The one entry through which the game lists and the game panel bring a game up for acceleration:
// it checks the sign-in, refuses while another title's start is under way, asks before replacing
// an accelerating title, stores the game among the user's own games, and then shows the game panel
// with the zone and node given, the ones in use, or those the zone and node chooser returns.
// What it shows goes through AccGameEntryUi, which the widgets implement.
#pragma once

#include "Storage/GameModels.h"

#include <QString>
#include <functional>
#include <optional>

class AcceleratorProcessManager;
class AccStartPipeline;
class KVDBManager;
class NotificationCenter;
class QSettings;
struct CVUserState;

// The windows the entry opens; the widgets layer implements it.
class AccGameEntryUi {
public:
    // The zone and node chosen; from a list without a remembered choice both may be absent.
    using ZoneAndNode = std::function<void(const std::optional<GameZoneInfo>&, const std::optional<KVNodeInfoModel>&)>;
    virtual ~AccGameEntryUi() = default;
    // The sign-in window, unless one is open already.
    virtual void showLogin() = 0;
    // A toast with the error icon, white text, 1 s.
    virtual void showToast(const QString& text) = 0;
    // The two-button alert ("取消", "确定"); `confirmed` runs on "确定" only.
    virtual void askSwitch(const QString& content, std::function<void()> confirmed) = 0;
    // The zone and node chooser; from a list it answers with the remembered choice at once, else
    // `chosen` runs only when the person chose both.
    virtual void chooseZoneAndNode(const KVGameInfo& game, bool fromList, ZoneAndNode chosen) = 0;
    // The game panel in the game page, starting at once when `start` is set.
    virtual void showDetailPanel(const KVGameInfo& game, const std::optional<GameZoneInfo>& zone,
                                 const std::optional<KVNodeInfoModel>& node, bool start) = 0;
};

class AccGameUtil {
public:
    // Posted once the game is among the user's games, and when the detail panel shows.
    static inline const QString ShowAccGameListPage = QStringLiteral("kShowAccGameListPage");

    struct Services {
        const CVUserState& user;
        AcceleratorProcessManager& accelerator;
        const AccStartPipeline& gamePanel;
        const AccStartPipeline& appScreen;
        KVDBManager& db;
        QSettings& defaults;
        NotificationCenter& center;
    };

    AccGameUtil(Services services, AccGameEntryUi& ui) : m_services(services), m_ui(ui) {}

    void accGame(const KVGameInfo& game, bool fromList, const std::optional<GameZoneInfo>& zone,
                 const std::optional<KVNodeInfoModel>& node);
    void confirmSwitch(const KVGameInfo& game, bool fromList, const std::optional<GameZoneInfo>& zone,
                       const std::optional<KVNodeInfoModel>& node);

private:
    void showDetailPanel(const KVGameInfo& game, bool fromList, const std::optional<GameZoneInfo>& zone,
                         const std::optional<KVNodeInfoModel>& node);
    void storeGame(const KVGameInfo& game);
    // Keeps the game in the list, then shows its panel on the given zone and node, or the zone and
    // node window first when either is missing.
    void open(const KVGameInfo& game, bool fromList, const std::optional<GameZoneInfo>& zone,
              const std::optional<KVNodeInfoModel>& node);
    void openChooser(const KVGameInfo& game, bool fromList);
    void postShowGameList();

    Services m_services;
    AccGameEntryUi& m_ui;
};
