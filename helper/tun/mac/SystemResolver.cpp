// systemd-resolved's manager (org.freedesktop.resolve1.Manager: FlushCaches, SetLinkDNS,
// SetLinkDomains, SetLinkDefaultRoute, RevertLink) through busctl, and nscd's hosts cache.
#include "tun/mac/SystemResolver.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "common/FarloLog.h"
#include "tun/CommandStreams.h"
#include "tun/JoinArgs.h"
#include "tun/RedirectPipe.h"
#include "tun/SystemCmd.h"

namespace kvproxy {

namespace {

const char* const kResolvedName = "org.freedesktop.resolve1";
// Longer than the 5 seconds busctl is given for its own call, so busctl can normally report a
// timeout itself before the runner ends it.
constexpr std::chrono::milliseconds kCommandTimeout{10000};

// A name the resolver may be given as a domain: labels of letters, digits, "-" and "_", none
// starting with "-".
bool isDomainName(const std::string& name)
{
    if (name.empty() || name.size() > 253 || name.front() == '-' || name.front() == '.') {
        return false;
    }
    for (const char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.')) {
            return false;
        }
    }
    return true;
}

// Runs the command to its end; its exit status (-1 when it did not run or end), output in `output`.
int run(const std::vector<std::string>& argv, std::string& output)
{
    CommandStreams streams;
    // Error output is merged into the same text, so callers can quote the command's own message.
    const int status = runCommand(argv[0], argv, nullptr, streams, RedirectPipe::COMBINE_OUT_ERR, kCommandTimeout);
    output = streams.m_output;
    // Trailing newlines and spaces go, which lets resolvedRuns compare the whole answer with "b
    // true".
    while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) {
        output.pop_back();
    }
    return status;
}

// Turns the interface name into the number the manager's link methods take. Index 0 is no link, so
// the empty string with the error set marks failure.
std::string linkIndex(const std::string& iface, std::string& error)
{
    const unsigned index = if_nametoindex(iface.c_str());
    if (index == 0) {
        error = "no link " + iface;
        return std::string();
    }
    return std::to_string(index);
}

} // namespace

// The common start of each busctl command: program, options, then the end of options. Callers
// append the call and its arguments, so a new option has to go in before the "--".
std::vector<std::string> SystemResolver::busctl() const
{
    std::vector<std::string> argv{m_settings.busctl};
    if (!m_settings.busAddress.empty()) {
        argv.push_back("--address=" + m_settings.busAddress);
    }
    argv.push_back("--timeout=5");
    // What follows (a domain among it) is never read as an option.
    argv.push_back("--");
    return argv;
}

// Asks the bus itself rather than the resolver. busctl prints the type before the value, hence "b
// true"; a failed or timed-out command counts as not running.
bool SystemResolver::resolvedRuns() const
{
    std::vector<std::string> argv = busctl();
    argv.insert(argv.end(), {"call", "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "NameHasOwner", "s", kResolvedName});
    std::string output;
    return run(argv, output) == 0 && output == "b true";
}

bool SystemResolver::nscdRuns() const
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for the closing zero, which the zeroed address supplies because
    // memcpy copies none. A path that fills sun_path exactly is refused.
    if (m_settings.nscdSocket.empty() || m_settings.nscdSocket.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, m_settings.nscdSocket.data(), m_settings.nscdSocket.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    // Connecting is the whole test: no request is sent, and the descriptor is closed on either
    // result.
    const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

// The method vector holds the method name, then its signature, then the arguments in busctl's text
// form; without arguments the name stands alone. A failure reads like "RevertLink failed (status
// 1): " followed by the command's output.
bool SystemResolver::callManager(const std::vector<std::string>& method, std::string& error, std::string* output) const
{
    std::vector<std::string> argv = busctl();
    argv.insert(argv.end(), {"call", kResolvedName, "/org/freedesktop/resolve1", "org.freedesktop.resolve1.Manager"});
    argv.insert(argv.end(), method.begin(), method.end());
    KV_LOG_INFO("%s", joinArgs(argv).c_str());
    std::string text;
    const int status = run(argv, text);
    if (output != nullptr) {
        *output = text;
    }
    if (status != 0) {
        error = method.front() + " failed (status " + std::to_string(status) + ")" + (text.empty() ? "" : ": " + text);
        return false;
    }
    return true;
}

// Tries the two services independently, so a failure of one does not keep the other from being
// flushed. Failures are logged and not returned.
void SystemResolver::flushCaches() const
{
    bool any = false;
    if (resolvedRuns()) {
        // Set before the call, so a running service whose flush fails is not also reported as
        // absent.
        any = true;
        std::string error;
        if (!callManager({"FlushCaches"}, error)) {
            KV_LOG_ERROR("MacDNS: systemd-resolved: %s", error.c_str());
        }
    }
    if (nscdRuns()) {
        any = true;
        const std::vector<std::string> argv{m_settings.nscd, "--invalidate=hosts"};
        KV_LOG_INFO("%s", joinArgs(argv).c_str());
        std::string output;
        const int status = run(argv, output);
        if (status != 0) {
            KV_LOG_ERROR("MacDNS: nscd: invalidating its hosts cache failed (status %d) %s", status, output.c_str());
        }
    }
    if (!any) {
        KV_LOG_DEBUG("MacDNS: no resolver cache to flush (neither systemd-resolved nor nscd runs)");
    }
}

// Builds the argument vectors for servers and domains first, then makes three calls in order.
// Unusable entries are logged and left out rather than failing the whole; if none remain, an empty
// list is still sent.
bool SystemResolver::setLinkDns(const std::string& iface, const std::vector<std::string>& servers,
                                const std::vector<std::string>& domains, std::string& error) const
{
    const std::string index = linkIndex(iface, error);
    if (index.empty()) {
        return false;
    }
    // SetLinkDNS(ia(iay)): the link, then each server as its family and address bytes.
    std::vector<std::string> dns{"SetLinkDNS", "ia(iay)", index, std::string()};
    size_t count = 0;
    for (const std::string& server : servers) {
        unsigned char bytes[16];
        // IPv4 is tried first, then IPv6; 0 marks a text that is neither.
        const int family = inet_pton(AF_INET, server.c_str(), bytes) == 1    ? AF_INET
                           : inet_pton(AF_INET6, server.c_str(), bytes) == 1 ? AF_INET6
                                                                             : 0;
        if (family == 0) {
            KV_LOG_ERROR("MacDNS: split DNS server %s is no address, left out", server.c_str());
            continue;
        }
        const size_t size = family == AF_INET ? 4 : 16;
        dns.push_back(std::to_string(family));
        dns.push_back(std::to_string(size));
        for (size_t i = 0; i < size; ++i) {
            dns.push_back(std::to_string(bytes[i]));
        }
        ++count;
    }
    // An array's length precedes its elements but is known only after the loop, so slot 3 was held
    // free for it. Counting accepted servers only keeps it in step with what follows.
    dns[3] = std::to_string(count);
    // SetLinkDomains(ia(sb)): each domain routing-only, never a search suffix.
    std::vector<std::string> routing{"SetLinkDomains", "ia(sb)", index, std::string()};
    size_t domainCount = 0;
    for (const std::string& domain : domains) {
        if (!isDomainName(domain)) {
            KV_LOG_ERROR("MacDNS: split DNS domain \"%s\" is no domain name, left out", domain.c_str());
            continue;
        }
        routing.push_back(domain);
        routing.push_back("true");
        ++domainCount;
    }
    routing[3] = std::to_string(domainCount);
    // The first failure stops the chain and leaves its message in error. Calls that already
    // succeeded stay in force until the link is reverted.
    return callManager(dns, error) && callManager(routing, error) &&
           callManager({"SetLinkDefaultRoute", "ib", index, "false"}, error);
}

// When the link does not exist, linkIndex has already set the error and no command is run.
bool SystemResolver::revertLink(const std::string& iface, std::string& error) const
{
    const std::string index = linkIndex(iface, error);
    return !index.empty() && callManager({"RevertLink", "i", index}, error);
}

} // namespace kvproxy
