// The editor of one store dictionary. It reads a snapshot, lets its user change a copy while it
// records each changed entry's original inside that same dictionary (under
// <session>Orig<entry>, or the marker <session>DeleteValue for an entry that did not exist),
// writes the copy back only when it differs, and later puts the recorded originals back. As the
// records live in the store, a later run restores what an earlier run changed and never undid.
// Made for one operation on the engine thread, then dropped.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/Exception.h"
#include "platform/store/ConfigStore.h"

namespace kvproxy {

class DSDict {
public:
    KV_DEFINE_EXCEPTION(dsdict_error);

    // Reads the snapshot: an absent key or a value that is no dictionary reads as empty.
    DSDict(std::shared_ptr<platform::ConfigStore> store, std::string sessionName, std::string key);

    // Makes the modifiable copy from the snapshot unless there is one.
    void prepare_modified();
    // Records the entry's original unless the snapshot holds a record already (the first
    // original wins), then removes the entry from the copy when `remove` is set.
    void save_original(const std::string& name, bool remove);
    // Puts every original recorded in the snapshot back into the copy and drops the records.
    void restore_originals();
    // Writes the copy when it differs from the snapshot: true when written, false when there was
    // nothing to write. Throws dsdict_error when the store does not take it.
    bool write_modified();
    // Removes the key from the store; throws dsdict_error while the copy holds unwritten changes.
    bool remove_from_store();
    // "*** DSDict <key>", "ORIG <snapshot>", and "MODIFIED <copy>" when it differs, one per line.
    std::string describe() const;

    // Tells the system that the network configuration changed.
    static bool notify_network_change(platform::ConfigStore& store);

    const std::string& key() const { return m_key; }
    const platform::PropertyDict& original() const { return m_original; }
    platform::PropertyDict& modified();

private:
    bool changed() const { return m_modified.has_value() && *m_modified != m_original; }

    std::shared_ptr<platform::ConfigStore> m_store;
    std::string m_sessionName;
    std::string m_key;
    platform::PropertyDict m_original;
    std::optional<platform::PropertyDict> m_modified;
};

} // namespace kvproxy
