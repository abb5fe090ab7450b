// Specific-proxy settings from the operations document.
#include "common/SpecificProxyCfgMgr.h"

#include "common/CdnOptimizerDiverterCfgMgr.h"
#include "common/JsonLookup.h"

namespace kvproxy {

// Later operations overwrite what earlier ones set, and settings that no operation mentions keep
// their previous values.
void SpecificProxyCfgMgr::update(const JsonValue& root, ConfigNotes& notes)
{
    const JsonValue* operations = operationsOf(root, "Specific Proxy Diverter CfgMgr parameter illegal", notes);
    if (operations == nullptr) {
        return;
    }
    forEachOperation(*operations, "steamsale_mapfile", [&](const JsonValue& value) {
        // An operation without a text "switch" leaves the switch as it was, but its map file is
        // still read.
        if (const JsonValue* switchText = json::stringMember(value, "switch")) {
            // The comparison is exact, so "ON" counts as off.
            if (std::string_view(switchText->GetString(), switchText->GetStringLength()) != "on") {
                m_switch = false;
                notes.info("Specific Proxy Diverter notified to be off");
                // Stops before the map file of this operation is looked at, so the stored process
                // name survives a switch-off.
                return false;
            }
            notes.debug("Specific Proxy Diverter notified to be on");
            m_switch = true;
        }
        if (std::optional<std::string> name = mapFileProxyName(value)) {
            m_verified = false;
            m_cdnProxyName = std::move(*name);
            notes.addf(NoteLevel::Info, "Specific Proxy Diverter CfgMgr verified %d", m_verified ? 1 : 0);
        }
        return true;
    });
}

} // namespace kvproxy
