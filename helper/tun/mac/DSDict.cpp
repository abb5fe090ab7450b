// Store dictionary editing with recorded originals.
#include "tun/mac/DSDict.h"

#include "common/FarloLog.h"

namespace kvproxy {

// The snapshot is read once and never refreshed, not even by write_modified, so changed() keeps
// comparing with what the store held at construction.
DSDict::DSDict(std::shared_ptr<platform::ConfigStore> store, std::string sessionName, std::string key)
    : m_store(std::move(store)), m_sessionName(std::move(sessionName)), m_key(std::move(key))
{
    const std::optional<platform::PropertyValue> value = m_store->copyValue(m_key);
    if (value && value->dict() != nullptr) {
        m_original = *value->dict();
    }
}

// The reference stays valid as long as the object does, since the copy is made once and never
// dropped.
platform::PropertyDict& DSDict::modified()
{
    prepare_modified();
    return *m_modified;
}

void DSDict::prepare_modified()
{
    if (!m_modified) {
        m_modified = m_original;
    }
}

void DSDict::save_original(const std::string& name, bool remove)
{
    const std::string recordKey = m_sessionName + "Orig" + name;
    // The check and the recorded value both come from the snapshot, not the copy: a second call
    // before the write records the same original, even after the entry was changed in the copy.
    if (m_original.count(recordKey) == 0) {
        const auto entry = m_original.find(name);
        // With session "proxyConnect", an absent SearchOrder gives proxyConnectOrigSearchOrder the
        // text "proxyConnectDeleteValue", which tells restore_originals to erase the entry.
        const platform::PropertyValue originalValue =
            entry != m_original.end() ? entry->second : platform::PropertyValue(m_sessionName + "DeleteValue");
        prepare_modified();
        (*m_modified)[recordKey] = originalValue;
    }
    if (remove) {
        prepare_modified();
        m_modified->erase(name);
    }
}

void DSDict::restore_originals()
{
    const std::string prefix = m_sessionName + "Orig";
    const std::string deleteMarker = m_sessionName + "DeleteValue";
    // The loop walks the snapshot while it edits the copy, so the erasures cannot invalidate the
    // iteration.
    for (const auto& [recordKey, value] : m_original) {
        // A key equal to the bare prefix names no entry and is passed over too.
        if (recordKey.size() <= prefix.size() || recordKey.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        const std::string name = recordKey.substr(prefix.size());
        prepare_modified();
        if (value.text() != nullptr && *value.text() == deleteMarker) {
            m_modified->erase(name);
        } else {
            (*m_modified)[name] = value;
        }
        // With the record gone from the store, a later snapshot lets save_original record afresh
        // what is set by then.
        m_modified->erase(recordKey);
    }
}

bool DSDict::write_modified()
{
    if (!changed()) {
        return false;
    }
    // A change the store did not take is not made: the caller must not count it as done.
    if (!m_store->setValue(m_key, *m_modified)) {
        throw dsdict_error("the store did not take " + m_key);
    }
    return true;
}

bool DSDict::remove_from_store()
{
    if (changed()) {
        throw dsdict_error("internal error: remove_from_store called on modified dict");
    }
    return m_store->removeValue(m_key);
}

std::string DSDict::describe() const
{
    std::string out = "*** DSDict " + m_key + "\n";
    out += "ORIG " + platform::describeDict(m_original) + "\n";
    if (changed()) {
        out += "MODIFIED " + platform::describeDict(*m_modified) + "\n";
    }
    return out;
}

bool DSDict::notify_network_change(platform::ConfigStore& store)
{
    static const std::string key = "Setup:/Network/Global/IPv4";
    KV_LOG_INFO("DSDict: SCDynamicStoreNotifyValue: %s", key.c_str());
    return store.notifyValue(key);
}

} // namespace kvproxy
