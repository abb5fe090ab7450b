// Where the status manager puts what the app is to read: one latest message per identifier,
// the message being JSON text (a string for a log line, an object for a status or a ping result).
// The daemon's channel is the message folder; tests may watch or replace it.
#pragma once

#include <optional>
#include <string>

#include "platform/channel/MessageFolder.h"

namespace kvshell {

class MessageChannel {
public:
    virtual ~MessageChannel() = default;

    // Replaces the identifier's message; a failed store is logged, not retried.
    virtual void write(const std::string& identifier, const std::string& json) = 0;
    virtual std::optional<std::string> read(const std::string& identifier) = 0;
    // Deletes every message.
    virtual void clear() = 0;
};

class FolderMessageChannel : public MessageChannel {
public:
    explicit FolderMessageChannel(platform::MessageFolderSettings settings) : m_folder(std::move(settings)) {}

    bool prepare(std::string& error) { return m_folder.prepare(error); }

    void write(const std::string& identifier, const std::string& json) override;
    std::optional<std::string> read(const std::string& identifier) override { return m_folder.read(identifier); }
    void clear() override { m_folder.clear(); }

private:
    platform::MessageFolder m_folder;
};

} // namespace kvshell
