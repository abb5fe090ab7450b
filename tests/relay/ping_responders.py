"""The relay node's own responders for a control session's measurements.

Ping lines: a client measures delay and loss on two paths to the node. The "local" line sends UDP
datagrams straight to the node's address on a ping port; the "tunnel" line sends them through a UDP
tunnel to 127.0.0.1 on a ping port, i.e. to the node itself. Both are echoed unchanged. The relay
serves the local line on --ping-ports (UDP, on the bind address) and answers tunnel datagrams for
127.0.0.1 on those ports itself. Switches: ping_silent_local, ping_silent_tunnel (leave that line's
pings unanswered). Counters: pings_local, pings_tunnel.

Entry node ping: a client measures its delay to the entry node with UDP datagrams holding the text
"<stamp>:<node address>" sent to the node's entry ping port (9950 on a real node); each is echoed
unchanged to where it came from, whatever it holds (the client checks the stamp and the address).
The relay serves it on --entry-ping-port (UDP, on the bind address; 0: a port the kernel chooses),
and not at all without the flag. Switch: ping_silent_entry. Counter: pings_entry.

MTU probes: a UDP tunnel registered with option 12 carries path-MTU probes; the relay echoes each
probe's payload, so its length comes back. The switch path_mtu drops every datagram on a UDP data
port longer than that many bytes, as a path with a smaller MTU would (0: no limit); counters
mtu_probes, path_mtu_dropped.
"""

import asyncio

LOOPBACK = "127.0.0.1"


class PingEcho(asyncio.DatagramProtocol):
    """Echoes every datagram unchanged (counted as `counter`) unless the switch `silent` is set."""

    def __init__(self, relay, counter, silent):
        self.relay = relay
        self.counter = counter
        self.silent = silent
        self.transport = None

    def connection_made(self, transport):
        self.transport = transport

    def datagram_received(self, data, addr):
        self.relay.counters.add(self.counter)
        if not getattr(self.relay.switches, self.silent):
            self.transport.sendto(data, addr)


async def start_local_ping_servers(relay):
    """Binds the --ping-ports; returns the ports bound."""
    loop = asyncio.get_running_loop()
    ports = []
    for port in relay.args.ping_ports:
        transport, _ = await loop.create_datagram_endpoint(
            lambda: PingEcho(relay, "pings_local", "ping_silent_local"), local_addr=(relay.args.bind, port),
            reuse_port=True)
        relay.servers.append(transport)
        ports.append(transport.get_extra_info("sockname")[1])
    relay.ping_ports = set(ports)
    return ports


async def start_entry_ping_server(relay):
    """Binds --entry-ping-port when given; returns the port bound, or None."""
    if relay.args.entry_ping_port is None:
        return None
    loop = asyncio.get_running_loop()
    transport, _ = await loop.create_datagram_endpoint(
        lambda: PingEcho(relay, "pings_entry", "ping_silent_entry"),
        local_addr=(relay.args.bind, relay.args.entry_ping_port), reuse_port=True)
    relay.servers.append(transport)
    return transport.get_extra_info("sockname")[1]


def answer_tunnel_datagram(flow, address, port, payload):
    """True when the datagram of a UDP tunnel flow is the relay's own to answer (and answered)."""
    relay = flow.relay
    if flow.registration.has(12):
        relay.counters.add("mtu_probes")
        flow.answer(payload, address, port)
        return True
    if address == LOOPBACK and port in getattr(relay, "ping_ports", ()):
        relay.counters.add("pings_tunnel")
        if not relay.switches.ping_silent_tunnel:
            flow.answer(payload, address, port)
        return True
    return False


def over_path_mtu(relay, data):
    """True when the datagram is longer than the path_mtu switch lets through (counted)."""
    limit = relay.switches.path_mtu
    if 0 < limit < len(data):
        relay.counters.add("path_mtu_dropped")
        return True
    return False
