"""The relay's side of the stream tunnels: a TCP data connection (or a TLS connection on the TLS
port) that starts with a connect header. A header naming a destination inline (the TCP form)
gets the 14-byte reply and then carries the flow's bytes to that destination and back, XOR
scrambled when the header carries a key (never inside TLS). A header with option 15 or 16 inside
TLS is a datagram tunnel: records of datagrams (datagram_tunnels.TlsDatagramFlow).

Switches: refuse_tunnels (answer with code 1), reply_split (write the reply in pieces of this many
bytes), reply_with_data (the destination's first bytes go out in the reply's write), known_sessions
(accept only session ids the login handed out). Counters: tcp_tunnels, tls_tunnels (stream and datagram), tls_stream_tunnels,
tunnels_refused, reply_pieces (writes of replies), tunnel_bytes_up, tunnel_bytes_down, tunnel_headers_bad, tunnel_connect_failed.
The control command resetstreams resets every stream tunnel that carries a flow (a TCP RST, as a
relay that fails mid-stream sends).
"""

import asyncio
import os

import tunnel_wire as w


def session_known(relay, registration):
    if not relay.switches.known_sessions:
        return True
    return registration.session_id in relay.registry.tokens


async def read_header(reader, first):
    buffer = bytearray(first)
    while True:
        state = w.header_state(buffer)
        if state == "no":
            return None, b""
        if state != "need":
            return bytes(buffer[:state]), bytes(buffer[state:])
        data = await reader.read(4096)
        if not data:
            return None, b""
        buffer += data


async def write_split(writer, data, step, counters):
    """Writes a reply whole, or in pieces of `step` bytes 10 ms apart; reply_pieces counts the
    writes (how a client's reads meet the pieces depends on when it runs)."""
    if step <= 0:
        counters.add("reply_pieces")
        writer.write(data)
        await writer.drain()
        return
    for i in range(0, len(data), step):
        counters.add("reply_pieces")
        writer.write(data[i:i + step])
        await writer.drain()
        await asyncio.sleep(0.01)


async def pump(reader, writer, scrambler, counters, counter):
    """Copies one direction. Its end is passed on as a half-close where the transport can (a
    client that ended its sending still gets the whole answer); otherwise, and on errors, the
    writer is closed."""
    half_closed = False
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            if scrambler is not None:
                data = scrambler.apply(data)
            counters.add(counter, len(data))
            writer.write(data)
            await writer.drain()
        if writer.can_write_eof():
            writer.write_eof()
            half_closed = True
    except (ConnectionError, asyncio.CancelledError, OSError):
        pass
    finally:
        if not half_closed:
            try:
                writer.close()
            except RuntimeError:
                pass


async def serve_stream_tunnel(reader, writer, relay, first, tls):
    """Serves a connection whose first bytes are a connect header."""
    counters, switches = relay.counters, relay.switches
    header, rest = await read_header(reader, first)
    if header is None:
        counters.add("tunnel_headers_bad")
        return
    try:
        registration = w.Registration(header)
    except w.WireError:
        counters.add("tunnel_headers_bad")
        return
    counters.add("tls_tunnels" if tls else "tcp_tunnels")
    peer = writer.get_extra_info("peername")
    counters.add("stream_tunnels_from_%s" % (peer[0] if peer else "unknown"))
    assigned = os.urandom(4)
    if switches.refuse_tunnels or not session_known(relay, registration):
        counters.add("tunnels_refused")
        await write_split(writer, w.reply(1, assigned), switches.reply_split, counters)
        return
    if tls and (registration.has(w.OPT_UDP_TLS) or registration.has(w.OPT_ICMP_TLS)):
        import datagram_tunnels
        await datagram_tunnels.serve_tls_datagrams(reader, writer, relay, registration, assigned, rest)
        return
    if tls:
        # tls_tunnels also counts the datagram tunnels (MTU probes, ping lines) that share the port.
        counters.add("tls_stream_tunnels")
    if registration.destination is None:
        counters.add("tunnel_headers_bad")
        return
    try:
        target_reader, target_writer = await asyncio.open_connection(*registration.destination)
    except OSError:
        counters.add("tunnel_connect_failed")
        return
    key = None if tls else registration.scramble_key
    up = w.Scrambler(key) if key else None
    down = w.Scrambler(key) if key else None
    greeting = w.reply(0, assigned)
    if switches.reply_with_data:
        try:
            data = await asyncio.wait_for(target_reader.read(4096), 2.0)
        except asyncio.TimeoutError:
            data = b""
        counters.add("tunnel_bytes_down", len(data))
        greeting += down.apply(data) if down else data
    await write_split(writer, greeting, switches.reply_split, counters)
    if rest:
        counters.add("tunnel_bytes_up", len(rest))
        target_writer.write(up.apply(rest) if up else rest)
    relay.stream_writers.add(writer)
    try:
        await asyncio.gather(pump(reader, target_writer, up, counters, "tunnel_bytes_up"),
                             pump(target_reader, writer, down, counters, "tunnel_bytes_down"))
    finally:
        relay.stream_writers.discard(writer)
    for end in (target_writer, writer):
        try:
            end.close()
        except RuntimeError:
            pass
