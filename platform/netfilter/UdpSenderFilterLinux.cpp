// The sender filter as an nf_tables table, written in the packet filter's own language and
// committed in one transaction through libnftables (no process is started). Each filter keeps
// its own libnftables context, whose netlink socket owns the table.
#include <dirent.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <nftables/libnftables.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <sstream>

#include "platform/netfilter/UdpSenderFilter.h"

namespace platform {

namespace {

// libnftables keeps state of its own beside each context: one command at a time in the process.
std::mutex g_nftMutex;

// libnftables opens its netlink socket without close-on-exec, and the owned table lives as long as
// any process holds that socket: a program the daemon starts must not inherit it. Marks every
// netfilter netlink socket of the process (only the filters' contexts open such sockets).
void keepNetfilterSocketsFromChildren()
{
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) {
        return;
    }
    while (const dirent* entry = ::readdir(folder)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == ::dirfd(folder)) {
            continue;
        }
        int domain = 0;
        int protocol = 0;
        socklen_t length = sizeof(domain);
        if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0 || domain != AF_NETLINK) {
            continue;
        }
        length = sizeof(protocol);
        if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PROTOCOL, &protocol, &length) != 0 ||
            protocol != NETLINK_NETFILTER) {
            continue;
        }
        const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0) {
            ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
        }
    }
    ::closedir(folder);
}

nft_ctx* newContext(std::string& error)
{
    std::lock_guard<std::mutex> lock(g_nftMutex);
    nft_ctx* context = nft_ctx_new(NFT_CTX_DEFAULT);
    if (context == nullptr) {
        error = "the packet filter's library could not start";
        return nullptr;
    }
    nft_ctx_buffer_output(context);
    nft_ctx_buffer_error(context);
    keepNetfilterSocketsFromChildren();
    return context;
}

// Runs `commands` as one transaction over `context`; the library's output, or none with `error` set.
bool runCommands(nft_ctx* context, const std::string& commands, std::string& output, std::string& error)
{
    std::lock_guard<std::mutex> lock(g_nftMutex);
    const bool done = nft_run_cmd_from_buffer(context, commands.c_str()) == 0;
    output = nft_ctx_get_output_buffer(context);
    const std::string refusal = nft_ctx_get_error_buffer(context);
    if (!done) {
        // The first line says why; the lines after it quote the command.
        error = refusal.substr(0, refusal.find('\n'));
        while (!error.empty() && std::isspace(static_cast<unsigned char>(error.back())) != 0) {
            error.pop_back();
        }
        if (error.empty()) {
            error = "the packet filter refused the table";
        }
    }
    return done;
}

bool runCommands(nft_ctx* context, const std::string& commands, std::string& error)
{
    std::string output;
    return runCommands(context, commands, output, error);
}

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
    nft_ctx* context = newContext(error);
    if (context == nullptr) {
        return nullptr;
    }
    std::unique_ptr<UdpSenderFilter> filter(new UdpSenderFilter(name, listenerMatch(listener), context));
    if (!filter->remake(users, error)) {
        return nullptr;
    }
    return filter;
}

UdpSenderFilter::~UdpSenderFilter()
{
    std::string error;
    runCommands(m_context, "delete table inet " + m_name + "\n", error);
    std::lock_guard<std::mutex> lock(g_nftMutex);
    nft_ctx_free(m_context); // closes the socket: the kernel removes whatever it still owned
}

bool UdpSenderFilter::setUsers(const std::vector<uid_t>& users, std::string& error)
{
    const std::string set = "inet " + m_name + " users";
    return runCommands(m_context, "flush set " + set + "\nadd element " + set + " { " + userElements(users) + " }\n",
                       error);
}

bool UdpSenderFilter::present(std::string& error)
{
    return runCommands(m_context, "list table inet " + m_name + "\n", error);
}

bool UdpSenderFilter::remake(const std::vector<uid_t>& users, std::string& error)
{
    return runCommands(m_context, tableCommands("inet " + m_name, m_match, users), error);
}

} // namespace platform
