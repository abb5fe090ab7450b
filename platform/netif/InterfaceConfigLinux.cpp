// Interface and route changes over rtnetlink: each builds one request (a header, the family's
// fixed part, then attributes), sends it with NLM_F_ACK and reads until the kernel's
// acknowledgement of that request, whose error field is the result.
#include "platform/netif/InterfaceConfig.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/system/SysctlByte.h"

namespace platform {

namespace {

// How long the kernel may take to acknowledge one change.
constexpr time_t kAnswerSeconds = 5;
// The metric the kernel gives an IPv6 route added without one (IP6_RT_PRIO_USER).
constexpr uint32_t kDefaultIpv6Metric = 1024;

// One request in a growing buffer: the constructor lays down the header and the fixed part,
// addAttribute appends, and exchange fills in the total length and sends. Attributes must
// therefore be added before exchange. Each method takes its pointers into the buffer afresh, since
// a resize may move it.
class Request {
public:
    // The buffer starts zeroed, so padding and the header fields not set here go out as 0.
    Request(uint16_t type, uint16_t flags, const void* fixed, size_t fixedSize)
    {
        m_bytes.resize(NLMSG_LENGTH(fixedSize));
        auto* header = reinterpret_cast<nlmsghdr*>(m_bytes.data());
        header->nlmsg_type = type;
        header->nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | NLM_F_ACK | flags);
        std::memcpy(NLMSG_DATA(header), fixed, fixedSize);
    }

    // Starts each attribute on a 4-byte boundary and pads its end, as netlink requires. rta_len
    // counts the attribute's header but not the padding: a 4-byte value gives 4 + 4 = 8, an IPv6
    // address 4 + 16 = 20.
    void addAttribute(uint16_t type, const void* data, size_t size)
    {
        const size_t at = NLMSG_ALIGN(m_bytes.size());
        m_bytes.resize(at + RTA_SPACE(size));
        auto* attribute = reinterpret_cast<rtattr*>(m_bytes.data() + at);
        attribute->rta_type = type;
        attribute->rta_len = static_cast<uint16_t>(RTA_LENGTH(size));
        std::memcpy(RTA_DATA(attribute), data, size);
    }
    void addU32(uint16_t type, uint32_t value) { addAttribute(type, &value, sizeof value); }

    // Sends the request and waits for its acknowledgement: 0 or an errno.
    int exchange()
    {
        auto* header = reinterpret_cast<nlmsghdr*>(m_bytes.data());
        header->nlmsg_len = static_cast<uint32_t>(m_bytes.size());
        const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        if (fd < 0) {
            return errno;
        }
        const int result = exchangeOn(fd, *header);
        close(fd);
        return result;
    }

private:
    int exchangeOn(int fd, nlmsghdr& header)
    {
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        const timeval wait{kAnswerSeconds, 0};
        // Without the receive timeout a missing acknowledgement would block the thread for good.
        // It bounds each recv, not the exchange as a whole.
        if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0) {
            return errno;
        }
        // A constant will do, since each exchange has a socket of its own. `header` lies inside
        // m_bytes, so the number set here goes out with the send.
        header.nlmsg_seq = 1;
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        if (sendto(fd, m_bytes.data(), m_bytes.size(), 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) <
            0) {
            return errno;
        }
        std::array<char, 8192> answer{};
        for (;;) {
            const ssize_t n = recv(fd, answer.data(), answer.size(), 0);
            if (n < 0) {
                // EAGAIN here means that the receive timeout ran out.
                return errno == EAGAIN ? ETIMEDOUT : errno;
            }
            int left = static_cast<int>(n);
            // NLMSG_OK spelled out: the macro compares the unsigned length with the signed rest,
            // which clang refuses.
            for (auto* message = reinterpret_cast<const nlmsghdr*>(answer.data());
                 left >= static_cast<int>(sizeof(nlmsghdr)) && message->nlmsg_len >= sizeof(nlmsghdr) &&
                 message->nlmsg_len <= static_cast<unsigned>(left);
                 message = NLMSG_NEXT(message, left)) {
                // Anything but the error message answering this request is passed over, and the
                // outer loop reads on.
                if (message->nlmsg_seq != header.nlmsg_seq || message->nlmsg_type != NLMSG_ERROR) {
                    continue;
                }
                if (message->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) {
                    return EPROTO;
                }
                // An acknowledgement is an error message too: the kernel puts 0 there for success
                // and a negative errno for failure, so -EEXIST comes back as EEXIST.
                return -static_cast<const nlmsgerr*>(NLMSG_DATA(message))->error;
            }
        }
    }

    std::vector<uint8_t> m_bytes;
};

// The address in network order; its size, 0 when the text is no address of the family.
size_t readAddress(int family, const std::string& text, std::array<uint8_t, 16>& bytes)
{
    // For IPv4 only the first 4 of the 16 bytes are written; the callers pass zeroed arrays, which
    // lets whole arrays be compared.
    if ((family != AF_INET && family != AF_INET6) || inet_pton(family, text.c_str(), bytes.data()) != 1) {
        return 0;
    }
    return family == AF_INET ? 4 : 16;
}

// An address with a prefix length that fits it, and the index of the interface named (0 for an
// empty name): 0, or EINVAL or ENODEV.
int readTarget(int family, const std::string& text, unsigned prefixLength, const std::string& interfaceName,
               std::array<uint8_t, 16>& bytes, size_t& size, unsigned& index)
{
    size = readAddress(family, text, bytes);
    if (size == 0 || prefixLength > size * 8) {
        return EINVAL;
    }
    index = interfaceName.empty() ? 0 : if_nametoindex(interfaceName.c_str());
    // An empty name is no error here and leaves index 0; a caller that needs an interface has to
    // test for that itself.
    return !interfaceName.empty() && index == 0 ? ENODEV : 0;
}

} // namespace

int setLinkState(const std::string& interfaceName, bool up, uint32_t mtu)
{
    const unsigned index = if_nametoindex(interfaceName.c_str());
    if (index == 0) {
        return ENODEV;
    }
    ifinfomsg link{};
    link.ifi_family = AF_UNSPEC;
    link.ifi_index = static_cast<int>(index);
    link.ifi_flags = up ? IFF_UP : 0;
    // ifi_change names the flags the kernel is to alter: only IFF_UP, so the interface's other
    // flags stay as they are.
    link.ifi_change = IFF_UP;
    Request request(RTM_NEWLINK, 0, &link, sizeof link);
    if (mtu != 0) {
        request.addU32(IFLA_MTU, mtu);
    }
    return request.exchange();
}

int changeAddress(bool add, const AddressChange& change)
{
    std::array<uint8_t, 16> address{};
    size_t size = 0;
    unsigned index = 0;
    // An address needs an interface, so the index 0 that readTarget allows for an empty name
    // becomes ENODEV here.
    if (const int error =
            readTarget(change.family, change.address, change.prefixLength, change.interfaceName, address, size, index);
        error != 0 || index == 0) {
        return error != 0 ? error : ENODEV;
    }
    ifaddrmsg fixed{};
    fixed.ifa_family = static_cast<uint8_t>(change.family);
    fixed.ifa_prefixlen = static_cast<uint8_t>(change.prefixLength);
    fixed.ifa_scope = RT_SCOPE_UNIVERSE;
    fixed.ifa_index = index;
    // NLM_F_EXCL is what turns an address already there into EEXIST instead of a change to it.
    Request request(add ? RTM_NEWADDR : RTM_DELADDR, add ? NLM_F_CREATE | NLM_F_EXCL : 0, &fixed, sizeof fixed);
    request.addAttribute(IFA_LOCAL, address.data(), size);
    // On a point-to-point link IFA_ADDRESS would hold the peer; the same value in both means there
    // is no separate peer.
    request.addAttribute(IFA_ADDRESS, address.data(), size);
    if (add && change.noPrefixRoute) {
        // Sent as a 32-bit attribute because this flag does not fit the 8-bit ifa_flags of the
        // fixed part.
        request.addU32(IFA_FLAGS, IFA_F_NOPREFIXROUTE);
    }
    return request.exchange();
}

bool ipv6Disabled(const std::string& interfaceName)
{
    // /proc/sys/net shows the namespace of the thread that opens it.
    auto setting = [](const std::string& name) -> std::optional<bool> {
        const std::optional<char> value = readSysctlByte("/proc/sys/net/ipv6/conf/" + name + "/disable_ipv6");
        return value ? std::optional<bool>(*value != '0') : std::nullopt;
    };
    if (access("/proc/sys/net/ipv6", F_OK) != 0 && errno == ENOENT) {
        return true; // no IPv6 in this kernel
    }
    // The name becomes part of a path, so one that would lead out of its own directory is not
    // looked up and "all" decides.
    const bool named = !interfaceName.empty() && interfaceName.find('/') == std::string::npos && interfaceName != "." &&
                       interfaceName != "..";
    if (named) {
        if (const std::optional<bool> own = setting(interfaceName)) {
            return *own;
        }
    }
    // When not even this can be read, IPv6 is reported as not disabled.
    return setting("all").value_or(false);
}

int changeRoute(bool add, const RouteChange& change)
{
    std::array<uint8_t, 16> destination{};
    size_t size = 0;
    unsigned index = 0;
    if (const int error = readTarget(change.family, change.destination, change.prefixLength, change.interfaceName,
                                     destination, size, index);
        error != 0) {
        return error;
    }
    std::array<uint8_t, 16> gateway{};
    // `size` is 4 or 16 by now and both texts are read for the same family, so a mismatch means
    // the gateway did not parse (size 0).
    if (!change.gateway.empty() && readAddress(change.family, change.gateway, gateway) != size) {
        return EINVAL;
    }
    rtmsg fixed{};
    fixed.rtm_family = static_cast<uint8_t>(change.family);
    fixed.rtm_dst_len = static_cast<uint8_t>(change.prefixLength);
    fixed.rtm_table = RT_TABLE_MAIN;
    fixed.rtm_type = change.unreachable ? RTN_UNREACHABLE : RTN_UNICAST;
    // Added under the engine's own protocol number, and deleted only under it: the kernel then
    // never deletes the same route that someone else added.
    fixed.rtm_protocol = static_cast<uint8_t>(kEngineRouteProtocol);
    if (add) {
        // As ip(8) adds them: a route through a router reaches beyond the link, one straight onto
        // an interface stays on it.
        fixed.rtm_scope = change.gateway.empty() && index != 0 ? RT_SCOPE_LINK : RT_SCOPE_UNIVERSE;
    } else {
        // Deletion matches the route whatever its scope.
        fixed.rtm_scope = RT_SCOPE_NOWHERE;
    }
    Request request(add ? RTM_NEWROUTE : RTM_DELROUTE, add ? NLM_F_CREATE | NLM_F_EXCL : 0, &fixed, sizeof fixed);
    request.addU32(RTA_TABLE, RT_TABLE_MAIN);
    request.addAttribute(RTA_DST, destination.data(), size);
    if (!change.gateway.empty()) {
        request.addAttribute(RTA_GATEWAY, gateway.data(), size);
    }
    if (index != 0) {
        request.addU32(RTA_OIF, index);
    }
    return request.exchange();
}

// nullopt stands for an unusable destination or an unreadable table; an empty vector says the
// table was read and no route holds the place.
std::optional<std::vector<RouteRecord>> routesInPlaceOf(const RouteChange& change)
{
    std::array<uint8_t, 16> wanted{};
    const size_t size = readAddress(change.family, change.destination, wanted);
    if (size == 0) {
        return std::nullopt;
    }
    std::optional<std::vector<RouteRecord>> routes = readRouteTable(change.family);
    if (!routes) {
        return std::nullopt;
    }
    const uint32_t defaultMetric = change.family == AF_INET6 ? kDefaultIpv6Metric : 0;
    std::vector<RouteRecord> inPlace;
    for (RouteRecord& route : *routes) {
        // Addresses are compared as bytes, so two spellings of one IPv6 address match. The array
        // is zeroed anew for each route, which keeps bytes 4 to 15 equal for IPv4.
        std::array<uint8_t, 16> destination{};
        // A default route comes without a destination attribute: all zeros.
        const bool sameDestination =
            route.destination.empty()
                ? change.prefixLength == 0
                : readAddress(change.family, route.destination, destination) == size && destination == wanted;
        if (route.table == RT_TABLE_MAIN && route.prefixLength == change.prefixLength && route.tos == 0 &&
            route.metric == defaultMetric && sameDestination) {
            inPlace.push_back(std::move(route));
        }
    }
    return inPlace;
}

bool isSameRoute(const RouteChange& change, const RouteRecord& route)
{
    // A change names at most one next hop, so a route with several is never the same.
    if (route.multipath || route.type != (change.unreachable ? RTN_UNREACHABLE : RTN_UNICAST)) {
        return false;
    }
    std::array<uint8_t, 16> wanted{};
    std::array<uint8_t, 16> present{};
    const bool wantedGateway = !change.gateway.empty() && readAddress(change.family, change.gateway, wanted) != 0;
    const bool presentGateway = !route.gateway.empty() && readAddress(route.family, route.gateway, present) != 0;
    if (wantedGateway != presentGateway || (wantedGateway && wanted != present)) {
        return false;
    }
    // Without a named interface any will do, and an unreachable route sends through none.
    if (change.interfaceName.empty() || change.unreachable) {
        return true;
    }
    const unsigned index = if_nametoindex(change.interfaceName.c_str());
    // The test for 0 keeps a name that no longer exists from matching a route that carries no
    // interface index.
    return index != 0 && index == route.interfaceIndex;
}

std::string describeRoute(const RouteRecord& route)
{
    std::string text;
    if (route.type == RTN_UNREACHABLE) {
        text = "unreachable ";
    } else if (route.type != RTN_UNICAST) {
        text = "type " + std::to_string(route.type) + " ";
    }
    text += (route.destination.empty() ? std::string(route.family == AF_INET6 ? "::" : "0.0.0.0") : route.destination) +
            "/" + std::to_string(route.prefixLength);
    if (!route.gateway.empty()) {
        text += " via " + route.gateway;
    }
    char name[IF_NAMESIZE];
    // The name is looked up now, so an interface gone since the table was read is left out of the
    // text.
    if (route.interfaceIndex != 0 && if_indextoname(route.interfaceIndex, name) != nullptr) {
        text += std::string(" dev ") + name;
    }
    if (route.multipath) {
        text += " (and more next hops)";
    }
    return text;
}

} // namespace platform
