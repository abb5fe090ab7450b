// The comparison of the Wi-Fi and the mobile link for multi-link games, as the engine client and
// the message hub drive it: it posts tun message 10 (Wi-Fi chosen) or 11 (mobile chosen) to its
// hub. The network detection code implements it.
#pragma once

#include <cstdint>

#include "client/MessagePost.h"

namespace kvproxy {

class NetworkDetectionBase : public MessagePost {
public:
    // Message 0 starts the comparison.
    virtual void onMessage(uint32_t type, uint32_t value) = 0;
    // Stops both link detectors.
    virtual void stop(bool flag) = 0;
};

} // namespace kvproxy
