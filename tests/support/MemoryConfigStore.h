// A configuration store held in memory, for tests of the tun layer's store logic: the Linux store
// fills "State:/Network/Global/IPv4" from the routing table, which a unit test cannot set without
// a network namespace of its own. Keys are plain map entries here.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "platform/store/ConfigStore.h"

namespace kvtest {

// An array value of texts, as the store keeps server and domain lists.
inline platform::PropertyValue textArray(std::initializer_list<const char*> items)
{
    platform::PropertyArray array;
    for (const char* item : items) {
        array.emplace_back(item);
    }
    return platform::PropertyValue(std::move(array));
}

class MemoryConfigStore : public platform::ConfigStore {
public:
    std::optional<platform::PropertyValue> copyValue(const std::string& key) override
    {
        const auto entry = m_values.find(key);
        if (entry == m_values.end()) {
            return std::nullopt;
        }
        return entry->second;
    }
    bool setValue(const std::string& key, const platform::PropertyDict& value) override
    {
        if (m_refuseWrites) {
            return false;
        }
        m_values[key] = platform::PropertyValue(value);
        m_writes.push_back(key);
        return true;
    }
    bool removeValue(const std::string& key) override
    {
        m_removals.push_back(key);
        return m_values.erase(key) != 0;
    }
    bool notifyValue(const std::string& key) override
    {
        m_notifications.push_back(key);
        return true;
    }
    bool restoreLeftovers(std::vector<std::string>*) override { return false; }

    // Makes `id` the primary service of interface `iface` with the given router.
    void setPrimary(const std::string& id, const std::string& iface, const std::string& router)
    {
        platform::PropertyDict global{{"PrimaryService", platform::PropertyValue(id)},
                                      {"PrimaryInterface", platform::PropertyValue(iface)}};
        if (!router.empty()) {
            global["Router"] = platform::PropertyValue(router);
        }
        m_values["State:/Network/Global/IPv4"] = platform::PropertyValue(global);
    }
    const platform::PropertyDict* dict(const std::string& key) const
    {
        const auto entry = m_values.find(key);
        return entry == m_values.end() ? nullptr : entry->second.dict();
    }

    std::map<std::string, platform::PropertyValue> m_values;
    std::vector<std::string> m_writes;
    std::vector<std::string> m_removals;
    std::vector<std::string> m_notifications;
    bool m_refuseWrites = false;
};

} // namespace kvtest
