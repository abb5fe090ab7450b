/*
 * Decides which local users may reach the program's local listeners and applies that decision to
 * TCP and UDP. installTrustedPeers sets a group name and a user list; verdicts are worked out from
 * the user database on demand and cached in one state behind a mutex until the database's stamp
 * changes. A TCP connection is judged once, after it is accepted, by the user that owns its other
 * end. UDP senders are held back by a packet filter built from trustedUsers:
 * openGuardedDatagramSocket sets it up with the socket, then tickSenderGate keeps it current and
 * senderGateStands tells whether datagrams may still be taken.
 */
#include "client/LocalPeerTrust.h"

#include <sys/socket.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "common/FarloLog.h"
#include "platform/channel/PeerCredentials.h"
#include "platform/netfilter/UdpSenderFilter.h"
#include "platform/socket/LocalSocketOwner.h"

namespace kvproxy {

namespace {

// The installed peers and what was read of the user database for them, kept until either changes.
struct TrustState {
    // Guards every field below. The helpers that take a TrustState expect it to be held already,
    // and it is not recursive, so they must not call the public functions.
    std::mutex mutex;
    std::string groupName;
    std::vector<uid_t> users;
    // False at the start and after each install, which makes the next query read the database
    // whatever the stamp says.
    bool valid = false;
    platform::UserDatabaseStamp stamp;
    std::optional<gid_t> group;
    // Refusals are remembered as well as approvals, so a user turned down is not looked up again
    // until the database changes.
    std::map<uid_t, bool> verdicts;
    // Unset means not worked out since the last reread, which is different from a list that was
    // computed.
    std::optional<std::vector<uid_t>> everyTrusted;
};

TrustState& state()
{
    // Built on first use, so a caller running during static initialisation finds it ready; the
    // language makes that first construction thread-safe.
    static TrustState trust;
    return trust;
}

// Drops what was read when the user database's files changed since. Called with the mutex held.
void revalidate(TrustState& trust)
{
    // The stamp is taken before the group is looked up. A change that lands in between gives a
    // different stamp at the next call, so the data is read again instead of being kept as
    // current.
    platform::UserDatabaseStamp now = platform::userDatabaseStamp();
    if (trust.valid && now == trust.stamp) {
        return;
    }
    trust.stamp = std::move(now);
    trust.valid = true;
    trust.group = platform::groupIdByName(trust.groupName);
    trust.verdicts.clear();
    trust.everyTrusted.reset();
}

bool judgeUser(TrustState& trust, uid_t uid)
{
    const auto known = trust.verdicts.find(uid);
    if (known != trust.verdicts.end()) {
        return known->second;
    }
    const bool allowed = platform::peerAllowed(platform::userIdentity(uid), trust.group, trust.users);
    trust.verdicts.emplace(uid, allowed);
    return allowed;
}

// The sender filter of one listener, following the trusted users.
class FilterGate : public DatagramSenderGate {
public:
    // The user list has to be the one the filter was opened with, since refresh() compares against
    // it to see whether the filter needs changing.
    FilterGate(std::string listener, std::unique_ptr<platform::UdpSenderFilter> filter, std::vector<uid_t> users)
        : m_listener(std::move(listener)), m_filter(std::move(filter)), m_users(std::move(users))
    {
    }

    // False means that the filter is not in place and no datagram may be taken. A failure to
    // change the user list is not such a case: it is logged and the answer stays true.
    bool refresh(std::string& why) override
    {
        std::string error;
        if (m_gone) {
            // The list is read afresh because it may have changed while the filter was gone.
            // m_gone and m_users change only after the remake succeeds, so a failure is simply
            // retried at the next call.
            std::vector<uid_t> users = trustedUsers();
            if (!m_filter->remake(users, error)) {
                why = error;
                return false;
            }
            m_gone = false;
            m_users = std::move(users);
            m_lastError.clear();
            return true;
        }
        if (!m_filter->present(error)) {
            // The remake waits for the next call. The caller thus gets at least one false in
            // between, and tickSenderGate uses that change to discard what was queued without a
            // filter.
            m_gone = true;
            why = error;
            return false;
        }
        std::vector<uid_t> users = trustedUsers();
        // Both lists come from trustedUsers, sorted and without duplicates, so comparing them in
        // order is the same as comparing them as sets.
        if (users == m_users) {
            return true;
        }
        if (m_filter->setUsers(users, error)) {
            KV_LOG_INFO("%s udp senders: %zu trusted users now", m_listener.c_str(), users.size());
            m_users = std::move(users);
            m_lastError.clear();
        } else if (error != m_lastError) {
            // The earlier list stays in force; the next tick tries again.
            KV_LOG_ERROR("%s udp senders: the trusted users could not be changed: %s", m_listener.c_str(),
                         error.c_str());
            // Remembered so that the same error, met again at every tick, is logged once. A
            // successful change or remake clears it, and a later failure is logged anew.
            m_lastError = error;
        }
        return true;
    }

    // Reports the state without repairing anything; bringing the filter back is left to refresh().
    bool stands(std::string& why) override
    {
        if (m_gone || !m_filter->held()) {
            why = "the packet filter's socket is closed";
            return false;
        }
        return true;
    }

private:
    std::string m_listener;
    std::unique_ptr<platform::UdpSenderFilter> m_filter;
    std::vector<uid_t> m_users;
    std::string m_lastError;
    bool m_gone = false;
};

// Throws away the datagrams `socket` holds, none of them judged.
void discardQueued(boost::asio::ip::udp::socket& socket)
{
    // One byte is enough: a receive on a datagram socket takes the whole datagram off the queue
    // and drops what does not fit.
    char discarded[1];
    // An empty datagram returns 0, so 0 must continue the loop. MSG_DONTWAIT makes an empty queue
    // return -1 instead of blocking, and that ends it.
    while (::recv(socket.native_handle(), discarded, sizeof(discarded), MSG_DONTWAIT) >= 0) {
    }
}

std::unique_ptr<DatagramSenderGate> makeGate(const DatagramGuard& guard, const std::string& listener,
                                             const boost::asio::ip::udp::endpoint& local)
{
    std::string error = "no sender filter";
    // A missing guard is treated like one that failed: both leave the gate empty and throw. The
    // preset text is what the exception shows when the guard gave no reason of its own.
    std::unique_ptr<DatagramSenderGate> gate = guard ? guard(listener, local, error) : nullptr;
    if (!gate) {
        throw std::runtime_error(listener + " udp listener not opened: its senders cannot be filtered: " + error);
    }
    return gate;
}

} // namespace

void installTrustedPeers(const std::string& groupName, const std::vector<uid_t>& users)
{
    TrustState& trust = state();
    std::lock_guard<std::mutex> lock(trust.mutex);
    trust.groupName = groupName;
    trust.users = users;
    // Nothing is read here; the next query finds the flag down, resolves the new group name and
    // drops the verdicts made under the old settings.
    trust.valid = false;
}

bool userTrusted(uid_t uid)
{
    TrustState& trust = state();
    std::lock_guard<std::mutex> lock(trust.mutex);
    revalidate(trust);
    return judgeUser(trust, uid);
}

std::vector<uid_t> trustedUsers()
{
    TrustState& trust = state();
    std::lock_guard<std::mutex> lock(trust.mutex);
    revalidate(trust);
    if (!trust.everyTrusted) {
        std::vector<uid_t> every = trust.users;
        // User 0 is put in by hand, so it is in the list whatever the user database says.
        every.push_back(0);
        for (const uid_t uid : platform::knownUserIds()) {
            if (judgeUser(trust, uid)) {
                every.push_back(uid);
            }
        }
        // The installed users can turn up again among the database's users. With 1000 installed
        // and 1000 and 1001 allowed by the database, the list is 1000, 0, 1000, 1001 and ends as
        // 0, 1000, 1001.
        std::sort(every.begin(), every.end());
        every.erase(std::unique(every.begin(), every.end()), every.end());
        trust.everyTrusted = std::move(every);
    }
    // The caller gets a copy, made while the mutex is still held, so a later reread cannot change
    // the list under it.
    return *trust.everyTrusted;
}

bool localPeerTrusted(const boost::asio::ip::address& peer, uint16_t peerPort, const boost::asio::ip::address& local,
                      uint16_t localPort, std::string& failure)
{
    // An owner that cannot be found counts as not trusted. The lookup can leave its reason in
    // `failure`, while a known user who is refused adds none; acceptedPeerTrusted words its log
    // line by that difference.
    const std::optional<uid_t> owner = platform::tcpPeerOwner(peer, peerPort, local, localPort, &failure);
    return owner && userTrusted(*owner);
}

std::unique_ptr<DatagramSenderGate> guardLocalSenders(const std::string& listener,
                                                      const boost::asio::ip::udp::endpoint& local, std::string& error)
{
    std::vector<uid_t> users = trustedUsers();
    // The port is part of the name, so listeners sharing a name on different ports get separate
    // tables: "dns" on port 5300 ends in "dns_5300".
    const std::string table = kSenderFilterPrefix + listener + "_" + std::to_string(local.port());
    std::unique_ptr<platform::UdpSenderFilter> filter = platform::UdpSenderFilter::open(table, local, users, error);
    if (!filter) {
        return nullptr;
    }
    KV_LOG_INFO("%s udp senders limited to %zu trusted users (packet filter table %s)", listener.c_str(), users.size(),
                table.c_str());
    return std::make_unique<FilterGate>(listener, std::move(filter), std::move(users));
}

bool acceptedPeerTrusted(const LocalPeerCheck& check, const boost::asio::ip::tcp::socket& connection,
                         const char* listener)
{
    boost::system::error_code peerError;
    const boost::asio::ip::tcp::endpoint peer = connection.remote_endpoint(peerError);
    boost::system::error_code localError;
    const boost::asio::ip::tcp::endpoint local = connection.local_endpoint(localError);
    // A peer may disconnect between the accept and this point. The error-code forms turn that into
    // a refusal instead of an exception.
    if (peerError || localError) {
        KV_LOG_ERROR("%s peer is gone before it could be checked, refused", listener);
        return false;
    }
    std::string failure;
    // With no check installed every connection is refused.
    if (check && check(peer.address(), peer.port(), local.address(), local.port(), failure)) {
        return true;
    }
    if (!failure.empty()) {
        KV_LOG_ERROR("%s peer %s:%u could not be checked (%s), refused", listener, peer.address().to_string().c_str(),
                     static_cast<unsigned>(peer.port()), failure.c_str());
    } else {
        KV_LOG_ERROR("%s peer %s:%u is not trusted, refused", listener, peer.address().to_string().c_str(),
                     static_cast<unsigned>(peer.port()));
    }
    return false;
}

namespace {

void logGateGone(const std::string& listener, const std::string& why)
{
    KV_LOG_ERROR("%s udp listener takes no datagram until its sender filter is back: %s", listener.c_str(),
                 why.c_str());
}

} // namespace

// Returns the new value of the caller's `taking` flag. It can only turn the flag off: once off, it
// stays off until tickSenderGate turns it on again, because only that function empties the socket
// first.
bool senderGateStands(DatagramSenderGate& gate, const std::string& listener, bool taking)
{
    std::string why;
    const bool standing = gate.stands(why);
    if (taking && !standing) {
        logGateGone(listener, why);
    }
    return taking && standing;
}

// Repairs and updates the filter, then returns the new `taking` flag. It logs only when the flag
// changes, so a filter that stays away does not fill the log at every tick.
bool tickSenderGate(DatagramSenderGate& gate, const std::string& listener, boost::asio::ip::udp::socket& socket,
                    bool taking)
{
    std::string why;
    const bool standing = gate.refresh(why);
    if (taking && !standing) {
        logGateGone(listener, why);
    } else if (!taking && standing) {
        // These datagrams arrived while the filter was away, so their senders were not checked;
        // they must go before the caller starts reading again.
        discardQueued(socket);
        KV_LOG_INFO("%s udp listener takes datagrams again: its sender filter is back", listener.c_str());
    }
    return standing;
}

std::unique_ptr<DatagramSenderGate> openGuardedDatagramSocket(const DatagramGuard& guard, const std::string& listener,
                                                              boost::asio::ip::udp::socket& socket,
                                                              const boost::asio::ip::udp::endpoint& local)
{
    std::unique_ptr<DatagramSenderGate> gate;
    // With a known port the filter stands before the socket is bound, so no datagram can slip in
    // ahead of it. Port 0 lets the system choose, and the filter then has to wait until after the
    // bind.
    if (local.port() != 0) {
        gate = makeGate(guard, listener, local);
    }
    // No address reuse: on Linux a socket of any user that sets it too could bind the same address
    // and port, and the one bound last receives.
    socket.open(local.protocol());
    socket.bind(local);
    if (!gate) {
        // The port is known only now: what came before the gate stood is not judged, and goes.
        try {
            // local_endpoint() now carries the port the system assigned, which the filter and its
            // table name need.
            gate = makeGate(guard, listener, socket.local_endpoint());
        } catch (const std::exception&) {
            boost::system::error_code ignored;
            // The socket is closed so that the caller is not left with a bound port without a
            // filter. The error-code form keeps a failing close from replacing the exception that
            // is passed on.
            socket.close(ignored);
            throw;
        }
        discardQueued(socket);
    }
    return gate;
}

} // namespace kvproxy
