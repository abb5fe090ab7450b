// The divert action of one raw IPv4 packet, decided without the stack (the packet classifier of
// the inputs that only sort packets): the dispatcher when the divert document has one, the DNS
// check and the divert policy's route decision otherwise.
#include <cstring>
#include <vector>

#include "client/BufferManager.h"
#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "dispatcher/DefaultDispatcher.h"
#include "divert/DnsResIpToDomain.h"
#include "lwip/LwipManager.h"
#include "lwip/RawPacketView.h"

namespace kvproxy {

namespace {

// Parses one packet, builds source and destination records from it and takes the action from
// exactly one of three branches: the dispatcher, the DNS check or matchOutTag. Two corrections for
// TCP web ports and ICMP follow the branches, so they apply whichever one decided. No flow or
// session is created.
constexpr uint8_t kIcmp = 1;
constexpr uint8_t kTcp = 6;
constexpr uint8_t kUdp = 17;
constexpr uint16_t kDnsPort = 53;
constexpr uint32_t kTcpSkipMask = 0x20;

} // namespace

std::string LwipManager::checkDataHost(const uint8_t* packet, uint32_t length)
{
    std::string reason;
    // A packet that cannot be parsed leaves here with an empty action, before the two corrections
    // at the end could give it one.
    const std::optional<RawPacketView> view = readRawPacket(packet, length, reason);
    if (!view) {
        KV_LOG_DEBUG("check data host: dropped, %s", reason.c_str());
        return std::string();
    }
    ClientConfigure* config = Singleton<ClientConfigure>::instance();
    EndPoint destination = makeEndPoint(view->destination, view->destinationPort, view->protocol, "tunnel");
    EndPoint source = makeEndPoint(view->source, view->sourcePort, view->protocol, "tunnel");
    destination->m_isGame = 1;
    destination->setGameId(config->m_gameId);
    const uint8_t* payload = packet + view->payloadOffset;
    const bool toGateway = lwip_ntohl(view->destination) == kVirtualGateway;
    // Either port may be 53, so questions and answers both count. Fragments are left out because a
    // fragment does not hold a whole DNS message, and later ones have no UDP header.
    const bool isDns = view->protocol == kUdp && !view->fragment &&
                       (view->sourcePort == kDnsPort || view->destinationPort == kDnsPort);

    std::string result;
    if (hasDispatcherSection()) {
        std::shared_ptr<dispatcher::DefaultDispatcher> dispatcher = currentDispatcher();
        if (!dispatcher) {
            // nothing decided
        } else if (view->protocol == kIcmp && toGateway) {
            result = "tunnel";
        } else {
            if (isDns) {
                checkDnsData(payload, view->payloadLength);
            }
            auto outbound = std::make_shared<dispatcher::OutboundContext>(destination);
            BufferPtr buffer = Singleton<BufferManager>::instance()->allocateSized(view->payloadLength);
            buffer->append(payload, view->payloadLength);
            const std::string host = Singleton<DnsResIpToDomain>::instance()->getDomain(destination->ipv4HostOrder());
            if (view->protocol == kUdp || view->protocol == kIcmp) {
                auto routing = dispatcher::CreateRoutingContext(source, destination, buffer, host);
                if (routing) {
                    dispatcher->Dispatch(routing, outbound);
                }
            } else if (view->protocol == kTcp) {
                // TCP is dispatched without payload, while UDP and ICMP above hand theirs over.
                // Any other protocol gets no dispatch call, and its outbound context stays as
                // constructed.
                auto routing = dispatcher::CreateRoutingContext(source, destination, nullptr, host);
                if (routing) {
                    routing->skipMask = kTcpSkipMask;
                    dispatcher->CheckNoLocalDispatch(routing, outbound);
                }
            }
            KV_LOG_DEBUG("check data host:%s:%s,type:%s", host.c_str(), destination->addressPortText().c_str(),
                         destination->divertType().c_str());
            result = outbound->remoteEndpoint ? outbound->remoteEndpoint->divertType() : std::string();
        }
    } else if (isDns) {
        // The DNS check may rewrite answer addresses in place; the packet's checksums must then
        // be made right again, whatever the mode, or the client drops the answer.
        std::vector<uint8_t> before(payload, payload + view->payloadLength);
        result = checkDnsData(payload, view->payloadLength);
        // The emptiness test comes first because an empty vector may return a null data pointer,
        // which memcmp must not get even for length 0.
        if (!before.empty() && std::memcmp(before.data(), payload, before.size()) != 0) {
            // This writes through the const pointer into the caller's buffer, so the packet must
            // lie in writable memory.
            recalcIpChecksums(const_cast<uint8_t*>(packet), length);
        }
    } else {
        result = matchOutTag(source, destination);
    }

    // With a service port set, a "local" TCP packet to 443 becomes "tunnel", while one to 8443
    // stays "local". A "block" is untouched.
    if (view->protocol == kTcp && (view->destinationPort == 443 || view->destinationPort == 80) && result == "local" &&
        config->m_servicePort != 0) {
        result = "tunnel";
    }
    // With ICMP closed this replaces any earlier result, even "block" or an empty one; pings to
    // the virtual gateway keep theirs.
    if (view->protocol == kIcmp && !config->m_icmpOpen && !toGateway) {
        result = "local";
    }
    return result;
}

} // namespace kvproxy
