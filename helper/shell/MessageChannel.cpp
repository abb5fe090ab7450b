// The message folder as the status manager's channel, stored by a thread of its own.
#include "shell/MessageChannel.h"

#include "shell/ShellLog.h"

namespace kvshell {

FolderMessageChannel::FolderMessageChannel(platform::MessageFolderSettings settings, HeldMessages held)
    : m_folder(std::move(settings)), m_held(std::move(held)), m_thread([this] { run(); })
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
            store(identifier, json);
        }
        lock.lock();
        m_inFlight.clear();
        m_idle.notify_all();
    }
}

void FolderMessageChannel::store(const std::string& identifier, const std::string& json)
{
    const bool held = m_held.identifiers.count(identifier) != 0;
    if (held) {
        const auto last = m_storedAt.find(identifier);
        if (last != m_storedAt.end()) {
            std::this_thread::sleep_until(last->second + m_held.hold);
        }
    }
    std::string error;
    if (!m_folder.write(identifier, json, error)) {
        shellLog("message %s not stored: %s", identifier.c_str(), error.c_str());
        return;
    }
    if (held) {
        m_storedAt[identifier] = std::chrono::steady_clock::now();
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
    const bool held = m_held.identifiers.count(identifier) != 0;
    if (held) {
        // What the app is being shown; a message waiting behind it comes in its turn.
        std::optional<std::string> shown = m_folder.read(identifier);
        if (shown) {
            return shown;
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Else the message the folder will hold next: the oldest waiting one of a held identifier,
        // the newest of any other (as the folder would once it is stored).
        if (held) {
            for (const auto* queue : {&m_inFlight, &m_pending}) {
                for (const auto& [name, json] : *queue) {
                    if (name == identifier) {
                        return json;
                    }
                }
            }
        }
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
