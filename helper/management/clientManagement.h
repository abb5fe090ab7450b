// The local management query: a tool asks the running engine for its session list (control
// message 13); the answer is the encoded proxyProto.SessionInfos of every registered session,
// then a datagram holding the one byte 0xFF that ends the answer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace proxyProto {
class SessionInfos;
}

namespace kvproxy {

class SessionInfo;

class management {
public:
    virtual ~management() = default;
};

class clientManagement : public management {
public:
    // Sends one datagram to the requester; throws std::exception (a system error) when the send
    // fails.
    using ReplySender = std::function<void(const uint8_t* data, size_t size)>;

    static clientManagement* getInstance();

    // Answers the requester: the session list, then the end marker. A failed send ends the answer
    // there (no end marker follows) with the line "show client session list failed, error:%s".
    void showClientSessionList(const ReplySender& send);
    // Appends one filled record to the message.
    void fillSessionInfo(const SessionInfo& info, proxyProto::SessionInfos& infos) const;
};

// "ICMP", "TCP", "UDP", or the decimal protocol number.
std::string protocolName(uint8_t protocol);

} // namespace kvproxy
