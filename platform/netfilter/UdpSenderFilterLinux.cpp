// The sender filter as an nf_tables table, written in the packet filter's own language and
// committed in one transaction through libnftables (no process is started). Each filter keeps
// its own libnftables context, whose netlink socket owns the table; each making of the table
// opens a new one.
#include <algorithm>
#include <cctype>
#include <sstream>
#include <utility>

#include "platform/netfilter/NftContext.h"
#include "platform/netfilter/UdpSenderFilter.h"

namespace platform {

namespace {

bool validName(const std::string& name)
{
    return !name.empty() && name.size() <= 200 && std::isalpha(static_cast<unsigned char>(name.front())) != 0 &&
           std::all_of(name.begin(), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; });
}

// What names the listener's datagrams: its address (for an unspecified one, its family) and port.
std::string listenerMatch(const boost::asio::ip::udp::endpoint& listener)
{
    boost::asio::ip::address address = listener.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        address = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
    }
    std::string match;
    if (!address.is_unspecified()) {
        match = (address.is_v4() ? "ip daddr " : "ip6 daddr ") + address.to_string() + " ";
    } else if (address.is_v4()) {
        match = "meta nfproto ipv4 ";
    }
    return match + "udp dport " + std::to_string(listener.port());
}

std::string userElements(const std::vector<uid_t>& users)
{
    std::vector<uid_t> listed = users;
    listed.push_back(0);
    std::sort(listed.begin(), listed.end());
    listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
    std::string elements;
    for (const uid_t user : listed) {
        elements += (elements.empty() ? "" : ", ") + std::to_string(user);
    }
    return elements;
}

// The transaction that makes the table `table` ("inet <name>") anew, owned by the socket that
// commits it.
std::string tableCommands(const std::string& table, const std::string& match, const std::vector<uid_t>& users)
{
    // Made anew in the transaction that removes any table of that name: nothing of an earlier one
    // stays, and there is no moment without the filter. On the output path a datagram goes on
    // only when its socket's owner is listed; one without a socket (the kernel's own) does not.
    // A listener on every address judges only datagrams for this machine: those to one of its
    // addresses and those that leave through its loopback (a broadcast there); whatever goes to
    // other hosts is none of its business.
    const bool everyAddress = match.find("daddr") == std::string::npos;
    std::ostringstream commands;
    commands << "add table " << table << "\n"
             << "delete table " << table << "\n"
             << "table " << table << " {\n"
             << "  flags owner\n"
             << "  set users { type uid; elements = { " << userElements(users) << " } }\n"
             << "  chain output {\n"
             << "    type filter hook output priority 0; policy accept;\n";
    if (everyAddress) {
        commands << "    " << match << " fib daddr type != local oifname != \"lo\" accept\n";
    }
    commands << "    " << match << " meta skuid @users accept\n"
             << "    " << match << " drop\n"
             << "  }\n"
             << "  chain input {\n"
             << "    type filter hook input priority 0; policy accept;\n"
             << "    " << match << " iifname != \"lo\" drop\n"
             << "  }\n"
             << "}\n";
    return commands.str();
}

} // namespace

std::unique_ptr<UdpSenderFilter> UdpSenderFilter::open(const std::string& name,
                                                       const boost::asio::ip::udp::endpoint& listener,
                                                       const std::vector<uid_t>& users, std::string& error)
{
    if (!validName(name)) {
        error = "no valid table name: " + name;
        return nullptr;
    }
    std::unique_ptr<UdpSenderFilter> filter(new UdpSenderFilter(name, listenerMatch(listener)));
    if (!filter->remake(users, error)) {
        return nullptr;
    }
    return filter;
}

UdpSenderFilter::UdpSenderFilter(std::string name, std::string match)
    : m_name(std::move(name)), m_match(std::move(match))
{
}

UdpSenderFilter::~UdpSenderFilter()
{
    std::string error;
    run("delete table inet " + m_name + "\n", error);
    // The context goes after this, and its socket with it: the kernel removes whatever it still owned.
}

bool UdpSenderFilter::setUsers(const std::vector<uid_t>& users, std::string& error)
{
    const std::string set = "inet " + m_name + " users";
    return run("flush set " + set + "\nadd element " + set + " { " + userElements(users) + " }\n", error);
}

bool UdpSenderFilter::present(std::string& error)
{
    return run("list table inet " + m_name + "\n", error);
}

bool UdpSenderFilter::held() const
{
    return m_context && m_context->socketHeld();
}

bool UdpSenderFilter::remake(const std::vector<uid_t>& users, std::string& error)
{
    // The table went with the socket that owned it (only that socket could remove it), and a
    // socket once closed is not open again: the table is made over a new context. The old one goes
    // first, so that nothing it may still own stands in the way.
    m_context.reset();
    m_context = NftContext::open(error);
    return m_context && m_context->run(tableCommands("inet " + m_name, m_match, users), error);
}

bool UdpSenderFilter::run(const std::string& commands, std::string& error)
{
    if (!m_context) {
        error = "the packet filter has no socket for the table";
        return false;
    }
    return m_context->run(commands, error);
}

} // namespace platform
