// The sender filter as an nf_tables table, written in the packet filter's own language and
// committed in one transaction through libnftables (no process is started).
#include <nftables/libnftables.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <sstream>

#include "platform/netfilter/UdpSenderFilter.h"

namespace platform {

namespace {

// libnftables keeps state of its own beside each context: one command at a time in the process.
std::mutex g_nftMutex;

// Runs `commands` as one transaction; the library's output, or none with `error` set.
bool runCommands(const std::string& commands, std::string& output, std::string& error)
{
    std::lock_guard<std::mutex> lock(g_nftMutex);
    nft_ctx* context = nft_ctx_new(NFT_CTX_DEFAULT);
    if (context == nullptr) {
        error = "the packet filter's library could not start";
        return false;
    }
    nft_ctx_buffer_output(context);
    nft_ctx_buffer_error(context);
    const bool done = nft_run_cmd_from_buffer(context, commands.c_str()) == 0;
    output = nft_ctx_get_output_buffer(context);
    if (!done) {
        error = nft_ctx_get_error_buffer(context);
        while (!error.empty() && std::isspace(static_cast<unsigned char>(error.back())) != 0) {
            error.pop_back();
        }
        if (error.empty()) {
            error = "the packet filter refused the table";
        }
    }
    nft_ctx_free(context);
    return done;
}

bool runCommands(const std::string& commands, std::string& error)
{
    std::string output;
    return runCommands(commands, output, error);
}

bool validName(const std::string& name)
{
    return !name.empty() && name.size() <= 200 && std::isalpha(static_cast<unsigned char>(name.front())) != 0 &&
           std::all_of(name.begin(), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; });
}

// What names the listener's datagrams: its address (none for an unspecified one) and port.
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

} // namespace

std::unique_ptr<UdpSenderFilter> UdpSenderFilter::open(const std::string& name,
                                                       const boost::asio::ip::udp::endpoint& listener,
                                                       const std::vector<uid_t>& users, std::string& error)
{
    if (!validName(name)) {
        error = "no valid table name: " + name;
        return nullptr;
    }
    const std::string table = "inet " + name;
    const std::string match = listenerMatch(listener);
    // Made anew in the transaction that removes any table of that name: nothing of an earlier one
    // stays, and there is no moment without the filter. On the output path a datagram goes on
    // only when its socket's owner is listed; one without a socket (the kernel's own) does not.
    std::ostringstream commands;
    commands << "add table " << table << "\n"
             << "delete table " << table << "\n"
             << "table " << table << " {\n"
             << "  set users { type uid; elements = { " << userElements(users) << " } }\n"
             << "  chain output {\n"
             << "    type filter hook output priority 0; policy accept;\n"
             << "    " << match << " meta skuid @users accept\n"
             << "    " << match << " drop\n"
             << "  }\n"
             << "  chain input {\n"
             << "    type filter hook input priority 0; policy accept;\n"
             << "    " << match << " iifname != \"lo\" drop\n"
             << "  }\n"
             << "}\n";
    if (!runCommands(commands.str(), error)) {
        return nullptr;
    }
    return std::unique_ptr<UdpSenderFilter>(new UdpSenderFilter(name));
}

UdpSenderFilter::~UdpSenderFilter()
{
    std::string error;
    runCommands("delete table inet " + m_name + "\n", error);
}

bool UdpSenderFilter::setUsers(const std::vector<uid_t>& users, std::string& error)
{
    const std::string set = "inet " + m_name + " users";
    return runCommands("flush set " + set + "\nadd element " + set + " { " + userElements(users) + " }\n", error);
}

bool removeUdpSenderFilters(const std::string& prefix, size_t& removed, std::string& error)
{
    removed = 0;
    if (prefix.empty()) {
        error = "no table prefix";
        return false;
    }
    std::string listing;
    if (!runCommands("list tables inet\n", listing, error)) {
        return false;
    }
    std::istringstream lines(listing);
    std::string word;
    std::string family;
    std::string name;
    std::string commands;
    size_t found = 0;
    while (lines >> word >> family >> name) {
        if (word == "table" && family == "inet" && name.compare(0, prefix.size(), prefix) == 0 && validName(name)) {
            commands += "delete table inet " + name + "\n";
            ++found;
        }
    }
    if (found != 0 && !runCommands(commands, error)) {
        return false;
    }
    removed = found;
    return true;
}

} // namespace platform
