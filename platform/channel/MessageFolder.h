// The message channel between the helper and the app: a folder holding one file per message
// identifier, the file's content being the message as JSON text. The helper writes each message
// to a temporary file and renames it into place, so a reader never sees half a message; each
// identifier holds only its latest message. The app watches the folder and pulls a changed
// message over the service channel.
//
// Every engine log line is a message, so a disk sync per message would bound the engine by the
// disk: messages are synced to disk at most once per `syncInterval` (the messages written since
// the last sync, together) and on `flush` (the owner's stop, and the destructor). What a reader
// sees is the same either way; only a power loss may take the last interval's messages.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace platform {

struct MessageFolderSettings {
    std::string path = "/var/lib/group.Z4TQ81MXRP.com.ostrand.Quillmoor/kProxyConfigHelperMessage";
    // Members of this group (besides root) may read the folder.
    std::string groupName = "quillmoor";
    mode_t folderMode = 0750;
    mode_t fileMode = 0640;
    // Zero syncs every message as it is written.
    std::chrono::milliseconds syncInterval{1000};
};

class MessageFolder {
public:
    explicit MessageFolder(MessageFolderSettings settings);
    ~MessageFolder();
    MessageFolder(const MessageFolder&) = delete;
    MessageFolder& operator=(const MessageFolder&) = delete;

    // Creates the folder (and missing parents) and gives it root, the group and its mode.
    bool prepare(std::string& error);
    // Replaces the message of `identifier`. False, with `error`, for an identifier that is no
    // plain file name or when the file cannot be written.
    bool write(const std::string& identifier, const std::string& json, std::string& error);
    // The latest message of `identifier`, none when there is none (or the identifier is invalid).
    std::optional<std::string> read(const std::string& identifier) const;
    // Removes every message (and any temporary file a crash left behind).
    void clear();
    // Syncs the messages written since the last sync, and the folder, to disk.
    void flush();

    const std::string& path() const { return m_settings.path; }

    // Identifiers are names of one file in the folder: letters, digits, '_', '-' and '.', not
    // starting with '.', at most 200 characters. Anything else could name another path.
    static bool validIdentifier(const std::string& identifier);

private:
    std::string fileOf(const std::string& identifier) const { return m_settings.path + "/" + identifier; }

    std::optional<gid_t> group();
    void syncLocked();

    MessageFolderSettings m_settings;
    std::mutex m_mutex; // guards what follows; writers run on the engine and the shell threads
    std::optional<gid_t> m_group;
    std::set<std::string> m_unsynced;
    std::chrono::steady_clock::time_point m_lastSync{};
};

} // namespace platform
