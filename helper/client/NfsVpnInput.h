// The input of the VPN mode (input mode 18): packets go to the VPN mode's own TCP/IP stack, which
// plugs in here when that mode is built; until then written packets are dropped.
#pragma once

#include "client/InputBase.h"

namespace kvproxy {

class NfsVpnInput : public InputBase {
public:
    bool initial(bool flag) override { return true; }
    void stop() override {}
    void write(BufferPtr& buffer) override {}
};

} // namespace kvproxy
