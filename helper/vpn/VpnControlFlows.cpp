// The VPN control manager's side of the VPN interface: bringing it up and down, its packets both
// ways, and the flow outputs made on it.
#include <arpa/inet.h>

#include "client/IntermediaryBase.h"
#include "common/FarloLog.h"
#include "common/Singleton.h"
#include "lwip/LwipOutputIcmp.h"
#include "lwip/LwipOutputTcp.h"
#include "lwip/LwipOutputUdp.h"
#include "lwip/LwipStack.h"
#include "vpn/NatService.h"
#include "vpn/VpnControlManager.h"

namespace kvproxy {

namespace {

// The interface holds the VPN address alone: its connections are bound to it, so no route of
// the interface is ever looked up.
constexpr uint32_t kHostMask = 0xFFFFFFFFU;

} // namespace

void VpnControlManager::bringStackUp()
{
    // The stack is a singleton that can outlive this manager, so its output callback holds a weak
    // pointer; once the manager is gone, packets the interface still emits are dropped.
    std::weak_ptr<VpnControlManager> weak = weak_from_this();
    auto output = [weak](const BufferPtr& packet) {
        if (auto self = weak.lock()) {
            self->sendPacket(packet);
        }
    };
    // bringUp has to stand before the flag: with the operands swapped, a login accepted while the
    // interface is up would short-circuit and leave the old address in place. A failed repeat
    // keeps the flag true, so bringStackDown() still takes the interface down.
    m_stackUp = Singleton<LwipStack>::instance()->bringUp(m_ioContext, htonl(m_vip), kHostMask, 0, std::move(output)) ||
                m_stackUp;
}

void VpnControlManager::bringStackDown()
{
    // Only a manager whose bringUp succeeded takes the shared interface down, and the cleared flag
    // turns further calls into no-ops, as when the destructor runs after stop().
    if (m_stackUp) {
        m_stackUp = false;
        Singleton<LwipStack>::instance()->bringDown();
    }
}

void VpnControlManager::deliverPacket(const BufferPtr& packet)
{
    LwipStack* stack = Singleton<LwipStack>::instance();
    // Ownership is asked about the packet as it arrived, before modifyDownload() rewrites it in
    // place. With the interface down the stack is not asked, and the packet goes the hub's way.
    if (m_stackUp && stack->owns(packet->data(), packet->size())) {
        stack->lwipDataInput(packet);
        return;
    }
    if (m_natService) {
        m_natService->modifyDownload(packet->data(), packet->size());
    }
    if (m_intermediary) {
        BufferPtr posted = packet;
        m_intermediary->onTunMessage(kTunPacketToInput, posted, m_gameId);
    }
}

LwipStack* VpnControlManager::stackForFlows(bool icmp) const
{
    LwipStack* stack = Singleton<LwipStack>::instance();
    // Both conditions are needed: a paused or reconnecting manager is refused even while the stack
    // stays initialized.
    if (m_state == Online && stack->initialized) {
        return stack;
    }
    if (icmp) {
        KV_LOG_ERROR("vpn control manager bindICMP faied, state %d", static_cast<int>(m_state));
    } else {
        KV_LOG_ERROR("vpn control manager connect faied, state %d, lwipstack Initialized %d", static_cast<int>(m_state),
                     stack->initialized ? 1 : 0);
    }
    return nullptr;
}

std::shared_ptr<OutputTransportBase> VpnControlManager::createTcpSession(EndPointAdapter& first,
                                                                         EndPointAdapter& second)
{
    LwipStack* stack = stackForFlows(false);
    if (stack == nullptr) {
        return nullptr;
    }
    auto output = std::make_shared<LwipOutputTcp>(stack->ioContext, first, second, LwipOutputTcp::ConnectedCallback());
    output->netifConnect(&stack->netif);
    return output;
}

std::shared_ptr<OutputTransportBase> VpnControlManager::createUdpSession(EndPointAdapter& first,
                                                                         EndPointAdapter& second)
{
    LwipStack* stack = stackForFlows(false);
    return stack != nullptr ? std::make_shared<lwipOutputUdp>(first, second, &stack->netif) : nullptr;
}

std::shared_ptr<OutputTransportBase> VpnControlManager::createIcmpSession(EndPointAdapter& first, EndPointAdapter&)
{
    LwipStack* stack = stackForFlows(true);
    return stack != nullptr ? std::make_shared<lwipOutputIcmp>(first, &stack->netif) : nullptr;
}

} // namespace kvproxy
