// One measured target of the delay detection manager: a detection point, a game server, the entry
// or exit node, the gateway or a public server, measured directly or through a tunnel. The
// manager creates it (make_shared), calls init, its own setters and setEventCallback, starts it
// (or, for a detector that is the input of a tunnel flow, sends its first ping through
// uploadUdp), takes its statistics and stops it. Engine thread only; every pending timer, socket
// or pinger completion holds the detector.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

namespace kvproxy {

class DelayDetector {
public:
    struct Event {
        int32_t type = 0; // 0: the target cannot be reached
        std::string message;
    };
    // May stop the reporting detector from inside the call.
    using EventCallback = std::function<void(const std::shared_ptr<DelayDetector>&, const Event&)>;

    static constexpr int32_t kUnreachable = 0;
    static constexpr const char* kUnreachableText = "unable connect to destination";

    virtual ~DelayDetector() = default;

    // Prepares the detector: the loop its timers and sockets run on, the ping interval, and, for
    // the detectors that are given one, the target's address and port. `protocol` is not read.
    virtual void init(const std::shared_ptr<boost::asio::io_context>& io, uint32_t intervalMs,
                      const std::string& address, uint16_t port, const std::string& protocol) = 0;
    virtual void start() = 0;
    // Ends the pings; the figures stay. A stopped detector calls no event callback.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    virtual void setEventCallback(EventCallback callback) = 0;
    virtual std::string getDestination() const = 0;
    virtual std::string getArea() const = 0;
    // The statistics document (compact JSON), or empty text when there is nothing to report.
    virtual std::string getStatistics() const = 0;
};

// The unreachable rule: before any success, the tenth failure and every later one raise the
// event; the first success ends it for good.
class UnreachableWatch {
public:
    static constexpr int32_t kFailures = 10;

    void reset()
    {
        m_reached = false;
        m_countdown = kFailures;
    }
    // True when this result raises the event.
    bool onResult(int64_t delay)
    {
        if (delay != -1) {
            m_reached = true;
            return false;
        }
        if (m_reached) {
            return false;
        }
        if (m_countdown > 0 && --m_countdown > 0) {
            return false;
        }
        return true;
    }

private:
    bool m_reached = false;
    int32_t m_countdown = kFailures;
};

} // namespace kvproxy
