// The message folder as the status manager's channel, stored by a thread of its own.
#include "shell/MessageChannel.h"

#include "shell/ShellLog.h"

namespace kvshell {

FolderMessageChannel::FolderMessageChannel(platform::MessageFolderSettings settings)
    : m_folder(std::move(settings)), m_thread([this] { run(); })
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
        for (const auto& [identifier, json] : m_inFlight) {
            std::string error;
            if (!m_folder.write(identifier, json, error)) {
                shellLog("message %s not stored: %s", identifier.c_str(), error.c_str());
            }
        }
        lock.lock();
        m_inFlight.clear();
        m_idle.notify_all();
    }
}

void FolderMessageChannel::write(const std::string& identifier, const std::string& json)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending.emplace_back(identifier, json);
    }
    m_wake.notify_one();
}

std::optional<std::string> FolderMessageChannel::read(const std::string& identifier)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The newest message of that name wins, as in the folder.
        for (const auto* queue : {&m_pending, &m_inFlight}) {
            for (auto it = queue->rbegin(); it != queue->rend(); ++it) {
                if (it->first == identifier) {
                    return it->second;
                }
            }
        }
    }
    return m_folder.read(identifier);
}

void FolderMessageChannel::clear()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_pending.clear();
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
