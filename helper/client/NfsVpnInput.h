// The input of the VPN mode's input mode 18: every packet written to it goes into the VPN
// interface of the engine's stack (lwip/LwipStack), refused there while that is down.
#pragma once

#include "client/InputBase.h"
#include "common/Singleton.h"
#include "lwip/LwipStack.h"

namespace kvproxy {

class NfsVpnInput : public InputBase {
public:
    bool initial(bool) override { return true; }
    void stop() override {}
    void write(BufferPtr& buffer) override
    {
        const BufferPtr held = buffer;
        Singleton<LwipStack>::instance()->lwipDataInput(held);
    }
};

} // namespace kvproxy
