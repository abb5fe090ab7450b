// The result documents of the connectivity probes, and the failure text of a probe reply.
#pragma once

#include <cstdint>
#include <string>

#include "ping/connectivity/ProbeDatagram.h"

namespace proxyPing {

// {"ip","port","protocol","isSuccess"[,"errorMessage"]} for TCP, {"ip","protocol","port",...} for
// UDP: compact, "errorMessage" only when there is a text.
std::string connectivityResult(const std::string& ip, uint16_t port, const char* protocol, bool success,
                               const std::string& error);

// The failure text a reply stands for: "" when it matches, "unexpected json msg" or "unexpected msg".
const char* replyFailure(ProbeReply reply);

} // namespace proxyPing
