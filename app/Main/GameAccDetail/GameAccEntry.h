// The way into a game's acceleration from a game list, a tile or the detail panel: sign-in when
// signed out, a refusal while another title is starting, a question when another title is
// accelerated, the game saved into the user's games, then the zone and node (given, last used, or
// chosen in the zone and node window) and the game detail panel.
#pragma once

#include "Storage/GameModels.h"

#include <optional>

class GameScreens;

namespace GameAccEntry {

inline const QString ShowAccGameListPage = QStringLiteral("kShowAccGameListPage");

void accGame(GameScreens& screens, const KVGameInfo& game, bool fromList,
             const std::optional<GameZoneInfo>& zone = std::nullopt,
             const std::optional<KVNodeInfoModel>& node = std::nullopt);

} // namespace GameAccEntry
