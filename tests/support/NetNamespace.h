// Network namespaces and veth pairs for tests that need a real network: the test makes its own
// namespaces, runs commands or threads inside them, and the destructors remove everything again,
// also when the test fails. Nothing here touches the machine's own namespace.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/Command.h"

namespace kvtest {

// True when this process may create namespaces (root with iproute2 present).
bool haveNetnsPrivileges();

class NetNamespace {
public:
    // Creates a namespace with a unique name derived from `tag` and brings its loopback up.
    explicit NetNamespace(const std::string& tag = "ns");
    ~NetNamespace();
    NetNamespace(const NetNamespace&) = delete;
    NetNamespace& operator=(const NetNamespace&) = delete;

    const std::string& name() const { return m_name; }
    bool valid() const { return m_valid; }

    // Runs a program inside the namespace ("ip netns exec").
    CommandResult exec(const std::vector<std::string>& argv,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    // Same, failing the test when the program does not exit with 0; returns its output.
    std::string execOrFail(const std::vector<std::string>& argv) const;
    // The namespace's network state as a listing of `ip` with `arguments` ("-o", "link", "show"),
    // for before-and-after comparisons: without the line iproute2 adds to its error output when
    // another test's namespace, named as a link's peer, goes away in that moment.
    std::string ipState(const std::vector<std::string>& arguments) const;

    // Runs `body` on a new thread that has entered the namespace (setns), and joins it. Sockets
    // and tun devices the body opens belong to the namespace.
    void runInside(const std::function<void()>& body) const;

    // Moves the calling thread into the namespace; returns false on failure. The thread stays
    // there: use it only on threads made for the purpose.
    bool enter() const;

private:
    std::string m_name;
    bool m_valid = false;
};

// A veth pair between two namespaces, each end with an address in CIDR form (empty: none).
// Both ends are up and carry (their routes no longer say "linkdown") when the constructor
// returns. Removing either namespace removes the pair.
class VethPair {
public:
    VethPair(const NetNamespace& a, const std::string& addressA, const NetNamespace& b, const std::string& addressB);
    ~VethPair();

    const std::string& nameA() const { return m_nameA; }
    const std::string& nameB() const { return m_nameB; }

private:
    const NetNamespace& m_a;
    std::string m_nameA;
    std::string m_nameB;
};

} // namespace kvtest

// Skips the current test when namespaces cannot be made here (not root).
#define KV_REQUIRE_NETNS()                                                                                             \
    do {                                                                                                               \
        if (!::kvtest::haveNetnsPrivileges()) {                                                                        \
            GTEST_SKIP() << "needs root and iproute2 to create network namespaces";                                    \
        }                                                                                                              \
    } while (0)
