// The client side of one connection accepted on a hook listener: its first bytes are sniffed for
// the HTTP Host or the TLS server name, kept for the session, and then carried like any handed-over
// stream (rpc/RpcTcp without an opening header). Engine thread only.
#pragma once

#include "rpc/RpcTcp.h"

namespace kvproxy {

class HookTcp : public RpcTcp {
public:
    HookTcp() : RpcTcp("hook") {}
};

} // namespace kvproxy
