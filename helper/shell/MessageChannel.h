// Where the status manager puts what the app is to read: one latest message per identifier,
// the message being JSON text (a string for a log line, an object for a status or a ping result).
// The daemon's channel is the message folder; tests may watch or replace it.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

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
    // Returns once every message written so far is stored and durable.
    virtual void flush() {}
};

// The message folder, written by a thread of its own: every engine log line is a message, and a
// file replaced by rename costs the writer a millisecond or more on a busy disk, which the engine
// thread that logs must not pay. Messages are stored one by one in the order written, except that
// of what the thread takes at once, a message of an identifier that is not ordered (below) and is
// replaced later in it is not stored; `read` answers with a message not yet stored, so what a
// reader gets is the same as if each had been stored at once.
//
// The app learns of a message from the folder's change and then pulls it; changes that come close
// together reach it as one, so a pull answered with the latest message would lose what the user
// must be told (a refused login and its code, replaced at once by the idle status of the stop
// that follows it). Messages of an ordered identifier are therefore stored at once like any other,
// and are also kept for the reader: `read` answers with the oldest one not yet answered with, in
// the order written, and while more wait behind it the folder is told of a change again (the
// latest message stored anew), so a watching reader comes back for each. With none waiting, `read`
// answers with the latest. At most `limit` wait for a reader that never pulls; the oldest go first.
struct OrderedMessages {
    std::set<std::string> identifiers;
    size_t limit = 64;
};

class FolderMessageChannel : public MessageChannel {
public:
    explicit FolderMessageChannel(platform::MessageFolderSettings settings, OrderedMessages ordered = {});
    // Stores what is pending and syncs it before returning.
    ~FolderMessageChannel() override;
    FolderMessageChannel(const FolderMessageChannel&) = delete;
    FolderMessageChannel& operator=(const FolderMessageChannel&) = delete;

    bool prepare(std::string& error) { return m_folder.prepare(error); }

    void write(const std::string& identifier, const std::string& json) override;
    std::optional<std::string> read(const std::string& identifier) override;
    void clear() override;
    void flush() override;

private:
    void run();
    void store(const std::string& identifier, const std::string& json);
    bool ordered(const std::string& identifier) const { return m_ordered.identifiers.count(identifier) != 0; }
    // The newest message of the identifier written and not yet stored (lock held).
    std::optional<std::string> newestPending(const std::string& identifier) const;

    platform::MessageFolder m_folder;
    const OrderedMessages m_ordered;
    std::mutex m_mutex; // guards what follows
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    // In the order written: a message of another identifier never overtakes one written before it.
    using Messages = std::deque<std::pair<std::string, std::string>>;
    Messages m_pending;  // written, not yet taken by the thread
    Messages m_inFlight; // being stored by the thread now
    // Per ordered identifier, the messages no read has answered with yet, oldest first.
    std::map<std::string, std::deque<std::string>> m_unread;
    bool m_stopping = false;
    std::thread m_thread; // last: starts once the members above exist
};

} // namespace kvshell
