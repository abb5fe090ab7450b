"""Probe servers of the relay's data ports: UDP ports echo probe datagrams, TCP data ports answer
probe datagrams on their connections. Other datagrams go to the UDP data port's datagram tunnels,
and TCP data connections that start with a connect header to the stream tunnels (see
`tcp_data_handlers`)."""

import asyncio

import datagram_tunnels
import probe_wire
import stream_tunnels
import tunnel_wire


class UdpProbeServer(asyncio.DatagramProtocol):
    def __init__(self, relay, port):
        self.relay = relay
        self.port = port
        self.transport = None

    def connection_made(self, transport):
        self.transport = transport
        self.tunnels = datagram_tunnels.UdpTunnels(self.relay, transport)
        self.relay.udp_tunnels.append(self.tunnels)

    def datagram_received(self, data, addr):
        if probe_wire.parse_header(data) is None:
            self.relay.counters.add("udp_tunnel_datagrams_from_%s" % addr[0])
            self.tunnels.datagram(data, addr)
            return
        self.relay.counters.add("udp_probe_datagrams_from_%s" % addr[0])
        reply = probe_wire.echo(data, self.relay.probe_identity)
        if reply is None:
            self.relay.counters.add("udp_probes_bad")
            return
        if self.port in self.relay.switches.dead_udp_ports:
            self.relay.counters.add("udp_probes_ignored")
            return
        self.relay.counters.add("udp_probes")
        self.transport.sendto(reply, addr)


async def serve_tcp_probes(reader, writer, relay, first, dead):
    """Answers probe datagrams on a TCP connection; `first` holds bytes already read. The first
    `unanswered_tcp_probes` probes of the connection get no answer (a server slower than the
    probe's wait, which only a resend reaches)."""
    buffer = bytearray(first)
    held = relay.switches.unanswered_tcp_probes
    peer = writer.get_extra_info("peername")
    relay.counters.add("tcp_probe_connections_from_%s" % (peer[0] if peer else "unknown"))
    while True:
        while len(buffer) < probe_wire.HEADER:
            data = await reader.read(4096)
            if not data:
                return
            buffer += data
        header = probe_wire.parse_header(bytes(buffer[:probe_wire.HEADER]))
        if header is None:
            relay.counters.add("tcp_probes_bad")
            return
        _, length = header
        while len(buffer) < probe_wire.HEADER + length:
            data = await reader.read(4096)
            if not data:
                return
            buffer += data
        datagram = bytes(buffer[:probe_wire.HEADER + length])
        del buffer[:probe_wire.HEADER + length]
        reply = probe_wire.echo(datagram, relay.probe_identity)
        if reply is None:
            relay.counters.add("tcp_probes_bad")
            return
        if dead():
            relay.counters.add("tcp_probes_ignored")
            continue
        if held > 0:
            held -= 1
            relay.counters.add("tcp_probes_held")
            continue
        relay.counters.add("tcp_probes")
        writer.write(reply)
        await writer.drain()


# Handlers of TCP data connections by their first bytes: a list of (test, coroutine) pairs that a
# tunnel module extends; the probe server is the first. A coroutine gets (reader, writer, relay,
# first bytes, port).
tcp_data_handlers = [
    (probe_wire.is_probe_start,
     lambda reader, writer, relay, first, port: serve_tcp_probes(
         reader, writer, relay, first, lambda: port in relay.switches.dead_tcp_ports)),
    (lambda first: tunnel_wire.header_state(first) != "no",
     lambda reader, writer, relay, first, port: stream_tunnels.serve_stream_tunnel(
         reader, writer, relay, first, False)),
]


async def serve_tcp_data(reader, writer, relay, port):
    relay.track(writer)
    try:
        first = await reader.read(4096)
        if not first:
            return
        for test, handler in tcp_data_handlers:
            if test(first):
                await handler(reader, writer, relay, first, port)
                return
        relay.counters.add("tcp_data_unknown")
    except (ConnectionError, asyncio.IncompleteReadError, asyncio.CancelledError):
        pass
    finally:
        relay.untrack(writer)
        writer.close()

