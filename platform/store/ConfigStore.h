// The system configuration store: dictionaries under text keys through which the tun layer reads
// the primary interface and its router and changes the DNS and proxy settings of the primary
// network service. The key space is the one the engine uses ("State:/Network/Global/IPv4",
// "Setup:/Network/Service/<id>/DNS", ...). Not thread-safe: one thread (the engine's) uses it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/store/ChangeJournal.h"
#include "platform/store/PropertyValue.h"

namespace platform {

class ConfigStore {
public:
    virtual ~ConfigStore() = default;

    // The value under the key; nothing when the key is absent.
    virtual std::optional<PropertyValue> copyValue(const std::string& key) = 0;
    // Stores the dictionary under the key; false when the store refused or could not write it.
    virtual bool setValue(const std::string& key, const PropertyDict& value) = 0;
    // Removes the key; false when it was not there or could not be removed.
    virtual bool removeValue(const std::string& key) = 0;
    // Tells watchers of the key that it changed; false when that failed.
    virtual bool notifyValue(const std::string& key) = 0;
    // Puts back system settings that a run ending without its tear-down (a crash) left in place:
    // the resolver file, and every change of its journal; true when there was something to put
    // back. `done`, when given, gets a line for each change undone.
    virtual bool restoreLeftovers(std::vector<std::string>* done = nullptr) = 0;
    // Where the network changes that would outlive the process are written down before they are
    // made (routes, addresses, IP forwarding), so that restoreLeftovers can undo them; null when
    // this store keeps none.
    virtual ChangeJournal* changeJournal() { return nullptr; }
};

struct ConfigStoreSettings {
    // The resolver configuration that "Setup:/Network/Service/<id>/DNS" stands for.
    std::string resolvConfPath = "/etc/resolv.conf";
    // Where the store keeps what Linux has no system place for, the resolver file's original and,
    // in its folder "undo", the journal of network changes.
    std::string stateDirectory = "/var/lib/com.palvik.Quillmoor.helper/store";
    // The IP forwarding switch a journal entry may put back.
    std::string ipForwardingPath = kIpForwardingPath;
};

// The store over Linux:
// - "State:/Network/Global/IPv4" and "…/IPv6" come from the default route of the calling thread's
//   network namespace: "PrimaryInterface" and "PrimaryService" are the route's interface name,
//   "Router" its router. They cannot be written.
// - "Setup:/Network/Service/<id>/DNS": "ServerAddresses" and "SearchDomains" are the resolver
//   file's name servers and search list; the first write keeps the file's original, and a write
//   that brings both back to the original puts the original file back byte for byte. Other
//   entries of the dictionary are kept beside it.
// - Every other key (proxies, the tun layer's own records) is kept in the state directory.
// - Its change journal lives in the state directory's folder "undo".
// Everything kept survives the process, so settings a crashed run left can be restored.
std::shared_ptr<ConfigStore> makeLinuxConfigStore(const ConfigStoreSettings& settings);

} // namespace platform
