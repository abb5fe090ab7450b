"""The relay's side of the datagram tunnels: UDP and ICMP flows registered on a UDP data port, and
UDP and ICMP flows carried as records inside a TLS connection.

A UDP tunnel registers with a connect header sent as one datagram (repeated until accepted); the
relay answers 5, 0 with an assigned id. Then each datagram carries the per-datagram header: the
relay reassembles fragments, sends the payload to the header's address (UDP flows, one socket per
flow and target) or answers it itself (ICMP flows, whose list ends with option 6: echo requests get
their echo reply from the address asked), and wraps each answer in a header naming its source,
cut into fragments of the flow's MTU (option 7, else 1500). With option 11 or 14 the datagrams after
the accept are KCP segments (conversation = session id) whose messages carry the header; the
relay's KCP peer announces the duplication count of the switch kcp_dup. A DNS datagram to the
relay's DNS port (--dns-masq-port) carries a tag; the relay strips it and asks --dns-target
(address:port; default: the header's address and port). A 14-byte 5, 0, 0, 8 ends the flow. Ping-line datagrams and MTU probes are
answered by the relay itself (ping_responders).

Switches: ignore_registrations (leave this many connect frames unanswered), late_accept_ms (the
first accept of a data port while it is set goes out this many ms after its connect frame came; the
relay serves everything else meanwhile, the client's repeated frames too), refuse_tunnels,
record_split (write each TLS record as its first this many bytes and then the rest), junk_record (send one record that
is no datagram before each answer), kcp_dup. Counters: udp_registrations, udp_registrations_mtu_N (a
registration announcing MTU N), udp_reregistrations, udp_accepts_late (sent),
udp_datagrams_in (every datagram, the relay's own ping answers too), udp_to_ADDRESS (datagrams sent on
to the address ADDRESS), udp_fragments_in, udp_reassembled, udp_group_repeated (a fragmented datagram that
came with the group number of the one before it), udp_datagrams_out, udp_fragments_out,
icmp_echoes, udp_close_notices, udp_bad, kcp_messages_in, kcp_messages_out, dns_tags,
tls_datagrams_in, tls_datagrams_out.
"""

import asyncio
import os
import time

import kcp_peer
from datagram_send import send_datagram
import ping_responders
import tunnel_wire as w


class TargetSocket(asyncio.DatagramProtocol):
    """One UDP socket towards a flow's target; answers go back through the flow."""

    def __init__(self, flow, target, reported):
        self.flow = flow
        self.target = target
        self.reported = reported
        self.transport = None
        self.waiting = []

    def connection_made(self, transport):
        self.transport = transport
        for payload in self.waiting:
            send_datagram(transport, payload)
        self.waiting.clear()

    def send(self, payload):
        if self.transport is None:
            self.waiting.append(payload)
        else:
            send_datagram(self.transport, payload)

    def datagram_received(self, data, addr):
        self.flow.answer(data, self.reported[0], self.reported[1])


class DatagramFlow:
    """One registered UDP or ICMP flow; `send_out(bytes)` sends one datagram or record to the client."""

    def __init__(self, relay, registration, assigned, send_out, fragment=True):
        self.relay = relay
        self.registration = registration
        self.assigned = assigned
        self.send_out = send_out
        self.fragment = fragment
        self.icmp = registration.ended or registration.has(w.OPT_ICMP_TLS)
        self.mtu = registration.mtu or 1500
        self.group = 0
        self.last_group_in = None
        self.reassembly = w.Reassembly()
        self.targets = {}
        self.kcp = None
        self.closed = False

    def start_kcp(self):
        peer = kcp_peer.KcpPeer(self.registration.session_id, self.send_out, mtu=1400)
        peer.set_nodelay(1, 3, 1, 1)
        dup = self.relay.switches.kcp_dup
        if dup > 1:
            peer.set_dup(dup)
        peer.update(kcp_peer.now_ms())
        self.kcp = peer
        self.relay.kcp_wanted.set()

    def input(self, data):
        """A datagram from the client after the accept (or a record)."""
        counters = self.relay.counters
        if self.kcp is not None:
            self.kcp.input(data)
            message = self.kcp.recv()
            while message is not None:
                counters.add("kcp_messages_in")
                self.on_datagram(message)
                message = self.kcp.recv()
            self.kcp.flush()
            return
        self.on_datagram(data)

    def on_datagram(self, data):
        counters = self.relay.counters
        if w.is_close_notice(data):
            counters.add("udp_close_notices")
            self.close()
            return
        try:
            flags, group, index, (address, port), payload = w.parse_datagram(data)
        except w.WireError:
            counters.add("udp_bad")
            return
        counters.add("udp_datagrams_in")
        if flags & w.FLAG_FRAGMENT:
            counters.add("udp_fragments_in")
            payload = self.reassembly.add(group, index, flags & w.FLAG_LAST, payload)
            if payload is None:
                return
            counters.add("udp_reassembled")
            if group == self.last_group_in:
                counters.add("udp_group_repeated")
            self.last_group_in = group
        if self.icmp:
            reply = w.echo_reply(payload)
            if reply is not None:
                counters.add("icmp_echoes")
                self.answer(reply, address, port)
            return
        if ping_responders.answer_tunnel_datagram(self, address, port, payload):
            return
        reported = (address, port)
        target = (address, port)
        dns_port = self.relay.args.dns_masq_port
        if dns_port and port == dns_port:
            tag, payload = w.split_dns_tag(payload)
            if tag is not None:
                counters.add("dns_tags")
                self.relay.last_dns_tag = tag
            if self.relay.args.dns_target:
                host, _, target_port = self.relay.args.dns_target.rpartition(":")
                target = (host, int(target_port))
        counters.add("udp_to_%s" % address)
        socket = self.targets.get(target)
        if socket is None:
            # Datagrams that come while the socket is being made wait in order behind the first.
            socket = self.targets[target] = TargetSocket(self, target, reported)
            asyncio.ensure_future(self.open_target(socket))
        socket.send(payload)

    async def open_target(self, socket):
        loop = asyncio.get_running_loop()
        await loop.create_datagram_endpoint(lambda: socket, remote_addr=socket.target)

    def answer(self, payload, address, port):
        """Sends an answer from (address, port) to the client."""
        if self.closed:
            return
        counters = self.relay.counters
        if self.kcp is not None:
            counters.add("kcp_messages_out")
            self.kcp.send(w.build_header(0, 0, 0, address, port) + payload)
            self.kcp.flush()
            return
        if not self.fragment:
            self.send_out(w.build_header(0, 0, 0, address, port) + payload)
            counters.add("tls_datagrams_out")
            return
        pieces = w.fragments(payload, address, port, self.mtu, self.group)
        if len(pieces) > 1:
            self.group = (self.group + 1) & 0xFF
            counters.add("udp_fragments_out", len(pieces))
        counters.add("udp_datagrams_out")
        for piece in pieces:
            self.send_out(piece)

    def close(self):
        self.closed = True
        for socket in self.targets.values():
            if socket.transport is not None:
                socket.transport.close()
        self.targets.clear()


class UdpTunnels:
    """The datagram tunnels of one UDP data port, by client address."""

    def __init__(self, relay, transport):
        self.relay = relay
        self.transport = transport
        self.flows = {}
        self.ignored = 0
        self.delayed = False

    def datagram(self, data, addr):
        if ping_responders.over_path_mtu(self.relay, data):
            return
        flow = self.flows.get(addr)
        state = w.header_state(data)
        if isinstance(state, int) and state == len(data):
            self.register(data, addr)
            return
        if flow is None:
            self.relay.counters.add("udp_bad")
            return
        flow.input(data)
        if flow.closed:
            del self.flows[addr]

    def register(self, data, addr):
        counters, switches = self.relay.counters, self.relay.switches
        try:
            registration = w.Registration(data)
        except w.WireError:
            counters.add("udp_bad")
            return
        if self.ignored < switches.ignore_registrations:
            self.ignored += 1
            counters.add("udp_registrations_ignored")
            return
        old = self.flows.get(addr)
        if registration.assigned_id is not None:
            counters.add("udp_reregistrations")
        counters.add("udp_registrations")
        if registration.mtu:
            counters.add("udp_registrations_mtu_%d" % registration.mtu)
        if switches.refuse_tunnels:
            self.transport.sendto(w.reply(1, bytes(4)), addr)
            return
        assigned = registration.assigned_id or (old.assigned if old else os.urandom(4))
        if old is not None:
            old.close()
        flow = DatagramFlow(self.relay, registration, assigned, lambda d: self.transport.sendto(d, addr))
        self.flows[addr] = flow
        self.accept(w.reply(0, assigned), addr)
        if registration.kcp:
            flow.start_kcp()

    def accept(self, reply, addr):
        delay = self.relay.switches.late_accept_ms
        if delay > 0 and not self.delayed:
            self.delayed = True
            asyncio.get_running_loop().call_later(delay / 1000.0, self.send_late, reply, addr)
            return
        self.transport.sendto(reply, addr)

    def send_late(self, reply, addr):
        self.relay.counters.add("udp_accepts_late")
        self.transport.sendto(reply, addr)

    def tick(self):
        now = kcp_peer.now_ms()
        for flow in self.flows.values():
            if flow.kcp is not None:
                flow.kcp.update(now)

    def close_all(self):
        """Sends the relay's close (5, 3) to every flow."""
        for addr, flow in list(self.flows.items()):
            notice = w.reply(3, flow.assigned)
            if flow.kcp is not None:
                flow.kcp.send(notice)
                flow.kcp.flush()
            else:
                self.transport.sendto(notice, addr)
        return len(self.flows)


async def tick_kcp(relay):
    """Drives the KCP flows' timers every 3 ms. Without a KCP flow it sleeps until one starts: a
    relay woken 333 times a second answers plain datagrams later (measured: its share of a UDP
    round trip's p99 was about 4 ms on a loaded machine)."""
    while True:
        if not any(flow.kcp is not None for tunnels in relay.udp_tunnels for flow in tunnels.flows.values()):
            relay.kcp_wanted.clear()
            await relay.kcp_wanted.wait()
        await asyncio.sleep(0.003)
        for tunnels in relay.udp_tunnels:
            tunnels.tick()


async def serve_tls_datagrams(reader, writer, relay, registration, assigned, rest):
    """A UDP or ICMP flow as records inside a TLS connection."""
    counters, switches = relay.counters, relay.switches
    pending = []

    def send_out(body):
        if switches.junk_record:
            pending.append(w.record(bytes(5)))
        pending.append(w.record(body))

    flow = DatagramFlow(relay, registration, assigned, send_out, fragment=False)
    flows = relay.tls_flows
    flows.add((flow, writer))
    records = w.RecordReader()
    pending.append(w.record(w.reply(0, assigned)))

    async def flush():
        while True:
            while pending:
                data = pending.pop(0)
                first = switches.record_split
                if 0 < first < len(data):
                    # Two writes, so the client's TLS reads end where the relay cut the record.
                    writer.write(data[:first])
                    await writer.drain()
                    await asyncio.sleep(0.005)
                    writer.write(data[first:])
                    await writer.drain()
                else:
                    writer.write(data)
                    await writer.drain()
            await asyncio.sleep(0.002)

    flusher = asyncio.ensure_future(flush())
    try:
        data = rest
        while True:
            for body in records.feed(data):
                counters.add("tls_datagrams_in")
                flow.on_datagram(body)
            data = await reader.read(65536)
            if not data:
                break
        # Let the last answers go out before the connection closes.
        deadline = time.monotonic() + 0.5
        while pending and time.monotonic() < deadline:
            await asyncio.sleep(0.01)
    finally:
        flusher.cancel()
        flow.close()
        flows.discard((flow, writer))
