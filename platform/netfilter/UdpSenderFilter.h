// A packet-filter table of this network namespace that lets datagrams reach one local UDP address
// and port only from sockets of listed users. The kernel judges each datagram on its output path,
// by the owner of the socket sending it, while that socket exists: what the socket does with its
// address (another loopback address, a chosen source, a shared port, closing right after the
// send) changes nothing. Datagrams that come in from another interface are dropped as well.
// Root is always listed. The table lives as long as the object; a table of the same name that an
// earlier process left is replaced when the object is made.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/ip/udp.hpp>

namespace platform {

class UdpSenderFilter {
public:
    // Makes the table `name` (letters, digits and '_') for `listener` (an unspecified address:
    // every local address of the port); none, with `error` saying why, when the packet filter
    // refuses (no permission, no nf_tables in the kernel).
    static std::unique_ptr<UdpSenderFilter> open(const std::string& name,
                                                 const boost::asio::ip::udp::endpoint& listener,
                                                 const std::vector<uid_t>& users, std::string& error);
    // Removes the table.
    ~UdpSenderFilter();
    UdpSenderFilter(const UdpSenderFilter&) = delete;
    UdpSenderFilter& operator=(const UdpSenderFilter&) = delete;

    // Replaces the listed users in one step; false, with `error`, when refused (the old list stays).
    bool setUsers(const std::vector<uid_t>& users, std::string& error);
    const std::string& name() const { return m_name; }

private:
    explicit UdpSenderFilter(std::string name) : m_name(std::move(name)) {}

    std::string m_name;
};

// Removes every table of this network namespace whose name starts with `prefix` (the helper's
// stop action, after a helper that could not remove its own); false, with `error`, when the
// packet filter refuses. The number removed goes to `removed`.
bool removeUdpSenderFilters(const std::string& prefix, size_t& removed, std::string& error);

} // namespace platform
