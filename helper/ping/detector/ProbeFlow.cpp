// Probe flows (see the header).
#include "ping/detector/ProbeFlow.h"

#include <boost/system/system_error.hpp>

#include "common/FarloLog.h"
#include "common/ip/IPv4Addr.h"

namespace kvproxy {

namespace {
// Supplies the parts of a probe's flow: an ICMP endpoint made from address text, a tunnel output
// that the hub makes for it, and a bound session joining that output to the probe's input. An
// unreadable address, a refused output and a missing transport each come back as null, so the
// result of hubOutput can go into openProbeFlow unchecked.
constexpr uint8_t kIcmp = 1;
}

std::shared_ptr<EndPointAdapter> probeTarget(const std::string& address, const std::string& area)
{
    const std::optional<uint32_t> ip = IPv4::readAddress(address);
    if (!ip) {
        return nullptr;
    }
    return std::make_shared<EndPointAdapter>(*ip, 0, kIcmp, area, 0, 0);
}

EndPointAdapter probeSource(const EndPointAdapter& target)
{
    EndPointAdapter source(0, 0, target.transportProtocol(), target.divertType(), 0, 0);
    source.setGameId(target.gameId());
    return source;
}

std::shared_ptr<OutputTransportBase> hubOutput(IntermediaryBase& hub, const EndPointAdapter& target, uint32_t gameId)
{
    // The hub works on local copies, so the caller's target stays as it was whatever the call does
    // to them.
    EndPointAdapter remote(target);
    EndPointAdapter local = probeSource(target);
    try {
        return hub.onDataMessage(remote, local, gameId);
    } catch (const boost::system::system_error& error) {
        KV_LOG_DEBUG("probe flow output failed, ip:%s, message:%s", target.addressText().c_str(), error.what());
        return nullptr;
    }
}

std::shared_ptr<FlowSession> openProbeFlow(const std::shared_ptr<boost::asio::io_context>& io,
                                           const std::shared_ptr<InputTransportBase>& input,
                                           const std::shared_ptr<OutputTransportBase>& output,
                                           const std::string& divertType)
{
    // Checked before the input is touched, so a refused join leaves its divert type unchanged.
    if (!input || !output) {
        return nullptr;
    }
    input->setDivertType(divertType);
    auto session = std::make_shared<FlowSession>(io, input, output);
    session->bind();
    return session;
}

} // namespace kvproxy
