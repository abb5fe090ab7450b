// The packet processor of an acceleration mode, as the configuration and engine-client code drive
// it. Each mode has one (the user-space gateway, the RPC manager, the hook or HTTP-filter
// manager); it is held by shared pointer and used on the engine thread only.
#pragma once

#include <string>

namespace kvproxy {

class DataProcessDelegator {
public:
    virtual ~DataProcessDelegator() = default;

    // Installs the main game's divert filter from the divert configuration text; false when the
    // text cannot be applied.
    virtual bool setDivertFilter(const std::string& divertText) = 0;
    // Adds or merges the divert rules of the game named by the process-divert text (its root
    // "game_id", else "gameid"); false when they cannot be applied.
    virtual bool addGameDivert(const std::string& processDivertText) = 0;
    // Removes the divert filter of the game named by the text's "divert"."game_id".
    virtual bool removeGameDivert(const std::string& processDivertText) = 0;
    // Applies the run-time divert options of an operations document to every game's policy.
    virtual void setDivertOption(const std::string& operationsText) = 0;
    // Closes the sessions that an operations document names.
    virtual void closeSessions(const std::string& operationsText) = 0;
    // Rebuilds the cdn optimizer diverter from the configuration's cdn optimizer settings.
    virtual void initCdnOptimizer() = 0;
    // Told that the specific-proxy settings changed.
    virtual void steamSaleOff() = 0;
};

} // namespace kvproxy
