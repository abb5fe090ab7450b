// Route dumps over rtnetlink (rtnetlink(7)): one RTM_GETROUTE request with NLM_F_DUMP, read until
// NLMSG_DONE.
#include "platform/route/RouteTable.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

// The family decides how many bytes are read: 4 for AF_INET, 16 for anything else. A shorter
// payload gives an empty string, the same as no address, so a cut-off attribute is not read past
// its end; bytes beyond the expected size are ignored.
std::string addressText(int family, const void* bytes, size_t size)
{
    const size_t expected = family == AF_INET ? 4 : 16;
    if (size < expected) {
        return std::string();
    }
    char text[INET6_ADDRSTRLEN];
    return inet_ntop(family, bytes, text, sizeof text) != nullptr ? std::string(text) : std::string();
}

// The first next hop of an equal-cost route: its interface and router.
void readFirstNextHop(const rtattr* attr, RouteRecord& record)
{
    int left = static_cast<int>(RTA_PAYLOAD(attr));
    const auto* hop = static_cast<const rtnexthop*>(RTA_DATA(attr));
    // RTNH_OK reads the hop's length field: the payload must hold a whole hop header first.
    if (left < static_cast<int>(sizeof(rtnexthop)) || !RTNH_OK(hop, left)) {
        return;
    }
    record.multipath = true;
    record.interfaceIndex = static_cast<uint32_t>(hop->rtnh_ifindex);
    // The hop's own length bounds its attributes, not the payload's, or the next hop's bytes would
    // be read as attributes of this one. A hop of 16 bytes less its 8-byte header leaves 8: room
    // for one IPv4 RTA_GATEWAY, 4 bytes of attribute header and 4 of address.
    int attrLeft = hop->rtnh_len - static_cast<int>(RTNH_LENGTH(0));
    for (const rtattr* inner = RTNH_DATA(hop); RTA_OK(inner, attrLeft); inner = RTA_NEXT(inner, attrLeft)) {
        if (inner->rta_type == RTA_GATEWAY) {
            record.gateway = addressText(record.family, RTA_DATA(inner), RTA_PAYLOAD(inner));
        }
    }
}

// On a short payload `out` keeps its earlier value, which is why readRoute can ignore the result:
// the field stays as the header or the default left it.
bool readU32(const rtattr* attr, uint32_t& out)
{
    if (RTA_PAYLOAD(attr) < sizeof(uint32_t)) {
        return false;
    }
    std::memcpy(&out, RTA_DATA(attr), sizeof out);
    return true;
}

// Fills the record from the fixed rtmsg header, then lets the attributes refine it. Other families
// give nothing, since addressText knows only the two IP address sizes.
std::optional<RouteRecord> readRoute(const nlmsghdr* message)
{
    if (message->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) {
        return std::nullopt;
    }
    const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(message));
    if (route->rtm_family != AF_INET && route->rtm_family != AF_INET6) {
        return std::nullopt;
    }
    RouteRecord record;
    record.family = route->rtm_family;
    record.prefixLength = route->rtm_dst_len;
    // The header's table field has only 8 bits, so a table such as 1000 does not fit in it;
    // RTA_TABLE, when present, replaces this value with the full 32-bit number.
    record.table = route->rtm_table;
    record.type = route->rtm_type;
    record.tos = route->rtm_tos;
    record.protocol = route->rtm_protocol;
    int left = static_cast<int>(RTM_PAYLOAD(message));
    // RTA_NEXT takes each attribute's aligned length off `left`. An attribute that claims more
    // than is left ends the loop, and what was read before it stands.
    for (const rtattr* attr = RTM_RTA(route); RTA_OK(attr, left); attr = RTA_NEXT(attr, left)) {
        switch (attr->rta_type) {
        case RTA_TABLE:
            readU32(attr, record.table);
            break;
        case RTA_OIF:
            readU32(attr, record.interfaceIndex);
            break;
        case RTA_PRIORITY:
            readU32(attr, record.metric);
            break;
        case RTA_DST:
            record.destination = addressText(record.family, RTA_DATA(attr), RTA_PAYLOAD(attr));
            break;
        case RTA_GATEWAY:
            record.gateway = addressText(record.family, RTA_DATA(attr), RTA_PAYLOAD(attr));
            break;
        case RTA_MULTIPATH:
            // An interface already taken from RTA_OIF is not replaced by the first hop's.
            if (record.interfaceIndex == 0) {
                readFirstNextHop(attr, record);
            }
            break;
        default:
            break;
        }
    }
    return record;
}

// Owns the descriptor, so each early return of readRouteTable closes it. Copies are forbidden
// because two objects would close the same number. The descriptor is negative when the socket
// could not be opened, which the caller must check.
class NetlinkSocket {
public:
    NetlinkSocket() : m_fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {}
    ~NetlinkSocket()
    {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    NetlinkSocket(const NetlinkSocket&) = delete;
    NetlinkSocket& operator=(const NetlinkSocket&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

RouteTableChunk parseRouteTableDump(const unsigned char* data, size_t size)
{
    RouteTableChunk chunk;
    // The netlink macros read headers in place: give them storage aligned for those headers.
    const size_t bounded = std::min<size_t>(size, 1u << 20);
    // Rounded up to whole 8-byte words: 20 bytes take (20 + 7) / 8 = 3 words.
    std::vector<uint64_t> aligned((bounded + sizeof(uint64_t) - 1) / sizeof(uint64_t));
    if (bounded != 0) {
        std::memcpy(aligned.data(), data, bounded);
    }
    const auto* base = reinterpret_cast<const unsigned char*>(aligned.data());
    for (size_t offset = 0; bounded - offset >= sizeof(nlmsghdr);) {
        const auto* message = reinterpret_cast<const nlmsghdr*>(base + offset);
        const size_t length = message->nlmsg_len;
        // A length below the header's size could be 0 and would never move the offset on; one
        // beyond the remaining bytes would read past the copy.
        if (length < sizeof(nlmsghdr) || length > bounded - offset) {
            break;
        }
        if (message->nlmsg_type == NLMSG_DONE) {
            chunk.done = true;
            break;
        }
        if (message->nlmsg_type == NLMSG_ERROR) {
            chunk.failed = true;
            break;
        }
        if (message->nlmsg_type == RTM_NEWROUTE) {
            if (std::optional<RouteRecord> record = readRoute(message)) {
                chunk.routes.push_back(std::move(*record));
            }
        }
        // The last message may lack its padding: with 30 bytes left and a length of 29, the
        // aligned step of 32 would pass the end and make `bounded - offset` wrap round. Stopping
        // here keeps the offset below the size.
        if (NLMSG_ALIGN(length) >= bounded - offset) {
            break;
        }
        offset += NLMSG_ALIGN(length);
    }
    return chunk;
}

std::optional<std::vector<RouteRecord>> readRouteTable(int family)
{
    NetlinkSocket sock;
    if (sock.fd() < 0) {
        return std::nullopt;
    }
    // A kernel that stops answering must not hang the caller.
    const timeval timeout{2, 0};
    setsockopt(sock.fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    struct {
        nlmsghdr header;
        rtmsg route;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.route.rtm_family = static_cast<unsigned char>(family);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(sock.fd(), &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) <
        0) {
        return std::nullopt;
    }

    std::vector<RouteRecord> routes;
    alignas(nlmsghdr) unsigned char buffer[32768];
    for (;;) {
        const ssize_t received = recv(sock.fd(), buffer, sizeof buffer, 0);
        // A timeout or an error drops the routes gathered so far: the caller gets the table up to
        // NLMSG_DONE or nothing, not a part that looks whole.
        if (received <= 0) {
            return std::nullopt;
        }
        RouteTableChunk chunk = parseRouteTableDump(buffer, static_cast<size_t>(received));
        if (chunk.failed) {
            return std::nullopt;
        }
        for (RouteRecord& record : chunk.routes) {
            // The parser accepts both IP families, so the asked-for one is picked out here.
            if (record.family == family) {
                routes.push_back(std::move(record));
            }
        }
        if (chunk.done) {
            return routes;
        }
    }
}

} // namespace platform
