// The control objects of one game, by divert-type name ("tunnel", "local", "cn2",
// "cn2_download", area names, out tags), and the two jobs done over them: giving every new flow
// of the game its output transport (the object its divert type names, with fixed fallbacks), and
// spreading the engine's requests (pause, resume, network change, stop, tun events) over them.
// Engine thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "client/MessagePost.h"
#include "session/ControlBase.h"

namespace kvproxy {

class ControlSessionManager : public MessagePost {
public:
    explicit ControlSessionManager(uint32_t gameId) : m_gameId(gameId) {}

    // Stores a control object under its name, replacing (and releasing, not stopping) an earlier
    // one; a null object is ignored and leaves an object stored under the name in place.
    void addControlSession(const std::string& name, std::shared_ptr<ControlBase> control);
    // Stores the hub and hands it to the "tunnel" object when that object posts to a hub; a
    // "tunnel" object that does not logs "set tunnel setIntermediary failed".
    void setIntermediary(const std::shared_ptr<IntermediaryBase>& hub) override;

    // The flow's transport: the object named by the destination's divert type, else the first
    // fallback ("local" for "cn2_download" over TCP and UDP, "tunnel" otherwise), else the first
    // object in name order that makes one. TCP turns "cdn" into "local" first and leaves the
    // destination's divert type naming the object asked last; UDP and ICMP keep it.
    std::shared_ptr<OutputTransportBase> createTcpSession(EndPointAdapter& destination, EndPointAdapter& source);
    std::shared_ptr<OutputTransportBase> createUdpSession(EndPointAdapter& destination, EndPointAdapter& source);
    std::shared_ptr<OutputTransportBase> createIcmpSession(EndPointAdapter& destination, EndPointAdapter& source);

    // "tunnel" first, then every object in name order (so "tunnel" twice).
    void pause();
    void resume();
    void networkChanged(bool useMobileLink);
    // Stops every object in name order and forgets them all; the hub stays.
    void stop();
    // Passed to the "tunnel" object only.
    void tunConnected(BufferPtr& buffer);
    void tunError(BufferPtr& buffer);
    void tunReceive(BufferPtr& buffer);

    std::shared_ptr<ControlBase> find(const std::string& name) const;
    size_t size() const { return m_controlSessions.size(); }
    uint32_t gameId() const { return m_gameId; }
    const std::shared_ptr<IntermediaryBase>& intermediary() const { return m_intermediary; }

private:
    enum class Protocol { Tcp, Udp, Icmp };
    std::shared_ptr<OutputTransportBase> createSession(Protocol protocol, EndPointAdapter& destination,
                                                       EndPointAdapter& source);

    uint32_t m_gameId;
    // Byte-wise name order: every pass visits "cn2", "cn2_download", "local", "tunnel", ... so.
    std::map<std::string, std::shared_ptr<ControlBase>> m_controlSessions;
};

} // namespace kvproxy
