// Does an address answer ICMP echo through the tunnel of a game area? The input side of a short
// flow session whose output is that area's ICMP tunnel transport: it sends one echo request
// carrying a fixed 32-character token and reports (true, address) for every echo reply that
// carries the token, (false, address) for other replies of the request's length. A request the
// output cannot take yet waits until the session calls startRead. The selector closes it when its
// batch ends. Engine thread only.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <utility>

#include "session/InputTransportBase.h"

namespace kvproxy {

class GameDetectionDstConnectivity : public InputTransportBase {
public:
    using ResultCallback = std::function<void(bool reached, const std::string& address)>;
    static constexpr const char* kToken = "5d41402abc4b2a76b9719d911017c592";
    static constexpr size_t kMessageSize = 40;

    // Keeps the destination and the callback and sends the request.
    void start(std::shared_ptr<EndPointAdapter> destination, ResultCallback callback);

    // InputTransportBase
    size_t sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& endpoint) override;
    size_t uploadUdp(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& endpoint) override;
    // Forgets the destination, the callback and what waits; later replies report nothing.
    void close() override;
    void shutdown() override { close(); }
    std::string text() const override { return std::string(); }
    void startRead() override;

    size_t pending() const { return m_pending.size(); }

private:
    std::shared_ptr<EndPointAdapter> m_destination;
    ResultCallback m_callback;
    std::list<std::pair<BufferPtr, std::shared_ptr<EndPointAdapter>>> m_pending;
};

} // namespace kvproxy
