/*
 * Builds test networks by running the `ip` program: a NetNamespace owns one named namespace, and a
 * VethPair links two of them. Commands enter a namespace through "ip netns exec", while code of
 * the test itself enters through setns() on a thread of its own. VethPair keeps a reference to its
 * first namespace for the cleanup, so declare the namespaces before the pair.
 */
#include "support/NetNamespace.h"

#include "support/Eventually.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace kvtest {

namespace {

// The process id separates test processes and the counter the namespaces within one: tag "router",
// pid 123456 and counter 0 give "kvtrout23456x0".
std::string uniqueName(const std::string& tag)
{
    static std::atomic<int> counter{0};
    // Interface names are limited to 15 characters, namespaces are not; keep both short.
    return "kvt" + tag.substr(0, 4) + std::to_string(getpid() % 100000) + "x" + std::to_string(counter++);
}

} // namespace

bool haveNetnsPrivileges()
{
    static const bool allowed = geteuid() == 0 && (access("/usr/sbin/ip", X_OK) == 0 || access("/sbin/ip", X_OK) == 0);
    return allowed;
}

NetNamespace::NetNamespace(const std::string& tag) : m_name(uniqueName(tag))
{
    CommandResult added = runCommand({"ip", "netns", "add", m_name});
    if (added.status != 0) {
        ADD_FAILURE() << "ip netns add " << m_name << " failed: " << added.output;
        // m_valid stays false, so the destructor does not try to delete a namespace that was never
        // added.
        return;
    }
    m_valid = true;
    execOrFail({"ip", "link", "set", "lo", "up"});
}

NetNamespace::~NetNamespace()
{
    if (m_valid) {
        runCommand({"ip", "netns", "del", m_name});
    }
}

CommandResult NetNamespace::exec(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) const
{
    std::vector<std::string> full{"ip", "netns", "exec", m_name};
    full.insert(full.end(), argv.begin(), argv.end());
    return runCommand(full, timeout);
}

std::string NetNamespace::execOrFail(const std::vector<std::string>& argv) const
{
    std::vector<std::string> full{"ip", "netns", "exec", m_name};
    full.insert(full.end(), argv.begin(), argv.end());
    return runOrFail(full);
}

std::string NetNamespace::ipState(const std::vector<std::string>& arguments) const
{
    std::vector<std::string> argv{"ip"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::string state = execOrFail(argv);
    static const std::string noise = "Error: Peer netns reference is invalid.\n";
    // The search resumes at the place of the erased text, so copies directly after one another are
    // all removed.
    for (size_t at = state.find(noise); at != std::string::npos; at = state.find(noise, at)) {
        state.erase(at, noise.size());
    }
    return state;
}

bool NetNamespace::enter() const
{
    const std::string path = "/run/netns/" + m_name;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool ok = setns(fd, CLONE_NEWNET) == 0;
    // The descriptor is needed only for the switch; the thread stays in the namespace after it is
    // closed.
    close(fd);
    return ok;
}

// The extra thread keeps the caller in its own namespace, since setns() moves only the calling
// thread. An exception must not leave `body`: on a std::thread it would end the process.
void NetNamespace::runInside(const std::function<void()>& body) const
{
    std::thread worker([&] {
        if (!enter()) {
            ADD_FAILURE() << "cannot enter namespace " << m_name;
            return;
        }
        body();
    });
    worker.join();
}

// Interface names drop the "kvt" and keep up to 12 characters after the prefix, at most 14 in all:
// "kvtrout23456x0" gives "varout23456x0".
VethPair::VethPair(const NetNamespace& a, const std::string& addressA, const NetNamespace& b,
                   const std::string& addressB)
    : m_a(a), m_nameA("va" + a.name().substr(3, 12)), m_nameB("vb" + b.name().substr(3, 12))
{
    m_nameA = m_nameA.substr(0, 15);
    m_nameB = m_nameB.substr(0, 15);
    runOrFail(
        {"ip", "link", "add", m_nameA, "netns", a.name(), "type", "veth", "peer", "name", m_nameB, "netns", b.name()});
    if (!addressA.empty()) {
        a.execOrFail({"ip", "addr", "add", addressA, "dev", m_nameA});
    }
    if (!addressB.empty()) {
        b.execOrFail({"ip", "addr", "add", addressB, "dev", m_nameB});
    }
    // A veth end has carrier only while its peer is up too, so both are raised before the wait.
    a.execOrFail({"ip", "link", "set", m_nameA, "up"});
    b.execOrFail({"ip", "link", "set", m_nameB, "up"});
    // The kernel takes up a carrier change a moment later (its link watch runs deferred): until
    // then the ends' routes say "linkdown", and a test's picture of the namespace taken at that
    // moment would differ from every later one.
    const auto carried = [](const NetNamespace& ns, const std::string& name) {
        for (const char* family : {"-4", "-6"}) {
            if (ns.exec({"ip", family, "route", "show", "dev", name}).output.find("linkdown") != std::string::npos) {
                return false;
            }
        }
        return true;
    };
    if (!eventually([&] { return carried(a, m_nameA) && carried(b, m_nameB); })) {
        ADD_FAILURE() << "the veth pair " << m_nameA << " / " << m_nameB << " never carried";
    }
}

VethPair::~VethPair()
{
    // Deleting one end removes its peer as well. The result is ignored because the pair may
    // already have gone with a namespace.
    m_a.exec({"ip", "link", "del", m_nameA});
}

} // namespace kvtest
