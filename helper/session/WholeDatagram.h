// Reading one datagram of a UDP socket whole, whatever its size. A read into a frame cuts a
// datagram longer than the frame's room without a word; here the datagram's size is asked of the
// socket first, once it is readable, and a buffer of that size takes it when the given one is
// short. Zero-length datagrams are read as what they are: a datagram of no bytes.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include <boost/asio/ip/udp.hpp>
#include <boost/system/error_code.hpp>

#include "common/BufferAllocatedType.h"

namespace kvproxy {

// Called once with the read's result: on success the buffer holds the datagram (its size set, its
// data behind the frame's head room); on an error the buffer given (or a new frame).
using WholeDatagramHandler = std::function<void(const boost::system::error_code&, const BufferPtr&)>;

// Waits until `socket` is readable and reads its next datagram whole into `buffer` (its data put
// behind the frame's head room) when it has the room, else (or without a buffer) into a new buffer
// of the datagram's size.
// The socket is held until the handler ran; a closed or cancelled socket ends with its error
// (operation_aborted, bad_descriptor). A datagram that went between the wait and the read
// (another reader) makes the read wait again; the handler never runs on a partial datagram.
void asyncReceiveWhole(const std::shared_ptr<boost::asio::ip::udp::socket>& socket, const BufferPtr& buffer,
                       WholeDatagramHandler handler);

// The same for a socket that is not connected: the sender's address is written to `sender`
// (which must live until the handler ran).
void asyncReceiveWholeFrom(const std::shared_ptr<boost::asio::ip::udp::socket>& socket, const BufferPtr& buffer,
                           const std::shared_ptr<boost::asio::ip::udp::endpoint>& sender, WholeDatagramHandler handler);

} // namespace kvproxy
