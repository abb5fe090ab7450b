/*
 * Builds a DNS query for a host name, has the hub pick an output for it, and joins that output to
 * a UDP input whose send function hands the first answer to the caller. The query is built first,
 * so a name that cannot be encoded costs nothing further. The resolver endpoint must be complete
 * before the hub sees a copy of it, and the session must be bound and given its output callback
 * before the query is pushed in.
 */
#include "rpc/TunnelQuestion.h"

#include <exception>

#include "client/BufferManager.h"
#include "client/IntermediaryBase.h"
#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "dns/dnsParser.h"
#include "dns/dnsUdp.h"
#include "nfs/NfsSession.h"

namespace kvproxy {

namespace {

constexpr uint16_t kDnsPort = 53;
constexpr uint8_t kProtocolUdp = 17;
constexpr uint8_t kProtocolTcp = 6;

} // namespace

AskedQuestion askThroughTunnel(const std::shared_ptr<boost::asio::io_context>& io, IntermediaryBase* hub,
                               const TunnelQuestion& question, std::function<void(const BufferPtr&)> onAnswer)
{
    const std::vector<uint8_t> bytes = DnsParser().buildQuery(question.host);
    if (bytes.empty()) {
        KV_LOG_ERROR("the domain:%s cannot be put in a dns query", question.host.c_str());
        return AskedQuestion{nullptr, true};
    }
    const ClientConfigure* config = Singleton<ClientConfigure>::instance();
    // Only the first configured entry is tried: if its text is refused below, the question ends
    // there and the fallback is not used.
    const std::string server =
        config->m_localdnsservers.empty() ? kFallbackTunnelResolver : config->m_localdnsservers.front();
    auto resolver = std::make_shared<EndPointAdapter>(0, kDnsPort, kProtocolUdp, question.action, 0, 0);
    try {
        resolver->setIpv4Address(server);
    } catch (const std::exception& error) {
        KV_LOG_ERROR("dns server %s unusable: %s", server.c_str(), error.what());
        return AskedQuestion{};
    }
    resolver->setGameId(question.gameId);
    resolver->m_isGame = question.isGame;
    resolver->m_processName = question.processName;
    BufferPtr buffer = Singleton<BufferManager>::instance()->allocateSized(static_cast<uint32_t>(bytes.size()));
    buffer->append(bytes.data(), bytes.size());
    KV_LOG_DEBUG("dns dst endpoint:%s, dns buffer size:%d, dns packet size:%d", resolver->addressPortText().c_str(),
                 static_cast<int>(buffer->size()), static_cast<int>(bytes.size()));

    // The flag is shared because the callback outlives this call and copies of it must agree. It
    // is set before onAnswer runs, so an answer that arrives from inside onAnswer is dropped too.
    auto answered = std::make_shared<bool>(false);
    auto input = std::make_shared<DnsUdp>(io, [onAnswer = std::move(onAnswer), answered](BufferPtr answer) {
        if (*answered) {
            return; // one answer decides the flow
        }
        *answered = true;
        onAnswer(answer);
    });
    // The question goes the way its host's action says, and its session is of that type (the
    // hand-over manager counts the download line's questions by it).
    input->setDivertType(question.action);
    EndPointAdapter remote(*resolver);
    EndPointAdapter local(0, 0, kProtocolUdp, question.action, 0, 0);
    // A null hub ends the same way as a hub without an output: an empty session with unaskable
    // false.
    std::shared_ptr<OutputTransportBase> output = hub ? hub->onDataMessage(remote, local, question.gameId) : nullptr;
    if (!output) {
        KV_LOG_ERROR("[dns udp]: transporter get or seesion get failed !");
        return AskedQuestion{};
    }
    auto session = std::make_shared<NfsSession>(io, input, output,
                                                std::make_shared<EndPointAdapter>(0, 0, kProtocolTcp, "tunnel", 0, 0));
    session->bind();
    if (question.createOutput) {
        session->setCreateOutputCallback(question.createOutput);
    }
    session->inspectUdpUpload(buffer, resolver);
    return AskedQuestion{session, false};
}

} // namespace kvproxy
