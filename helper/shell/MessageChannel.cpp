// The message folder as the status manager's channel, stored by a thread of its own.
#include "shell/MessageChannel.h"

#include "shell/ShellLog.h"

#include <set>
#include <vector>

namespace kvshell {

FolderMessageChannel::FolderMessageChannel(platform::MessageFolderSettings settings, OrderedMessages ordered)
    : m_folder(std::move(settings)), m_ordered(std::move(ordered)), m_thread([this] { run(); })
{
}

FolderMessageChannel::~FolderMessageChannel()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
    m_folder.flush();
}

void FolderMessageChannel::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (true) {
        m_wake.wait(lock, [this] { return m_stopping || !m_pending.empty(); });
        if (m_pending.empty()) {
            return; // stopping, and everything written is stored
        }
        m_inFlight.swap(m_pending);
        lock.unlock();
        // A message of an identifier that is not ordered, replaced later in the same batch, is
        // not stored: a reader would get the later one anyway, and storing each of a burst of log
        // lines (a millisecond or more apiece) would hold back the status written after them.
        std::set<std::string> later;
        std::vector<bool> skip(m_inFlight.size(), false);
        for (size_t i = m_inFlight.size(); i-- > 0;) {
            const std::string& identifier = m_inFlight[i].first;
            skip[i] = !ordered(identifier) && !later.insert(identifier).second;
        }
        for (size_t i = 0; i < m_inFlight.size(); ++i) {
            if (!skip[i]) {
                store(m_inFlight[i].first, m_inFlight[i].second);
            }
        }
        lock.lock();
        m_inFlight.clear();
        m_idle.notify_all();
    }
}

void FolderMessageChannel::store(const std::string& identifier, const std::string& json)
{
    std::string error;
    if (!m_folder.write(identifier, json, error)) {
        shellLog("message %s not stored: %s", identifier.c_str(), error.c_str());
    }
}

void FolderMessageChannel::write(const std::string& identifier, const std::string& json)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending.emplace_back(identifier, json);
        if (ordered(identifier)) {
            std::deque<std::string>& unread = m_unread[identifier];
            unread.push_back(json);
            if (unread.size() > m_ordered.limit) {
                unread.pop_front();
                shellLog("message %s: more than %zu unread, the oldest dropped", identifier.c_str(), m_ordered.limit);
            }
        }
    }
    m_wake.notify_one();
}

std::optional<std::string> FolderMessageChannel::newestPending(const std::string& identifier) const
{
    for (const auto* queue : {&m_pending, &m_inFlight}) {
        for (auto it = queue->rbegin(); it != queue->rend(); ++it) {
            if (it->first == identifier) {
                return it->second;
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> FolderMessageChannel::read(const std::string& identifier)
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (const auto unread = m_unread.find(identifier); unread != m_unread.end() && !unread->second.empty()) {
            std::string oldest = std::move(unread->second.front());
            unread->second.pop_front();
            if (!unread->second.empty()) {
                // The reader's change notice may have stood for all of them: it gets another, the
                // latest message stored anew (the folder's content stays what it is).
                m_pending.emplace_back(identifier, unread->second.back());
                lock.unlock();
                m_wake.notify_one();
            }
            return oldest;
        }
        // The newest written, as the folder will hold it once stored.
        if (std::optional<std::string> newest = newestPending(identifier)) {
            return newest;
        }
    }
    return m_folder.read(identifier);
}

void FolderMessageChannel::clear()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_pending.clear();
    m_unread.clear();
    // A message being stored now would land after the clear: wait for it, then clear.
    m_idle.wait(lock, [this] { return m_inFlight.empty(); });
    m_folder.clear();
}

void FolderMessageChannel::flush()
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_idle.wait(lock, [this] { return m_pending.empty() && m_inFlight.empty(); });
    }
    m_folder.flush();
}

} // namespace kvshell
