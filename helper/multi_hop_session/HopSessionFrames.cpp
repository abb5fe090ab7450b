// Hop control session: the login message it composes and the frames it receives (acknowledgement,
// the nodes' pushes, heartbeat replies). The user's name, password and token travel in the
// encrypted Connect and never reach the log.
#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "multi_hop_session/HopControlSession.h"

namespace kvproxy {

namespace {

// A view, not a copy: the string must outlive the span and stay unchanged while it is used.
std::span<const uint8_t> bytesOf(const std::string& text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

} // namespace

// The Connect message is kept between calls. The first call composes all of it; later ones refresh
// the connection state and, outside a reconnection, the connect info, and reuse the user, client
// and node parts. The result is null when the encryption fails or the body is too long for a
// frame.
BufferPtr HopControlSession::buildConnectFrame()
{
    if (m_connect) {
        if (m_state != kReconnecting) {
            m_connect->set_conn_state(ControlChannelProtocol::CONN_CLIENT_REQUEST);
            // Empties the connect id. The reconnecting branch must not call this, or it would
            // erase the id that onConnectAck stored for the node to recognise.
            composeConnectInfo();
        } else {
            // The connect id and configuration of the last successful acknowledgement go back.
            m_connect->set_conn_state(ControlChannelProtocol::CONN_RECONNECT_REQUEST);
        }
        m_connect->set_version("1");
    } else {
        m_connect = std::make_shared<ControlChannelProtocol::Connect>();
        m_connect->set_conn_state(ControlChannelProtocol::CONN_CLIENT_REQUEST);
        // Chosen only when the message is first created, so a later change of the method does not
        // reach a kept message. Any text other than "BRELOX" selects the default type.
        const bool brelox = Singleton<ClientConfigure>::instance()->m_authMethod == "BRELOX";
        m_connect->set_auth_type(brelox ? ControlChannelProtocol::AUTH_TYPE_BRELOX
                                        : ControlChannelProtocol::AUTH_TYPE_DEFAULT);
        m_connect->set_version("1");
        composeUserInfo();
        composeClientInfo();
        composeConnectInfo();
        composeNodeList();
    }
    // Serialised after all fields are set. As an example of the sizes, a message of 100 bytes is
    // padded to a body of 112, and the frame with its header takes 118.
    const std::string plain = m_connect->SerializeAsString();
    std::optional<std::string> body = hop::encryptBody(m_env->settings.hopCipher, bytesOf(plain));
    if (!body) {
        // Nothing goes out: a frame the node cannot decrypt would only fail the login later.
        KV_LOG_ERROR("encrypt connect message failed, mode:%d", static_cast<int>(m_mode));
        return nullptr;
    }
    return hop::buildFrame(hop::kFrameConnect, bytesOf(*body));
}

void HopControlSession::composeUserInfo()
{
    if (!m_connect) {
        KV_LOG_ERROR("compose user info failed.");
        return;
    }
    const ClientConfigure* config = Singleton<ClientConfigure>::instance();
    ControlChannelProtocol::UserInfo* user = m_connect->mutable_user_info();
    user->set_username(config->m_username);
    user->set_password(config->m_password);
    user->set_dev_type(std::to_string(config->m_clientType));
    user->set_dev_sn(config->m_sn);
    user->set_product_line(config->m_productLineType);
    user->set_client_version(config->m_productLineVersion);
    user->set_shunt_identifier(m_area);
    user->set_server_id(config->m_serverId);
    user->set_game_id(std::to_string(m_gameId));
    user->set_game_identifier(config->m_selectZoneFlag);
    // These two run after the plain fields, so a shunt identifier set by the second replaces the
    // area stored above.
    fillUserAuthToken();
    fillUserShuntIdentifier();
}

void HopControlSession::composeClientInfo()
{
    if (!m_connect) {
        KV_LOG_ERROR("compose client info failed.");
        return;
    }
    ControlChannelProtocol::ClientInfo* client = m_connect->mutable_client_info();
    client->set_client_type(ControlChannelProtocol::CLIENT_TYPE_CLIENT);
    client->set_spare_3(0);
}

// Runs for a first login and for each later fresh one. It rewrites only the connect info;
// configuration copied from an earlier acknowledgement stays in the message.
void HopControlSession::composeConnectInfo()
{
    if (!m_connect) {
        KV_LOG_ERROR("compose connect info failed.");
        return;
    }
    ControlChannelProtocol::ConnectInfo* info = m_connect->mutable_connect_info();
    info->set_connect_id(std::string());
    info->set_spare_2(false);
    info->set_keep_time(1800);
}

// Puts the relay chain of the current server into the message. The first chain whose node has the
// server's address is used and the others are ignored.
void HopControlSession::composeNodeList()
{
    if (!m_connect) {
        KV_LOG_ERROR("compose node list failed.");
        return;
    }
    // Creates the list even when no chain matches, so the field is then present but empty. In that
    // case m_outIndex also keeps its previous value.
    m_connect->mutable_node_list();
    const std::string address = serverAddress();
    for (const LinkPath& entry : m_nodeEntries) {
        if (entry.node.ip() != address) {
            continue;
        }
        m_connect->mutable_node_list()->CopyFrom(entry.path);
        // The length of the chain serves as the id of its last node: with three nodes, onPush
        // takes the notice from node id 3 as the end of the login.
        m_outIndex = static_cast<uint32_t>(entry.path.nodes_size());
        KV_LOG_DEBUG("compose NodeList:%s, area:%s, m_outIndex:%d", address.c_str(), m_area.c_str(),
                     static_cast<int>(m_outIndex));
        for (const auto& node : entry.path.nodes()) {
            KV_LOG_DEBUG("hopInfo:%s", node.ip().c_str());
        }
        return;
    }
}

// Handles all whole frames received so far, in order. The state is tested again on each pass
// because a handler may stop the session.
void HopControlSession::onFrames()
{
    while (m_state != kStopped && m_received.size() > 0) {
        const hop::FrameView frame = m_received.front();
        if (frame.status == hop::FrameView::Status::NeedMore) {
            if (m_received.size() > hop::kFrameHeaderSize + 0xFFFF) {
                break; // cannot happen: a frame is never longer
            }
            return; // the rest of the frame comes with a later read
        }
        if (frame.status == hop::FrameView::Status::Bad) {
            KV_LOG_ERROR("wrong buffer:%d, payload len:%d", static_cast<int>(m_received.size()),
                         static_cast<int>(frame.bodyLength));
            // Without a valid header there is no way to tell where the next frame begins, so
            // everything buffered is dropped.
            m_received.clear();
            return;
        }
        std::string body;
        // A frame with another flag still reaches its handler, but with an empty body, whatever
        // length its header gives.
        if (frame.flag == hop::kFrameEncrypted && frame.bodyLength != 0) {
            std::optional<std::string> plain = hop::decryptBody(m_env->settings.hopCipher, m_received.body(frame));
            if (!plain) {
                KV_LOG_ERROR("decrypt data failed.");
                // This discards the frames queued behind the failed one as well.
                m_received.clear();
                return;
            }
            body = std::move(*plain);
        }
        const uint8_t type = frame.type;
        // Removed before the handler runs. The type and body are copies by now, and if a handler
        // emptied the stream first, a later pop would erase past its end.
        m_received.pop(frame);
        switch (type) {
        case hop::kFrameConnectAck:
            onConnectAck(body);
            break;
        case hop::kFrameHeartbeatReply:
            // The reply's body is not looked at; its arrival alone restarts the count.
            m_tickCount = 0;
            break;
        case hop::kFramePush:
            onPush(body);
            break;
        case hop::kFramePushAck:
            onPushAck(body);
            break;
        // Frames of other types are skipped without losing step, since their bytes are already
        // popped.
        default:
            break;
        }
    }
    if (m_state == kStopped) {
        m_received.clear();
    }
}

void HopControlSession::onConnectAck(const std::string& body)
{
    auto ack = std::make_shared<ControlChannelProtocol::ConnectAck>();
    if (!ack->ParseFromString(body)) {
        // The last good acknowledgement stays: its connect id serves the next reconnection.
        KV_LOG_ERROR("parse connect ack message failed.");
        return;
    }
    // Any acknowledgement that parses replaces the stored one, a refusal included.
    m_connectAck = ack;
    switch (ack->conn_state()) {
    case ControlChannelProtocol::CONN_SUCCESS:
        // Kept in the Connect message so that a reconnection can send the id and configuration
        // back.
        if (m_connect) {
            m_connect->mutable_connect_info()->set_connect_id(ack->connect_id());
            m_connect->mutable_config_info()->CopyFrom(ack->config_info());
        }
        // Not yet the end of a login: onPush still waits for the last node's notice, which moves
        // the state to kChainLoggedIn and starts the data-port probe.
        if (m_state == kFreshLoginSent || m_state == kReconnecting) {
            m_state = kConnected;
            KV_LOG_DEBUG("reconnect success, area:%s", m_area.c_str());
        }
        // Has to be done before that last notice, because dataPortDetection probes the ports
        // gathered here.
        collectDataPorts();
        break;
    case ControlChannelProtocol::CONN_FAILED:
        if (ack->has_error_message()) {
            onAuthFailed(ack->error_message().error_code(), ack->error_message().error_msg());
        } else {
            // The state is left as it was; nothing is reported to the delegator.
            KV_LOG_ERROR("connect ack message do not have error message.");
        }
        break;
    case ControlChannelProtocol::CONN_RECONNECT_FAILED:
        onReconnectFailed();
        break;
    default:
        break;
    }
}

// Acts on two pushes only: the force-offline control event and the connect-success notice of a
// node. RPC pushes are accepted and ignored.
void HopControlSession::onPush(const std::string& body)
{
    ControlChannelProtocol::Push push;
    if (!push.ParseFromString(body)) {
        KV_LOG_ERROR("parse push message failed.");
        return;
    }
    KV_LOG_DEBUG("push type:%d, state:%d", static_cast<int>(push.push_type()), static_cast<int>(m_state));
    switch (push.push_type()) {
    case ControlChannelProtocol::PUSH_RPC:
        return;
    case ControlChannelProtocol::PUSH_CONTROL:
        if (push.push_event() == ControlChannelProtocol::PE_FORCE_OFFLINE) {
            onForceOffline(push.offline_code());
        }
        return;
    case ControlChannelProtocol::PUSH_NOTICE:
        if (push.push_event() != ControlChannelProtocol::PE_CONNECT_SUCCESS) {
            return;
        }
        break;
    default:
        KV_LOG_ERROR("unknow push type:%u", static_cast<unsigned>(push.push_type()));
        return;
    }
    const uint32_t node = push.src_node_id();
    KV_LOG_DEBUG(" push->src_node_id():%d, m_outIndex:%d, remote:%s, this:%p, mode:%d, area:%s", static_cast<int>(node),
                 static_cast<int>(m_outIndex), serverAddress().c_str(), static_cast<void*>(this),
                 static_cast<int>(m_mode), m_area.c_str());
    // Only logs the matching node; it changes nothing in the session.
    const auto searchChain = [&] {
        if (!m_connect) {
            return;
        }
        for (const auto& hop : m_connect->node_list().nodes()) {
            if (hop.node_id() == node) {
                KV_LOG_DEBUG("node ip:%s, id:%d, area:%s, auth sucess", hop.ip().c_str(), static_cast<int>(node),
                             m_area.c_str());
                return;
            }
        }
    };
    // With a chain of three, a notice from id 3 completes the login, whatever the state. One from
    // id 1 or 2 only moves a pending login to kConnected.
    if (node == m_outIndex) {
        searchChain();
        onAuthSuccess();
    } else if (m_state == kFreshLoginSent || m_state == kReconnecting) {
        m_state = kConnected;
        KV_LOG_DEBUG("reconnect success, id:%d.", static_cast<int>(node));
    } else {
        searchChain();
    }
}

// Parsed only so that a malformed one is logged; no state depends on it.
void HopControlSession::onPushAck(const std::string& body)
{
    ControlChannelProtocol::PushAck ack;
    if (!ack.ParseFromString(body)) {
        KV_LOG_ERROR("parse push ack message failed.");
    }
}

} // namespace kvproxy
