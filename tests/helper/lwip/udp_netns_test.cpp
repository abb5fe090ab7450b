// The Linux kernel of a test namespace as the real peer of the stack behind a tun device: ping
// (with reassembly and fragmentation of large echoes), UDP flows from one client port to two
// destinations, and dig against a small DNS responder built on the stack.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "UdpTunStack.h"
#include "lwip/udp.h"
#include "support/NetNamespace.h"

namespace {

// Echoes every datagram, prefixed with the destination the client sent it to; answers DNS
// queries on port 53 with one A record 192.0.2.99. Each new client/destination pair gets a flow
// PCB made the way the gateway makes it: bound to the original destination, connected to the
// client, replying from the original destination.
class Responder {
public:
    // Sets up the PCB that takes whatever no flow matches. It creates PCBs, so it has to run on
    // the stack's thread, as do the destructor and listenerSaw(); the tests use runSync for that.
    explicit Responder(struct netif* netif) : m_netif(netif)
    {
        m_listener = udp_new_ip_type(IPADDR_TYPE_V4);
        udp_bind_netif(m_listener, netif);
        udp_bind_to_netif(m_listener, "ho0");
        udp_recv(m_listener, onListener, this);
    }
    // The flow PCBs belong to this object. Both kinds hold a pointer to it as callback argument,
    // so they must be gone before it is.
    ~Responder()
    {
        for (auto& [key, pcb] : m_flows) {
            udp_remove(pcb);
        }
        udp_remove(m_listener);
    }
    // Returns a copy, which the caller can carry out of runSync and compare on the test's own
    // thread.
    std::set<std::string> listenerSaw() const { return m_seen; }

private:
    // Runs for the first datagram of a client and destination pair. It makes the flow PCB and
    // passes this datagram on by hand, as the listener has already taken it; later ones reach
    // onFlow directly.
    static void onListener(void* arg, struct udp_pcb* listener, struct pbuf* p, const ip_addr_t* addr, u16_t port)
    {
        auto* self = static_cast<Responder*>(arg);
        // The listener's remote fields hold the original destination of this datagram and change
        // with the next. The text is copied into a string at once because ipaddr_ntoa returns a
        // static buffer.
        const std::string dest =
            std::string(ipaddr_ntoa(&listener->remote_ip)) + ":" + std::to_string(listener->remote_port);
        self->m_seen.insert(dest);
        struct udp_pcb* pcb = udp_new();
        // Mode 0 makes a plain flow, which matches one destination only. A second destination from
        // the same client port therefore comes to the listener again and gets its own PCB.
        udp_bind_netif_mode(pcb, self->m_netif, 0);
        // Needed before the bind, because several clients of one destination share its local
        // address and port.
        ip_set_option(pcb, SOF_REUSEADDR);
        // On failure this callback still owns the datagram, so both it and the half-made PCB are
        // released and nothing is answered.
        if (udp_bind(pcb, &listener->remote_ip, listener->remote_port) != ERR_OK ||
            udp_connect(pcb, addr, port) != ERR_OK) {
            udp_remove(pcb);
            pbuf_free(p);
            return;
        }
        udp_recv(pcb, onFlow, self);
        self->m_flows[dest + "<" + ipaddr_ntoa(addr) + ":" + std::to_string(port)] = pcb;
        onFlow(self, pcb, p, addr, port);
    }

    // Owns p and frees it as soon as the bytes are copied. The copy goes through pbuf_copy_partial
    // because a datagram may span a chain of pbufs.
    static void onFlow(void*, struct udp_pcb* pcb, struct pbuf* p, const ip_addr_t*, u16_t)
    {
        std::vector<uint8_t> in(p->tot_len);
        pbuf_copy_partial(p, in.data(), p->tot_len, 0);
        pbuf_free(p);
        std::vector<uint8_t> out;
        // The flow is bound to the original destination, so its local port is the port the client
        // sent to.
        if (pcb->local_port == 53) {
            out = dnsAnswer(in);
        } else {
            const std::string prefix =
                std::string(ipaddr_ntoa(&pcb->local_ip)) + ":" + std::to_string(pcb->local_port) + "|";
            out.assign(prefix.begin(), prefix.end());
            out.insert(out.end(), in.begin(), in.end());
        }
        // Only a malformed DNS query gives an empty result, as an echo has at least its prefix.
        // The client then gets no reply.
        if (out.empty()) {
            return;
        }
        // PBUF_RAM gives one contiguous buffer, so r->len below covers the whole reply;
        // PBUF_TRANSPORT leaves room for the headers.
        struct pbuf* r = pbuf_alloc(PBUF_TRANSPORT, static_cast<u16_t>(out.size()), PBUF_RAM);
        pbuf_take(r, out.data(), r->len);
        udp_send(pcb, r);
        // udp_send does not take ownership, so the caller frees the pbuf whatever the result.
        pbuf_free(r);
    }

    // The query with QR set, no authority/additional records, and one A answer pointing at the
    // question's name.
    static std::vector<uint8_t> dnsAnswer(const std::vector<uint8_t>& q)
    {
        // A DNS header is 12 bytes, and the writes to bytes 2 to 11 below depend on this check.
        if (q.size() < 12) {
            return {};
        }
        size_t pos = 12;
        // Steps over the length-prefixed labels. For example.test, pos goes from 12 to 20 to 25,
        // where the zero byte ends the name; adding 5 gives 30, the end of the question.
        while (pos < q.size() && q[pos] != 0) {
            pos += 1 + q[pos];
        }
        pos += 5; // terminator, type, class
        // Also catches a label length that carried pos past the end, so the copy below stays
        // within the query.
        if (pos > q.size()) {
            return {};
        }
        std::vector<uint8_t> a(q.begin(), q.begin() + static_cast<long>(pos));
        a[2] = 0x81; // response, recursion desired
        a[3] = 0x80; // recursion available
        // Bytes 6 and 7 are the answer count. The two counts after it are zeroed because any
        // records behind the question were cut off above.
        a[6] = 0;
        a[7] = 1;
        a[8] = a[9] = a[10] = a[11] = 0;
        const uint8_t rr[] = {0xc0, 0x0c, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 192, 0, 2, 99};
        a.insert(a.end(), std::begin(rr), std::end(rr));
        return a;
    }

    struct netif* m_netif;
    struct udp_pcb* m_listener = nullptr;
    std::map<std::string, struct udp_pcb*> m_flows;
    std::set<std::string> m_seen;
};

class UdpNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        KV_REQUIRE_NETNS();
        m_ns = std::make_unique<kvtest::NetNamespace>("udp");
        ASSERT_TRUE(m_ns->valid());
        m_stack = std::make_unique<kvtest::UdpTunStack>(m_ns->name(), "kvtun0");
        // Each destination the tests use lies in one of these three ranges.
        ASSERT_TRUE(
            m_stack->start("10.10.10.2", "10.10.10.1/24", {"192.0.2.0/24", "198.51.100.0/24", "203.0.113.0/24"}));
        m_stack->runSync([&] { m_responder = std::make_unique<Responder>(m_stack->netif()); });
    }
    void TearDown() override
    {
        // SetUp can return before the stack exists, and TearDown runs even so. The responder goes
        // first, while the stack is still running to execute its udp_remove calls.
        if (m_stack) {
            m_stack->runSync([&] { m_responder.reset(); });
            m_stack->stop();
        }
    }
    std::unique_ptr<kvtest::NetNamespace> m_ns;
    std::unique_ptr<kvtest::UdpTunStack> m_stack;
    std::unique_ptr<Responder> m_responder;
};

TEST_F(UdpNetns, PingForeignAddressesWithReassemblyAndFragmentation)
{
    // The small echo checks the plain path first, so a failure of the large one alone points at
    // fragments.
    for (const char* size : {"56", "3000"}) {
        const auto r = m_ns->exec({"ping", "-c", "2", "-w", "30", "-s", size, "203.0.113.4"});
        EXPECT_EQ(r.status, 0) << "ping -s " << size << ": " << r.output;
        EXPECT_NE(r.output.find("2 received"), std::string::npos) << r.output;
    }
}

TEST_F(UdpNetns, OneClientPortToTwoDestinations)
{
    std::vector<std::string> replies;
    std::vector<std::string> sources;
    // The socket must be created inside the namespace, since it belongs to the one it was opened
    // in. An ASSERT in here leaves only the lambda; the comparisons after it then fail on the
    // missing entries.
    m_ns->runInside([&] {
        const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(s, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(40000);
        local.sin_addr.s_addr = inet_addr("10.10.10.1");
        ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&local), sizeof(local)), 0);
        // Turns a lost reply into a failure after three seconds instead of a hang.
        timeval tv{3, 0};
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        const std::pair<const char*, uint16_t> targets[] = {{"192.0.2.53", 7}, {"198.51.100.1", 9}};
        for (auto [ip, port] : targets) {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(port);
            to.sin_addr.s_addr = inet_addr(ip);
            ASSERT_EQ(sendto(s, "hi", 2, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 2);
            char buf[256];
            // The socket is not connected, so a reply from a wrong address is still received and
            // shows up in sources.
            sockaddr_in from{};
            socklen_t fromLen = sizeof(from);
            const ssize_t n = recvfrom(s, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
            ASSERT_GT(n, 0) << "no reply from " << ip;
            replies.emplace_back(buf, static_cast<size_t>(n));
            sources.push_back(std::string(inet_ntoa(from.sin_addr)) + ":" + std::to_string(ntohs(from.sin_port)));
        }
        close(s);
    });
    EXPECT_EQ(replies, (std::vector<std::string>{"192.0.2.53:7|hi", "198.51.100.1:9|hi"}));
    EXPECT_EQ(sources, (std::vector<std::string>{"192.0.2.53:7", "198.51.100.1:9"}))
        << "replies leave from the original destination";
    std::set<std::string> seen;
    m_stack->runSync([&] { seen = m_responder->listenerSaw(); });
    // Both destinations must have passed through the listener; the flow made for the first did not
    // swallow the second.
    EXPECT_EQ(seen, (std::set<std::string>{"192.0.2.53:7", "198.51.100.1:9"}));
}

TEST_F(UdpNetns, DigAgainstAResponderOnTheStack)
{
    // One try without a retry, so a lost answer is not hidden. With +short dig prints just the
    // address, which allows the exact comparison below.
    const auto r = m_ns->exec({"dig", "@192.0.2.53", "+short", "+tries=1", "+time=2", "example.test", "A"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "192.0.2.99\n");
}

} // namespace
