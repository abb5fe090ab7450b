// One connectivity request's probes and their thread (see the header).
#include "ping/connectivity/ConnectivityDetection.h"

#include <boost/asio/post.hpp>
#include <rapidjson/document.h>

#include "common/EngineThread.h"
#include "common/FarloLog.h"
#include "ping/connectivity/IcmpPing.h"
#include "ping/connectivity/TcpConnectivityPing.h"
#include "ping/connectivity/UdpConnectivityPing.h"

namespace proxyPing {

namespace {

// Returns null for an absent member, where rapidjson's operator[] would assert. `object` must be a
// JSON object, and the pointer is good only while the document lives.
const rapidjson::Value* member(const rapidjson::Value& object, const char* name)
{
    const auto it = object.FindMember(name);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

} // namespace

ConnectivityDetection::ConnectivityDetection(ProbeSettings settings)
    : m_settings(std::move(settings)), m_ioContext(std::make_shared<boost::asio::io_context>())
{
}

ConnectivityDetection::~ConnectivityDetection()
{
    // The owner stops a detection before it lets it go; should the thread hold the last reference,
    // it cannot join itself.
    if (m_thread.joinable()) {
        // A std::thread destroyed while joinable terminates the process, so it is either detached
        // or joined here.
        if (m_thread.get_id() == std::this_thread::get_id()) {
            m_thread.detach();
        } else {
            m_thread.join();
        }
    }
}

// A probe enters both containers: it leaves the waiting list when started and the pending set when
// its result is handled. The count mirrors the set as an atomic, because isFinish reads it on the
// engine thread while the detection's thread changes the set.
void ConnectivityDetection::addProbe(const std::shared_ptr<PingBase>& probe)
{
    m_waitingPings.push_back(probe);
    m_pendingPings.insert(probe);
    ++m_pendingCount;
}

// Builds all probes before the thread exists, so the containers need no lock here. Text that does
// not parse to an object makes no probes, and a bad destination is skipped without stopping the
// others.
void ConnectivityDetection::run(const std::string& request)
{
    kvproxy::assertEngineThread();
    rapidjson::Document document;
    document.Parse(request.c_str(), request.size());
    if (!document.HasParseError() && document.IsObject()) {
        // A negative, fractional or text value fails IsUint and leaves the default of 3 in place.
        // 255 is still taken; 256 would be cut to 0 by the cast, so it is refused.
        if (const auto* times = member(document, "pingTimes"); times != nullptr && times->IsUint()) {
            if (times->GetUint() > 0xFF) {
                KV_LOG_WARN("connectivity pingTimes %u is out of range (0 to 255), refused", times->GetUint());
            } else {
                m_pingTimes = static_cast<uint8_t>(times->GetUint());
            }
        }
        if (const auto* size = member(document, "pingSessionSize"); size != nullptr && size->IsUint()) {
            m_pingSessionSize = size->GetUint();
        }
        const auto* destinations = member(document, "destAddress");
        if (destinations != nullptr && destinations->IsArray()) {
            auto self = shared_from_this();
            for (const auto& destination : destinations->GetArray()) {
                if (!destination.IsObject()) {
                    continue;
                }
                const auto* ip = member(destination, "ip");
                const auto* protocol = member(destination, "protocol");
                const auto* ports = member(destination, "ports");
                if (ip == nullptr || !ip->IsString()) {
                    KV_LOG_WARN("ip is wrong");
                    continue;
                }
                if (protocol == nullptr || !protocol->IsString()) {
                    KV_LOG_WARN("protocol is wrong");
                    continue;
                }
                const auto* isPublicValue = member(destination, "isPublic");
                const bool isPublic = isPublicValue != nullptr && isPublicValue->IsTrue();
                const std::string kind = protocol->GetString();
                // An ICMP probe uses no port: its destination may leave "ports" out.
                if ((ports == nullptr && kind != "icmp") || (ports != nullptr && !ports->IsArray())) {
                    KV_LOG_WARN("ports is wrong");
                    continue;
                }
                const std::string address = ip->GetString();
                if (address.empty()) {
                    KV_LOG_ERROR("ip is empty.");
                    continue;
                }
                // A set, so repeated ports are probed once and in rising order: [443, 80, 443]
                // gives two probes, 80 and then 443.
                std::set<uint16_t> portSet;
                if (ports != nullptr) {
                    for (const auto& port : ports->GetArray()) {
                        // 70000 is logged and skipped; a negative number or a text is skipped
                        // silently.
                        if (port.IsUint() && port.GetUint() <= 0xFFFF) {
                            portSet.insert(static_cast<uint16_t>(port.GetUint()));
                        } else if (port.IsUint()) {
                            KV_LOG_WARN("connectivity port %u is not a port, skipped", port.GetUint());
                        }
                    }
                }
                // The strong reference closes a ring from detection to probe to callback and back.
                // It opens when the probe gives up its callback or leaves the containers, so the
                // detection lives as long as a result may come.
                auto callback = [self](const std::string& result, const std::shared_ptr<PingBase>& probe) {
                    self->onPingResult(result, probe);
                };
                // One probe per destination, whatever ports were listed; neither pingTimes nor the
                // settings are passed to it.
                if (kind == "icmp") {
                    auto probe = std::make_shared<IcmpPing>();
                    probe->init(m_ioContext, address, callback);
                    addProbe(probe);
                    continue;
                }
                // A protocol other than these makes no probe and logs nothing.
                for (uint16_t port : portSet) {
                    if (kind == "tcp") {
                        auto probe = std::make_shared<TcpConnectivityPing>();
                        probe->init(m_ioContext, address, port, callback, m_pingTimes, isPublic, m_settings);
                        addProbe(probe);
                    } else if (kind == "udp") {
                        auto probe = std::make_shared<UdpConnectivityPing>();
                        probe->init(m_ioContext, address, port, callback, m_pingTimes, m_settings);
                        addProbe(probe);
                    }
                }
            }
        }
    }
    uint32_t started = 0;
    // Starts the first batch only: of 50 probes with a session size of 20, 30 stay waiting, and
    // each later result starts one more.
    while (started < m_pingSessionSize && !m_waitingPings.empty()) {
        const std::shared_ptr<PingBase> probe = m_waitingPings.front();
        m_waitingPings.pop_front();
        probe->start();
        ++started;
    }
    if (!m_thread.joinable()) {
        // The thread holds the object and the loop, so neither can go while run is working. run
        // returns by itself once the loop has no work left.
        m_thread = std::thread([self = shared_from_this(), io = m_ioContext] {
            try {
                io->run();
            } catch (const std::exception& e) {
                // An exception leaving the thread function would terminate the process; caught
                // here, it only ends the loop.
                KV_LOG_DEBUG("ConnectivityDetection unknow error:%s", e.what());
            }
        });
    }
}

// Called from inside a probe's own handler. The result goes out at once, but the cleanup is
// posted, so the probe is not stopped in the middle of its call and the pending set changes only
// on the loop's thread.
void ConnectivityDetection::onPingResult(const std::string& result, const std::shared_ptr<PingBase>& probe)
{
    if (m_callback) {
        m_callback(result);
    }
    boost::asio::post(*m_ioContext, [self = shared_from_this(), probe] {
        probe->stop();
        const bool erased = self->m_pendingPings.erase(probe) != 0;
        // The completion goes out before the count says finished: whoever reads isFinish() then
        // has the completion handed over already.
        if (self->m_pendingPings.empty() && self->m_callback) {
            self->m_callback("{\"isFinish\":true}");
        }
        // Only a probe that was really in the set counts down; the count is unsigned and would
        // wrap below 0.
        if (erased) {
            --self->m_pendingCount;
        }
    });
    if (!m_waitingPings.empty()) {
        boost::asio::post(*m_ioContext, [self = shared_from_this()] {
            // Checked again because several results may post before one handler runs: two results
            // with one probe waiting post twice, and the second finds the list empty.
            if (!self->m_waitingPings.empty()) {
                const std::shared_ptr<PingBase> next = self->m_waitingPings.front();
                self->m_waitingPings.pop_front();
                next->start();
            }
        });
    }
}

// The order matters: only after the join may this thread touch the containers, and the probes are
// stopped while the loop still exists. A second call finds no loop, no thread and empty
// containers.
void ConnectivityDetection::stop()
{
    kvproxy::assertEngineThread();
    if (m_ioContext) {
        m_ioContext->stop();
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
    for (const auto& probe : m_pendingPings) {
        probe->stop();
    }
    // A waiting probe is in the pending set as well and is stopped twice, so a probe's stop must
    // bear a repeated call, and one without a start.
    for (const auto& probe : m_waitingPings) {
        probe->stop();
    }
    m_pendingPings.clear();
    m_waitingPings.clear();
    m_pendingCount = 0;
    // Handlers that never ran hold references to this object and are destroyed with the loop, once
    // its last holder lets go.
    m_ioContext.reset();
    m_callback = nullptr;
}

} // namespace proxyPing
