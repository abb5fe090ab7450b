// Input manager: the input of each mode, the tun messages it posts and the connect record.
#include "client/InputManager.h"

#include <arpa/inet.h>

#include "client/NfsVpnInput.h"
#include "client/SplitFlowInput.h"
#include "client/TunInput.h"
#include "common/AddressText.h"
#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "common/JsonValue.h"

namespace kvproxy {

namespace {

std::string stringOrEmpty(const JsonValue& root, const char* key)
{
    const JsonValue* value = json::member(root, key);
    // The text is built with its length, so a zero character inside the value does not cut it
    // short.
    return json::isString(value) ? std::string(value->GetString(), value->GetStringLength()) : std::string();
}

} // namespace

// Picks the input by control mode. Several modes share one input class and differ only in flags: 4
// passes true to the tun input's start, and 16 turns on its share mode.
bool InputManager::initial(std::shared_ptr<boost::asio::io_context> ioContext, uint32_t gameId)
{
    m_gameId = gameId;
    switch (m_mode) {
    case 0:
    case 1:
    case 4:
    case 16: {
        auto input = std::make_shared<TunInput>(this, std::move(ioContext), m_tunDeviceFactory);
        // Share mode is set before initial(), so the input already knows it when it starts.
        if (m_mode == 16) {
            input->setShareMode(true);
        }
        // The input is held before it is started. One that fails to start therefore stays in
        // m_inputBase, and stop() still reaches it.
        m_inputBase = input;
        if (!input->initial(m_mode == 4)) {
            KV_LOG_ERROR("TunInput initial failed");
            return false;
        }
        return true;
    }
    case 10:
    case 11:
    case 12:
    case 15: {
        auto input = std::make_shared<SplitFlowInput>(this, m_splitFlowSocket);
        m_inputBase = input;
        if (!input->initial(false)) {
            KV_LOG_ERROR("SplitFlowInput initial failed");
            return false;
        }
        return true;
    }
    case 18:
        m_inputBase = std::make_shared<NfsVpnInput>();
        return m_inputBase->initial(false);
    // These modes have no input here. They answer false like a failure but log nothing, so the
    // caller must know the mode to tell the two apart.
    case 2:
    case 3:
    case 8:
    case 9:
        return false;
    default:
        KV_LOG_ERROR("unknow mode type:%d", static_cast<int>(m_mode));
        return false;
    }
}

void InputManager::stop()
{
    if (m_inputBase) {
        m_inputBase->stop();
    }
    // From here on classify() answers "local" and writeToInput() no longer shows DNS answers to
    // the classifier. The hub pointer is left as it is.
    m_callback = nullptr;
}

void InputManager::post(uint32_t type, BufferPtr& buffer)
{
    if (m_intermediary) {
        m_intermediary->onTunMessage(type, buffer, m_gameId);
    }
}

void InputManager::postTunConnected(BufferPtr& buffer)
{
    // Only these modes record the device's details. In other modes, or with an empty buffer, the
    // message is still posted and an earlier record stays.
    if (buffer && !buffer->empty() && (m_mode == 0 || m_mode == 1 || m_mode == 10)) {
        rapidjson::Document document;
        parseConfigText(std::string_view(reinterpret_cast<const char*>(buffer->data()), buffer->size()), document);
        ClientConfig& game = Singleton<ClientConfigure>::instance()->getGameConfig(m_gameId);
        auto info = std::make_shared<ConnectInfo>();
        info->serverAddress = game.m_serverAddress;
        info->vip4 = stringOrEmpty(document, "vip4");
        info->vgw4 = stringOrEmpty(document, "vgw4");
        info->vgw6 = stringOrEmpty(document, "vgw6");
        info->vip6 = stringOrEmpty(document, "vip6");
        info->tunName = stringOrEmpty(document, "tunName");
        info->tunIndex = stringOrEmpty(document, "tunIndex");
        info->tunGuid = stringOrEmpty(document, "tunGuid");
        info->connectedPort = std::to_string(game.m_connectedPort);
        m_connectInfo = info;
    }
    // Posted last, so that whatever the hub calls in response already finds the new record through
    // getConnectInfo().
    post(kTunConnected, buffer);
}

void InputManager::postTunError(BufferPtr& buffer)
{
    post(kTunError, buffer);
}

void InputManager::onInputPacket(BufferPtr& buffer)
{
    // In mode 1 the classifier chooses the receiver: "tunnel" goes to the game's session manager,
    // and any other answer, including the "local" given without a classifier, goes to the packet
    // processor.
    if (m_mode == 1 && buffer) {
        const std::string divert = classify(buffer->data(), static_cast<uint32_t>(buffer->size()));
        post(divert == "tunnel" ? kTunPacketToTunnel : kTunPacketToProcessor, buffer);
        return;
    }
    post(kTunPacketToProcessor, buffer);
}

std::string InputManager::classify(const uint8_t* data, uint32_t length) const
{
    return m_callback ? m_callback(data, length) : std::string("local");
}

void InputManager::writeToInput(BufferPtr& buffer)
{
    // 20 bytes is the shortest IPv4 header, so the reads of bytes 0 and 9 below stay inside the
    // packet.
    if (m_mode == 1 && buffer && m_callback && buffer->size() >= 20) {
        const uint8_t* packet = buffer->data();
        // The low four bits count 32-bit words: a first byte of 0x45 gives 5 * 4 = 20. The source
        // port is the two bytes after the header, high byte first, so 0x00 0x35 reads as 53.
        const size_t headerLength = static_cast<size_t>(packet[0] & 0x0F) * 4;
        // The processor sees every DNS answer (UDP from port 53) before it reaches the device.
        if (packet[9] == 17 && headerLength >= 20 && buffer->size() >= headerLength + 2 &&
            (packet[headerLength] << 8 | packet[headerLength + 1]) == 53) {
            // The answer is ignored: the call only lets the classifier see the bytes, and the
            // packet is written to the input whatever it returns.
            m_callback(packet, static_cast<uint32_t>(buffer->size()));
        }
    }
    if (m_inputBase) {
        m_inputBase->write(buffer);
    }
}

ConnectInfo InputManager::getConnectInfo() const
{
    // Works on a copy, so the fixed values filled in below never reach the stored record. Fields
    // not overwritten, such as vgw6, vip6 and tunGuid, keep what the device reported, or stay at
    // their defaults if nothing was recorded.
    ConnectInfo info = m_connectInfo ? *m_connectInfo : ConnectInfo();
    switch (m_mode) {
    case 2:
    case 3:
    case 4:
    case 8:
    case 9:
    case 10:
        info.vgw4 = "10.10.10.1";
        info.vip4 = "10.10.10.2";
        break;
    case 18: {
        const ClientConfigure* config = Singleton<ClientConfigure>::instance();
        // The record holds both addresses in network byte order; they are turned to host order for
        // the text conversion.
        info.vgw4 = ipv4ToString(ntohl(config->m_tunGW));
        info.vip4 = ipv4ToString(ntohl(config->m_tunIp));
        break;
    }
    default:
        // The remaining modes, 0 and 1 among them, return the recorded connection unchanged and
        // skip the fixed values below.
        return info;
    }
    const ClientConfig& game = Singleton<ClientConfigure>::instance()->getGameConfig(m_gameId);
    info.tunName = "RPC";
    info.serverAddress = game.m_serverAddress;
    info.mode = game.m_mode;
    info.tunIndex = "-1";
    info.connectedPort = std::to_string(game.m_connectedPort);
    return info;
}

} // namespace kvproxy
