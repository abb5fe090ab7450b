// The bounded queue of domains that wait for the resolver thread. Any thread may add; the
// resolver thread takes. Holds at most kCapacity domains.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace kvproxy {

class ResolveQueue {
public:
    static constexpr size_t kCapacity = 100;

    // False (and nothing added) when the queue is full.
    bool push(const std::string& domain)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_items.size() >= kCapacity) {
            return false;
        }
        m_items.push_back(domain);
        return true;
    }

    std::optional<std::string> pop()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_items.empty()) {
            return std::nullopt;
        }
        std::string domain = std::move(m_items.front());
        m_items.pop_front();
        return domain;
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_items.clear();
    }

    size_t size() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_items.size();
    }

private:
    mutable std::mutex m_mutex;
    std::deque<std::string> m_items;
};

} // namespace kvproxy
