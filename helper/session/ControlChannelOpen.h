// How the relay and hop control sessions open their control channel to a node: TLS with the shared
// trust or plain TCP, bound to the configured local address and shown to the game's socket callback
// before it connects; and the channel's writer, whose failure goes back to the session.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "session/ControlChannelWriter.h"
#include "session/ControlSettings.h"
#include "session/Handshake.h"

namespace kvproxy {

// Makes the channel (TLS when `tls`, else TCP with the configured no-delay), puts it in `slot`,
// opens it in `server`'s family, binds it to the configured local address and hands its descriptor
// to the game's socket callback (with `mobileLink`). It is in `slot` before it is opened: a channel
// whose open throws is the current one all the same, so the completions of the one before it no
// longer count. Null, with `slot` untouched, when TLS is asked for and no trust is loaded (logged).
// Throws what opening or binding the socket throws.
std::shared_ptr<Handshake> openControlChannel(std::shared_ptr<Handshake>& slot, boost::asio::io_context& io,
                                              const ControlEnvironment& env, bool tls,
                                              const boost::asio::ip::tcp::endpoint& server, uint32_t gameId,
                                              bool mobileLink);

// The writer of `channel`: a failure reaches `onFailed` of the session, while it lives, with the
// channel and the error's text (the session ignores the failures of a channel replaced since).
template <class Session>
std::shared_ptr<ControlChannelWriter>
makeControlWriter(boost::asio::io_context& io, const std::shared_ptr<Handshake>& channel,
                  std::weak_ptr<Session> session,
                  void (Session::*onFailed)(const std::shared_ptr<Handshake>&, const std::string&))
{
    return std::make_shared<ControlChannelWriter>(
        io, channel, [session = std::move(session), channel, onFailed](const boost::system::error_code& error) {
            if (auto owner = session.lock()) {
                ((*owner).*onFailed)(channel, error.message());
            }
        });
}

} // namespace kvproxy
