// Recognises BitTorrent from the first payload of a flow: a peer handshake (BEP 3) or an HTTP
// tracker announce on TCP, a DHT query (BEP 5) or a UDP tracker connect request (BEP 15) on UDP.
#pragma once

#include "protocol/ProtocolRuler.h"

namespace kvproxy {

class BTRuler : public ProtocolRuler {
public:
    std::string getName() const override { return "BT"; }
    bool matchPayload(const BufferPtr& payload, uint8_t protocol) const override;
};

} // namespace kvproxy
