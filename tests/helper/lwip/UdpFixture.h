// A stack with the gateway's catch-all UDP listener bound by interface name, flows made as the
// gateway makes them, and every delivery recorded with the PCB that took it.
#pragma once

#include <string>
#include <vector>

#include "LwipTestNetif.h"
#include "lwip/udp.h"

namespace kvtest {

struct Delivery {
    struct udp_pcb* pcb = nullptr;
    std::string addr;
    u16_t port = 0;
    std::string listenerRemote; // the listener's remote fields during the call
    u16_t listenerRemotePort = 0;
};

class UdpFixture : public LwipTestNetif {
protected:
    void SetUp() override
    {
        LwipTestNetif::SetUp();
        m_listener = udp_new_ip_type(IPADDR_TYPE_V4);
        ASSERT_EQ(udp_bind_to_netif(m_listener, "ho0"), ERR_OK);
        udp_bind_netif(m_listener, &m_netif);
        udp_recv(m_listener, onRecv, this);
    }
    void TearDown() override
    {
        for (struct udp_pcb* pcb : m_flows) {
            udp_remove(pcb);
        }
        udp_remove(m_listener);
        LwipTestNetif::TearDown();
    }
    // A flow PCB as the gateway makes it for a new client.
    struct udp_pcb* makeFlow(u8_t mode, const char* server, u16_t serverPort, const char* client, u16_t clientPort)
    {
        struct udp_pcb* pcb = udp_new();
        EXPECT_EQ(udp_bind_netif_mode(pcb, &m_netif, mode), ERR_OK);
        ip_set_option(pcb, SOF_REUSEADDR);
        ip_addr_t s = ipAddr(server);
        ip_addr_t c = ipAddr(client);
        EXPECT_EQ(udp_bind(pcb, &s, serverPort), ERR_OK);
        EXPECT_EQ(udp_connect(pcb, &c, clientPort), ERR_OK);
        udp_recv(pcb, onRecv, this);
        m_flows.push_back(pcb);
        return pcb;
    }
    static void onRecv(void* arg, struct udp_pcb* pcb, struct pbuf* p, const ip_addr_t* addr, u16_t port)
    {
        auto* self = static_cast<UdpFixture*>(arg);
        Delivery d;
        d.pcb = pcb;
        d.addr = ipaddr_ntoa(addr);
        d.port = port;
        d.listenerRemote = ipaddr_ntoa(&self->m_listener->remote_ip);
        d.listenerRemotePort = self->m_listener->remote_port;
        self->m_deliveries.push_back(d);
        pbuf_free(p);
    }
    struct udp_pcb* m_listener = nullptr;
    std::vector<struct udp_pcb*> m_flows;
    std::vector<Delivery> m_deliveries;
};

} // namespace kvtest
