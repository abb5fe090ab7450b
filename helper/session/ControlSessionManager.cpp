// Per-game table of control objects: flow transports with their fallbacks, and requests spread
// over every object.
#include "session/ControlSessionManager.h"

#include "common/FarloLog.h"

namespace kvproxy {

namespace {

// Keeps control objects by name and finds one that will carry a new flow: first the object named
// by the destination's divert type, then a default, then whatever else is in the table, until one
// returns a transport. The hub and the tun-device notices go to the "tunnel" object alone, while
// pause, resume, network changes and stop reach the whole table. Objects must be added before the
// calls meant for them, since nothing is replayed to a late one.
const char* kTunnel = "tunnel";
const char* kLocal = "local";

// Used for log lines only. It relies on the numeric values of Protocol: 0 and 1 are named, and any
// other value reads as icmp.
const char* protocolName(int protocol)
{
    return protocol == 0 ? "tcp" : protocol == 1 ? "udp" : "icmp";
}

} // namespace

void ControlSessionManager::addControlSession(const std::string& name, std::shared_ptr<ControlBase> control)
{
    // A null object is ignored, so it cannot displace a working one. A second object under the
    // same name replaces the first.
    if (control) {
        m_controlSessions[name] = std::move(control);
    }
}

void ControlSessionManager::setIntermediary(const std::shared_ptr<IntermediaryBase>& hub)
{
    // The manager's own base takes the hub even when there is no tunnel object yet.
    // addControlSession does not pass it on, so the tunnel has to be in the table before this call
    // to receive it.
    MessagePost::setIntermediary(hub);
    std::shared_ptr<ControlBase> tunnel = find(kTunnel);
    if (!tunnel) {
        return;
    }
    // Every control object kind that takes the hub posts through MessagePost.
    if (auto* post = dynamic_cast<MessagePost*>(tunnel.get())) {
        post->setIntermediary(hub);
        return;
    }
    KV_LOG_ERROR("set tunnel setIntermediary failed");
}

std::shared_ptr<ControlBase> ControlSessionManager::find(const std::string& name) const
{
    auto it = m_controlSessions.find(name);
    return it == m_controlSessions.end() ? nullptr : it->second;
}

std::shared_ptr<OutputTransportBase>
ControlSessionManager::createSession(Protocol protocol, EndPointAdapter& destination, EndPointAdapter& source)
{
    const char* kind = protocolName(static_cast<int>(protocol));
    // Each object is asked with copies: the records themselves are never handed over.
    auto ask = [&](const std::shared_ptr<ControlBase>& control) -> std::shared_ptr<OutputTransportBase> {
        // Fresh copies for each attempt: an object may rewrite an address and still return null,
        // and the next one must not see that change. The copies are taken at the moment of asking,
        // so a divert type set just before is seen.
        EndPointAdapter first = destination;
        EndPointAdapter second = source;
        switch (protocol) {
        case Protocol::Tcp:
            return control->createTcpSession(first, second);
        case Protocol::Udp:
            return control->createUdpSession(first, second);
        case Protocol::Icmp:
            return control->createIcmpSession(first, second);
        }
        return nullptr;
    };

    // Only TCP is renamed; a UDP or ICMP flow marked "cdn" is looked up under that name.
    if (protocol == Protocol::Tcp && destination.divertType() == "cdn") {
        KV_LOG_DEBUG("%s cdn_type to local_type", destination.addressPortText().c_str());
        destination.setDivertType(kLocal);
    }
    // Held as a copy because the destination's divert type may be changed further down, while the
    // choice of fallback and the log lines need the name the flow came with.
    const std::string name = destination.divertType();
    if (std::shared_ptr<ControlBase> named = find(name)) {
        if (auto transport = ask(named)) {
            return transport;
        }
    } else {
        KV_LOG_DEBUG("%s control session is nullptr, create %s session failed", name.c_str(), kind);
    }

    // Reached when the named object is missing or returned null. With the name "tunnel" the same
    // object can be asked three times for one flow: above, here and in the loop below, so a
    // refused request must be repeatable.
    std::shared_ptr<OutputTransportBase> result;
    if (protocol == Protocol::Icmp) {
        if (std::shared_ptr<ControlBase> tunnel = find(kTunnel)) {
            result = ask(tunnel);
            KV_LOG_DEBUG("%s control session is nullptr, create default icmp session", name.c_str());
        }
    } else if (name == "cn2_download") {
        if (std::shared_ptr<ControlBase> local = find(kLocal)) {
            result = ask(local);
        }
    } else if (std::shared_ptr<ControlBase> tunnel = find(kTunnel)) {
        if (protocol == Protocol::Tcp) {
            // Has to come before ask, which copies the destination; the caller also sees the new
            // name afterwards.
            destination.setDivertType(kTunnel);
        }
        result = ask(tunnel);
    }

    if (!result) {
        // Last resort: the first object to return a transport wins, in table order. If none does,
        // the result is null and a TCP destination keeps the name tried last.
        for (const auto& [candidate, control] : m_controlSessions) {
            if (!control) {
                continue;
            }
            if (protocol == Protocol::Tcp) {
                destination.setDivertType(candidate);
            }
            result = ask(control);
            if (result) {
                KV_LOG_DEBUG("control session is nullptr, create %s %s session", candidate.c_str(), kind);
                break;
            }
        }
    }
    if (protocol != Protocol::Icmp) {
        KV_LOG_DEBUG("%s control session is nullptr, create default %s session", name.c_str(), kind);
    }
    return result;
}

std::shared_ptr<OutputTransportBase> ControlSessionManager::createTcpSession(EndPointAdapter& destination,
                                                                             EndPointAdapter& source)
{
    // The caller's destination may come back with another divert type, for example "local" in
    // place of "cdn".
    return createSession(Protocol::Tcp, destination, source);
}

std::shared_ptr<OutputTransportBase> ControlSessionManager::createUdpSession(EndPointAdapter& destination,
                                                                             EndPointAdapter& source)
{
    // For UDP, as for ICMP, the caller's records stay unchanged, since only TCP flows are renamed.
    return createSession(Protocol::Udp, destination, source);
}

std::shared_ptr<OutputTransportBase> ControlSessionManager::createIcmpSession(EndPointAdapter& destination,
                                                                              EndPointAdapter& source)
{
    return createSession(Protocol::Icmp, destination, source);
}

void ControlSessionManager::pause()
{
    // The tunnel goes first, ahead of the table's order. The loop reaches it again, so its pause
    // must bear a second call; resume below works the same way.
    if (std::shared_ptr<ControlBase> tunnel = find(kTunnel)) {
        tunnel->pause();
    }
    for (const auto& [name, control] : m_controlSessions) {
        if (control) {
            control->pause();
        }
    }
}

void ControlSessionManager::resume()
{
    if (std::shared_ptr<ControlBase> tunnel = find(kTunnel)) {
        tunnel->resume(std::string());
    }
    for (const auto& [name, control] : m_controlSessions) {
        if (control) {
            control->resume(std::string());
        }
    }
}

void ControlSessionManager::networkChanged(bool useMobileLink)
{
    for (const auto& [name, control] : m_controlSessions) {
        if (control) {
            control->networkChanged(useMobileLink);
        }
    }
}

void ControlSessionManager::stop()
{
    // Stopped from a copy: a control object may call back into its manager while it stops.
    auto controls = std::move(m_controlSessions);
    // A moved-from container has no guaranteed content. Clearing it makes sure that a lookup made
    // from a callback during the stops finds nothing.
    m_controlSessions.clear();
    for (auto& [name, control] : controls) {
        if (control) {
            control->stop();
        }
    }
}

void ControlSessionManager::tunConnected(BufferPtr& buffer)
{
    // No fallback to other objects here: without a tunnel the notice is logged and dropped, as in
    // the two methods below.
    if (std::shared_ptr<ControlBase> tunnel = find(kTunnel)) {
        tunnel->tunConnected(buffer);
        return;
    }
    KV_LOG_ERROR("tunConnected failed, tunnel type is nullptr");
}

void ControlSessionManager::tunError(BufferPtr& buffer)
{
    if (std::shared_ptr<ControlBase> tunnel = find(kTunnel)) {
        tunnel->tunError(buffer);
        return;
    }
    KV_LOG_ERROR("tunError failed, tunnel type is nullptr");
}

void ControlSessionManager::tunReceive(BufferPtr& buffer)
{
    if (std::shared_ptr<ControlBase> tunnel = find(kTunnel)) {
        tunnel->tunReceive(buffer);
        return;
    }
    KV_LOG_ERROR("tunReceive failed, tunnel type is nullptr");
}

} // namespace kvproxy
