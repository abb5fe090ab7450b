// A packet-filter table of this network namespace that lets datagrams reach one local UDP address
// and port only from sockets of listed users. The kernel judges each datagram on its output path,
// by the owner of the socket sending it, while that socket exists: what the socket does with its
// address (another loopback address, a chosen source, a shared port, closing right after the
// send) changes nothing. Datagrams that come in from another interface are dropped as well.
// Root is always listed.
//
// The table belongs to the netlink socket that made it, which the object keeps open (the table's
// owner flag): no other process can change or remove it, a flush of the whole ruleset (a firewall
// service loading its configuration) passes it by, and the kernel removes it when the socket
// closes, with the object or with the process however it ends. A table of the same name that no
// socket owns (made by hand) is replaced when the object is made. Should the socket be closed
// under the object, the table is gone with it, and remake() makes it again over a new socket.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/ip/udp.hpp>

namespace platform {

class NftContext;

class UdpSenderFilter {
public:
    // Makes the table `name` (letters, digits and '_') for `listener` (an unspecified address:
    // every address of this machine on that port); none, with `error` saying why, when the packet
    // filter refuses (no permission, no nf_tables or no table owners in the kernel, a table of
    // that name that another socket owns).
    static std::unique_ptr<UdpSenderFilter> open(const std::string& name,
                                                 const boost::asio::ip::udp::endpoint& listener,
                                                 const std::vector<uid_t>& users, std::string& error);
    // Removes the table.
    ~UdpSenderFilter();
    UdpSenderFilter(const UdpSenderFilter&) = delete;
    UdpSenderFilter& operator=(const UdpSenderFilter&) = delete;

    // Replaces the listed users in one step; false, with `error`, when refused (the old list stays).
    bool setUsers(const std::vector<uid_t>& users, std::string& error);
    // Whether the table is still in the packet filter; false, with `error`, when it is not.
    bool present(std::string& error);
    // Whether the socket that owns the table is still open (one look at it, no request to the
    // packet filter): when it is not, neither is the table.
    bool held() const;
    // Makes the table again, listing `users`, after it was found gone, over a new socket (the one
    // that owned it is closed, with whatever table it still owned); false, with `error`, when
    // refused: a later call tries again.
    bool remake(const std::vector<uid_t>& users, std::string& error);
    const std::string& name() const { return m_name; }

private:
    UdpSenderFilter(std::string name, std::string match);
    // Runs `commands` over the context; false, with `error`, when refused or without a context.
    bool run(const std::string& commands, std::string& error);

    std::string m_name;
    std::string m_match;                   // what names the listener's datagrams in the table's rules
    std::unique_ptr<NftContext> m_context; // holds the socket that owns the table
};

} // namespace platform
