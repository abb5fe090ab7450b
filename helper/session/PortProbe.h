// One probing pass of a relay's ports, run by a ping manager on its own thread, with every result
// handed to the engine thread: the probe thread only posts the text, so nothing of the session is
// read or changed there. After stop no result reaches the handler, also one already posted.
// Made with std::make_shared; start, isFinish and stop are called on the engine thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "ping/connectivity/PingManager.h"
#include "session/ProbeResult.h"

namespace kvproxy {

class PortProbe : public std::enable_shared_from_this<PortProbe> {
public:
    // Runs on the engine thread with each result in the order the probes delivered them.
    using Handler = std::function<void(const ProbeResult& result, const std::string& text)>;

    PortProbe(boost::asio::io_context& engine, proxyPing::ProbeSettings settings);

    // Starts the request; once per object.
    void start(const std::string& request, Handler handler);
    // True once every probe has reported and every result has reached the handler (and before
    // start): a result still queued for the engine thread keeps the pass unfinished.
    bool isFinish() const;
    // Stops the probes and drops the handler with whatever it holds.
    void stop();

private:
    boost::asio::io_context& m_engine;
    proxyPing::ProbeSettings m_settings;
    std::shared_ptr<proxyPing::PingManager> m_manager;
    Handler m_handler;
    // Results posted to the engine thread and not yet handled there.
    std::atomic<size_t> m_undelivered{0};
    // The pass's completion reached the engine thread (engine thread only). The probe thread hands
    // the completion over before its count of running probes says finished, and may not have
    // counted yet when the engine has handled it.
    bool m_completionHandled = false;
};

} // namespace kvproxy
