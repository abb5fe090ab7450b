/*
 * Gives the relay TCP tunnel the parts that differ for a hop node: the socket, the opening frame
 * and the reading of the node's answer. The option record kept at construction feeds both the
 * opening frame and the scramble key, so it has to be complete before the tunnel is made. The TLS
 * pointer, null or not, settles the kind of connection for the tunnel's whole life. Answers are
 * translated into the relay tunnel's own reply type, which lets the base class treat a hop node
 * like a relay.
 */
#include "multi_hop_session/HopTunnelTcp.h"

#include <algorithm>

#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "multi_hop_session/HopDataFrames.h"
#include "multi_hop_session/HopDataHeader.h"
#include "session/TCPHandshake.h"
#include "session/TLSHandshake.h"

namespace kvproxy {

HopTunnelTcp::HopTunnelTcp(const PbOptionInfo& option, const EndPointAdapter& endpoint, DirectSocketSettings settings,
                           std::shared_ptr<const TlsClientSettings> tls)
    : TunnelTcp(OptionInfo(), endpoint, 0, BufferPtr(), std::move(settings)), m_option(option), m_tls(std::move(tls))
{
    const std::string key = m_option.getField8();
    // The key is taken only at its exact size, since the copy below writes into a fixed array and
    // a longer key would run past its end. With any other size no scramble key is set here.
    if (m_option.extraFlag1() && key.size() == relay::kScrambleKeySize) {
        std::array<uint8_t, relay::kScrambleKeySize> bytes{};
        std::copy(key.begin(), key.end(), bytes.begin());
        setScrambleKey(bytes);
    }
}

HopTunnelTcp::~HopTunnelTcp()
{
    KV_LOG_DEBUG("m_scrambleSentPos: %ld, m_scrambleRecvPos: %ld", static_cast<long>(scrambleSentPosition()),
                 static_cast<long>(scrambleRecvPosition()));
}

const TunnelTcp::LogTexts& HopTunnelTcp::logTexts() const
{
    static const LogTexts texts{"hop tunnel tcp async send message failed, share session is released",
                                "hop tunnel tcp async send message failed, error code:%d, message:%s, %p",
                                "hop tcp get remote address failed, message:%s"};
    return texts;
}

void HopTunnelTcp::logReply(const relay::ReplyView& reply, size_t bytesRead) const
{
    // A node's refusal (a DataAck without success) is not logged.
    if (reply.status == relay::ReplyView::Status::NotReply) {
        KV_LOG_ERROR("invaild tcp header");
    } else if (reply.status == relay::ReplyView::Status::NeedMore && bytesRead < HopDataHeader::kSize) {
        // Shorter than the header: the rest is read before the reply is judged.
        KV_LOG_ERROR("invaild tcp header length:%d", static_cast<int>(bytesRead));
    }
}

std::shared_ptr<Handshake> HopTunnelTcp::makeSocket(boost::asio::io_context& io)
{
    // The no-delay setting is handed only to the plain socket; the TLS one gets just its settings.
    if (m_tls) {
        return std::make_shared<TLSHandshake>(io, m_tls);
    }
    return std::make_shared<TCPHandshake>(io, Singleton<ClientConfigure>::instance()->m_enableNoDelay);
}

BufferPtr HopTunnelTcp::buildConnectHeader() const
{
    return hop::buildDataFrame(m_option.serialize());
}

// The assigned id and the size are filled only for an accepted reply, and the code only for a
// refusal; in the other cases these fields keep their defaults.
relay::ReplyView HopTunnelTcp::readReply(std::span<const uint8_t> stream) const
{
    const hop::DataReply reply = hop::readDataReply(stream);
    relay::ReplyView view;
    switch (reply.status) {
    case hop::DataReply::Status::Accepted:
        view.status = relay::ReplyView::Status::Accepted;
        view.assignedId = reply.channelId;
        view.size = reply.size;
        break;
    case hop::DataReply::Status::Refused:
        view.status = relay::ReplyView::Status::Refused;
        // The relay view holds the code in one byte, so larger codes are capped: 500 becomes 255.
        // A bare cast would turn 256 into 0.
        view.code = static_cast<uint8_t>(std::min<uint32_t>(reply.code, 0xFF));
        break;
    case hop::DataReply::Status::NotReply:
        view.status = relay::ReplyView::Status::NotReply;
        break;
    case hop::DataReply::Status::NeedMore:
        view.status = relay::ReplyView::Status::NeedMore;
        break;
    }
    return view;
}

} // namespace kvproxy
