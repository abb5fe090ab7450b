// The two directions of a stream output's connection and what their ends mean for its flow: the
// far side's end goes to the session (the client gets its FIN and may still send), and once both
// directions ended the output ends the flow, since only it knows that its last bytes went out.
#pragma once

#include <memory>

#include "session/Session.h"

namespace kvproxy {

class StreamEnds {
public:
    // The far side ended its sending direction (the read came to the stream's end).
    void peerEnded(const std::weak_ptr<Session>& session)
    {
        m_peerEnded = true;
        if (auto owner = session.lock()) {
            if (m_uploadEnded) {
                owner->cancel();
            } else {
                owner->onOutputFinished();
            }
        }
    }
    // Our sending direction ended: the FIN went out behind the queued bytes.
    void uploadEnded(const std::weak_ptr<Session>& session)
    {
        m_uploadEnded = true;
        if (auto owner = session.lock(); owner && m_peerEnded) {
            owner->cancel();
        }
    }

private:
    bool m_uploadEnded = false;
    bool m_peerEnded = false;
};

} // namespace kvproxy
