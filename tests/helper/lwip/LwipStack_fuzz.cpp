// Fuzz target for the VPN interface's side of the VPN server's packets: whether one of its
// connections owns the input, and the interface taking it; nothing may be read beyond the bytes
// given, whatever the header lengths and fragment fields say.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include <boost/asio/io_context.hpp>

#include "common/Singleton.h"
#include "lwip/LwipOutputIcmp.h"
#include "lwip/LwipOutputUdp.h"
#include "lwip/LwipStack.h"
#include "lwip/StackPort.h"
#include "lwip/init.h"
#include "lwip/ip.h"
#include "lwip/netif.h"

using namespace kvproxy;

namespace {

err_t dropOutput(struct netif*, struct pbuf*, const ip4_addr_t*)
{
    return ERR_OK;
}

err_t gatewayInit(struct netif* netif)
{
    netif->name[0] = 'h';
    netif->name[1] = 'o';
    netif->output = dropOutput;
    return ERR_OK;
}

struct VpnInterface {
    VpnInterface()
    {
        wireStackPort();
        lwip_init();
        const ip4_addr_t address{inet_addr("10.10.10.2")};
        const ip4_addr_t mask{inet_addr("255.255.255.0")};
        gateway.mtu = 1500;
        netif_add(&gateway, &address, &mask, nullptr, nullptr, gatewayInit, ip_input);
        netif_set_up(&gateway);
        netif_set_link_up(&gateway);
        netif_set_default(&gateway);
        stack->bringUp(io, inet_addr("10.8.0.2"), 0xFFFFFFFFU, 0, [](const BufferPtr&) {});
        udp = std::make_shared<lwipOutputUdp>(EndPointAdapter(0x0A080001, 7001, 17, "tunnel", 0, 0),
                                              EndPointAdapter(0x0A0A0A05, 5000, 17, "tunnel", 0, 0), &stack->netif);
        icmp = std::make_shared<lwipOutputIcmp>(EndPointAdapter(0x0A080001, 0, 1, "tunnel", 0, 0), &stack->netif);
    }

    struct netif gateway {};
    std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
    LwipStack* stack = Singleton<LwipStack>::instance();
    std::shared_ptr<lwipOutputUdp> udp;
    std::shared_ptr<lwipOutputIcmp> icmp;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static VpnInterface vpn;
    if (vpn.stack->owns(data, size) && size > 0) {
        BufferPtr buffer(new BufferAllocatedType(size, 0));
        buffer->append(data, size);
        vpn.stack->lwipDataInput(buffer);
        vpn.io->poll();
    }
    return 0;
}
