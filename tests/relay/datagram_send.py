"""Sending a datagram on an asyncio datagram transport, the empty one included: the transport
leaves out datagrams of no bytes (Python 3.11), so those go out on a duplicate of its socket."""

import os
import socket


def send_datagram(transport, data, addr=None):
    if data:
        transport.sendto(data, addr)
        return
    own = transport.get_extra_info("socket")
    if own is None:
        return
    raw = socket.socket(fileno=os.dup(own.fileno()))
    try:
        if addr is None:
            raw.send(b"")
        else:
            raw.sendto(b"", addr)
    except OSError:
        pass  # as a lost datagram
    finally:
        raw.close()
