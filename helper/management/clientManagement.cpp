// Management query answer: session records as protocol buffers.
#include "management/clientManagement.h"

#include <exception>

#include "client/BufferManager.h"
#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "management/SessionInfoManager.h"
#include "management/sessionInfo.pb.h"

namespace kvproxy {

// Answers a session list query by copying each stored record into a protocol buffer message and
// passing the encoded bytes, then an end marker, to a sender supplied by the caller. The object
// has no state of its own: records come from the session bookkeeping and the remaining fields from
// the configuration. One instance is created on first use and shared by all callers.
clientManagement* clientManagement::getInstance()
{
    static clientManagement instance;
    return &instance;
}

std::string protocolName(uint8_t protocol)
{
    switch (protocol) {
    case 1:
        return "ICMP";
    case 6:
        return "TCP";
    case 17:
        return "UDP";
    default:
        // The uint8_t is promoted to int here, so 47 becomes the text "47" and not a character.
        return std::to_string(protocol);
    }
}

void clientManagement::fillSessionInfo(const SessionInfo& info, proxyProto::SessionInfos& infos) const
{
    const ClientConfigure* config = Singleton<ClientConfigure>::instance();
    // The message owns the new entry; the pointer is only for filling it in.
    proxyProto::SessionInfo* entry = infos.add_infos();
    entry->set_dnsinfo(info.dns());
    entry->set_dstaddress(info.remoteAddress() + ":" + std::to_string(info.remotePort()));
    // Records carry an empty source address and port 0, so this comes out as ":0".
    entry->set_srcaddress(info.sourceAddress() + ":" + std::to_string(info.sourcePort()));
    entry->set_area(info.area());
    // Read from the configuration at query time, as is the NAT setting below, so these describe
    // the current settings and not those at the flow's start.
    entry->set_mtu(config->m_mtu);
    entry->set_proto(protocolName(info.protocol()));
    entry->set_connecttime(info.connectTime());
    entry->set_natopen(config->m_natOpen);
}

void clientManagement::showClientSessionList(const ReplySender& send)
{
    try {
        proxyProto::SessionInfos infos;
        for (const auto& record : Singleton<SessionInfoManager>::instance()->getSessionList()) {
            if (record) {
                fillSessionInfo(*record, infos);
            }
        }
        const std::string encoded = infos.SerializeAsString();
        // Room for at least the one-byte end marker, which reuses the buffer.
        const size_t room = encoded.empty() ? 1 : encoded.size();
        BufferPtr buffer = Singleton<BufferManager>::instance()->allocateSized(static_cast<uint32_t>(room));
        buffer->append(encoded.data(), encoded.size());
        send(buffer->data(), buffer->size());
        const uint8_t endMarker = 0xFF;
        // Emptied first so that the marker goes out alone and not behind the session list. The
        // first send must therefore be done with the memory when it returns.
        buffer->setSize(0);
        buffer->append(&endMarker, 1);
        send(buffer->data(), buffer->size());
    } catch (const std::exception& error) {
        KV_LOG_ERROR("show client session list failed, error:%s", error.what());
    }
}

} // namespace kvproxy
