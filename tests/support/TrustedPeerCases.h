// The local users a loopback listener's caller check is tried with, one case each: root and a
// member of the helper's group are trusted, a user in no group is not. A test installs
// kTrustedPeerGroup as the helper's group (installTrustedPeerGroup), makes its client's socket as
// the case's user (trustedPeerSocket) and checks the listener serves it or refuses it.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/DropPrivileges.h"

namespace kvtest {

struct TrustedPeerCase {
    const char* name;
    uid_t uid; // the client's user; its passwd entry decides its groups
    gid_t gid;
    bool trusted;
};

// User daemon's own group: daemon is a member by its passwd entry alone.
constexpr const char* kTrustedPeerGroup = "daemon";

inline std::vector<TrustedPeerCase> trustedPeerCases()
{
    return {
        {"root", 0, 0, true},
        {"groupMember", 1, 1, true},       // daemon
        {"stranger", 65534, 65534, false}, // nobody, in no group
    };
}

// An IPv4 socket of `type` that the case's user owns (root: the test's own); -1 on failure.
inline int trustedPeerSocket(const TrustedPeerCase& peer, int type)
{
    return peer.uid == 0 ? ::socket(AF_INET, type, 0) : socketOwnedBy(peer.uid, peer.gid, {peer.gid}, AF_INET, type);
}

inline void PrintTo(const TrustedPeerCase& peer, std::ostream* out)
{
    *out << peer.name;
}

inline std::string trustedPeerCaseName(const ::testing::TestParamInfo<TrustedPeerCase>& info)
{
    return info.param.name;
}

} // namespace kvtest
