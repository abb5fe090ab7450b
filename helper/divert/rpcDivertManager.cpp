// Divert RPC receiver: a credential-checked Unix datagram socket on the engine's loop, and the
// black-route message it carries.
#include "divert/rpcDivertManager.h"

#include <arpa/inet.h>

#include <cstring>
#include <optional>

#include <boost/asio/ip/address.hpp>

#include "common/AddressText.h"
#include "common/EngineThread.h"
#include "common/FarloLog.h"

namespace kvproxy {

// initial() reads both values when it opens the socket, so a change made while the receiver runs
// takes effect only after stop() and another initial(). stop() leaves them in place, which lets
// the receiver be reopened without setting them again.
void RpcDivertManager::setSocket(std::string path, std::string group)
{
    m_socketPath = std::move(path);
    m_group = std::move(group);
}

void RpcDivertManager::initial(const std::shared_ptr<boost::asio::io_context>& loop, const Endpoint& endpoint,
                               Callback callback)
{
    assertEngineThread();
    const std::string& address = endpoint.address;
    const uint32_t port = endpoint.port;
    // An endpoint that does not switch the receiver on is a normal configuration, so this returns
    // without logging. The port only has to be in range: the socket is opened on m_socketPath, and
    // the port appears again only in the debug line.
    if (address.empty() || port == 0 || port > 65535 || !loop) {
        return;
    }
    if (m_running.load()) {
        return;
    }
    boost::system::error_code parseError;
    const auto parsed = boost::asio::ip::make_address(address, parseError);
    std::string error;
    if (parseError) {
        error = parseError.message();
    } else if (!parsed.is_v4() || !parsed.is_loopback()) {
        // The endpoint names this machine or nothing.
        error = "divert rpc listens on loopback only";
    } else if (m_socketPath.empty()) {
        error = "no divert rpc socket is configured";
    }
    // The data handler holds a bare `this`, so the manager must outlive the socket or close it
    // through stop(). The socket stays in a local until it has opened; a failed start therefore
    // leaves every member as it was, and a later call can try again.
    auto socket = std::make_shared<CheckedDatagramSocket>(
        loop, CheckedDatagramSocket::Handlers{
                  [this](const uint8_t* data, size_t size, const platform::DatagramSender&) { onDatagram(data, size); },
                  [](int uid) { KV_LOG_ERROR("divert rpc message from uid %d dropped", uid); },
                  [](const std::string& reason) {
                      KV_LOG_DEBUG("divert rpc input read message failed, message:%s", reason.c_str());
                  }});
    // The short circuit keeps the socket from being opened once an earlier check has set an error.
    // The last test supplies a text when open() fails without giving a reason, since the branch
    // below detects failure only by a non-empty error.
    if (error.empty() && !socket->open(m_socketPath, m_group, error) && error.empty()) {
        error = "cannot open " + m_socketPath;
    }
    if (!error.empty()) {
        KV_LOG_ERROR("initial divert rpc failed , message:%s", error.c_str());
        return;
    }
    m_loop = loop;
    m_routeAdapter = std::make_shared<RouteAdapter>();
    m_divertRpcSocket = socket;
    m_callback = std::move(callback);
    KV_LOG_DEBUG("RpcDivertManager initial:%s:%d on %s", address.c_str(), static_cast<int>(port), m_socketPath.c_str());
    m_running.store(true);
}

std::optional<uint32_t> RpcDivertManager::parseMessage(const uint8_t* data, size_t size, std::string& reason)
{
    // Eight bytes are the type and the address; both copies below rely on this check. On a
    // little-endian machine the bytes 05 00 00 00 0A 00 00 01 give type 5 and return 0x0A000001,
    // which is 10.0.0.1.
    if (size < 8) {
        reason = "divert rpc udp buffer length wrong:" + std::to_string(size);
        return std::nullopt;
    }
    uint32_t type = 0;
    std::memcpy(&type, data, 4);
    if (type != kBlackRoute) {
        reason = "unknow rpc divert message:" + std::to_string(static_cast<int>(type));
        return std::nullopt;
    }
    uint32_t networkOrder = 0;
    std::memcpy(&networkOrder, data + 4, 4);
    return ntohl(networkOrder);
}

void RpcDivertManager::onDatagram(const uint8_t* data, size_t size)
{
    assertEngineThread();
    std::string reason;
    const std::optional<uint32_t> address = parseMessage(data, size, reason);
    if (!address) {
        KV_LOG_ERROR("%s", reason.c_str());
        return;
    }
    // Copies: the callback may stop the receiver.
    const Callback callback = m_callback;
    // Holding the adapter here keeps it alive even if the callback calls stop(), so the address
    // still reaches it as a black route after the member has been reset.
    const std::shared_ptr<RouteAdapter> adapter = m_routeAdapter;
    if (callback) {
        callback(*address, "local");
    }
    const std::string text = ipv4ToString(*address);
    if (adapter) {
        adapter->addBlackRoute(text);
    }
    KV_LOG_DEBUG("add black route:%s", text.c_str());
}

// Harmless when nothing was started: the socket is tested first and the other resets work on empty
// members. Clearing m_running is what lets initial() open the receiver again.
void RpcDivertManager::stop()
{
    assertEngineThread();
    if (m_divertRpcSocket) {
        m_divertRpcSocket->close();
        m_divertRpcSocket.reset();
    }
    m_loop.reset();
    m_routeAdapter.reset();
    m_callback = nullptr;
    m_running.store(false);
}

} // namespace kvproxy
