// Tells its owner when the machine's network path changes: it listens to the kernel's link,
// address and route notifications (netlink) on a thread of its own and, after each burst of them,
// reports the reachability status (SystemNetwork.h) when it or the primary interface changed.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace platform {

class NetworkChangeNotifier {
public:
    // Called on the notifier's own thread with the new reachability status (0, 1 or 2).
    using Callback = std::function<void(int status)>;

    NetworkChangeNotifier() = default;
    ~NetworkChangeNotifier();
    NetworkChangeNotifier(const NetworkChangeNotifier&) = delete;
    NetworkChangeNotifier& operator=(const NetworkChangeNotifier&) = delete;

    // Starts listening in the calling thread's network namespace; false (with `error`) when the
    // kernel refuses the subscription. A running notifier is stopped first.
    bool start(Callback callback, std::string& error);
    // Stops and joins the thread; no callback runs after it returns. Must not be called from
    // the callback.
    void stop();
    bool running() const { return m_thread.joinable(); }

private:
    void run();

    Callback m_callback;
    int m_netlink = -1;
    int m_wake = -1;
    std::thread m_thread;
};

} // namespace platform
