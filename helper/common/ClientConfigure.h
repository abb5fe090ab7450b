// The engine's one configuration object: the main game's record (the object itself) and the
// records of further games. Readers fill it on the start thread and the engine thread; nothing
// locks it, so every writer runs before the event loop or on the engine thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/CdnOptimizerDiverterCfgMgr.h"
#include "common/ClientConfig.h"
#include "common/JsonValue.h"
#include "common/ProfileRuleOwners.h"
#include "common/Singleton.h"
#include "common/SpecificProxyCfgMgr.h"

namespace kvproxy {

// A kind of share device and the registered domain of its online service: a device whose DNS
// questions name the domain is of that kind.
struct ShareDeviceType {
    std::string domain;
    std::string type;
};

class ClientConfigure : public ClientConfig, public Singleton<ClientConfigure> {
public:
    ClientConfigure() = default;
    virtual ~ClientConfigure() = default;

    ClientConfig& defaultConfig() { return *this; }
    const ClientConfig& defaultConfig() const { return *this; }

    // The record of a game: the main record for id 0, for the main record's own id and for an id
    // without a record; otherwise the first record added for the id. The reference is valid until
    // the next record is added: look it up again for each use.
    ClientConfig& getGameConfig(uint32_t gameId);

    // Appends a record with set-up values for the id unless one exists already.
    void addGameConfig(uint32_t gameId);

    // Evaluates the "customProfile" object of a start (or process-divert) text into the record
    // of the game (0: the main record). A text without a profile changes nothing.
    void loadJsonProfile(const std::string& text, uint32_t gameId);
    // Evaluates the named section of a "customProfile" object into the game's record.
    void parseProfileObject(const std::string& section, const JsonValue& profile, uint32_t gameId);
    // Where the profile's duplication and latency-traffic rules go (see ProfileRuleOwners.h).
    // Installed once by the engine's wiring; untouched by reset.
    void setProfileRuleOwners(std::shared_ptr<ProfileRuleOwners> owners) { m_profileRuleOwners = std::move(owners); }

    // Resets every per-game record, then the main record. The per-game records stay listed.
    void reset();

    const std::vector<ClientConfig>& gameConfigs() const { return m_gameConfigs; }

    // The operations document's two setting managers: made once, never replaced, untouched by
    // reset, so a later start in the same process sees their last values.
    const std::shared_ptr<CdnOptimizerDiverterCfgMgr>& cdnOptimizerCfg() const { return m_cdnOptimizerCfg; }
    const std::shared_ptr<SpecificProxyCfgMgr>& specificProxyCfg() const { return m_specificProxyCfg; }

    // The share-mode gateway's device types, searched in this order (first match wins). No
    // document sets them; untouched by reset.
    std::vector<ShareDeviceType> m_shareDeviceTypes = {{"nintendo.net", "switch"},
                                                       {"playstation.net", "playstation"},
                                                       {"xboxlive.com", "xbox"},
                                                       {"steampowered.com", "steamdeck"}};

private:
    std::shared_ptr<CdnOptimizerDiverterCfgMgr> m_cdnOptimizerCfg = std::make_shared<CdnOptimizerDiverterCfgMgr>();
    std::shared_ptr<SpecificProxyCfgMgr> m_specificProxyCfg = std::make_shared<SpecificProxyCfgMgr>();
    std::vector<ClientConfig> m_gameConfigs;
    std::shared_ptr<ProfileRuleOwners> m_profileRuleOwners;
};

} // namespace kvproxy
