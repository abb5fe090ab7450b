"""The relay's side of the multi-hop channels: hop control connections on the control ports (and
the TLS port), the chain of relays behind an entry node, hop TCP data streams, multi-link links on
the hop UDP ports and inside TLS, and the multiplexed UDP tunnel's pooled connections.

A chain: the client logs in to the entry node with the whole node list; the entry node answers,
pushes its own success notice (its node id 1) and logs in to the next node of the list with a
middle request (ClientInfo.spare_3 names the receiver's node id); each node pushes its success
notice up the chain, so the client sees node ids 1 to N in turn. Data channels carry the login's
connect id: a node that is not the last of its chain opens the same channel to the next node and
passes the bytes through unchanged; the last node (the exit) carries the flow to its destination.

Counters: hop_logins, hop_middle_logins, hop_reconnects, hop_heartbeats, hop_stop_notices,
hop_auth_refused, hop_streams, hop_streams_forwarded, hop_stream_bytes_up, hop_stream_bytes_down,
hop_links, hop_links_forwarded, hop_tls_links, hop_datagrams_in, hop_duplicates, hop_datagrams_out,
hop_fragments_in, hop_fragments_out, hop_icmp_echoes, hop_mtu_probes, hop_probes, hop_udp_probes, hop_token_logins,
hop_scrambled_streams, mux_connections, mux_clients, mux_keepalives, hop_bad, hop_dns_links,
hop_garbled_acks, mux_refused, hop_logins_ignored.
"""

import asyncio
import itertools
import struct

import control_server
from datagram_send import send_datagram
import hop_wire as h
import probe_wire
import switches as switches_module
import tunnel_wire

switches_module.SWITCHES.update({
    "hop_refuse_auth": (int, 0),           # a login gets CONN_FAILED with this error code
    "hop_no_heartbeat": (switches_module._bool, False),  # heartbeats go unanswered
    "hop_split_frames": (int, 0),          # control frames are written in pieces of this many bytes
    "hop_refuse_reconnect": (switches_module._bool, False),
    "hop_refuse_data": (int, 0),           # data channels get this DataAck error code
    "hop_refuse_mux": (switches_module._bool, False),  # multiplexed negotiations are refused
    "hop_announce": (str, ""),             # "ADDRESS=PORT,...": a login to ADDRESS is told these UDP ports
    "hop_no_masq": (str, ""),              # a login to this address is told no DNS masquerade port
    "hop_garble_reconnect": (int, 0),      # this many reconnections get a ConnectAck that does not decode
    "hop_reply_split": (int, 0),           # a hop stream's DataAck is written in pieces of this many bytes
    "hop_mtu_mute": (switches_module._bool, False),  # path MTU probes (locked links) go unanswered
    "hop_ignore_logins": (int, 0),         # this many client logins get no answer at all
    "hop_link_split": (int, 0),            # a TLS link's frames to the client are written in pieces of this many bytes
})

_ids = itertools.count(1)


def add_arguments(parser):
    parser.add_argument("--hop-udp-ports", type=lambda t: [int(p) for p in t.split(",") if p.strip()], default=[],
                        help="UDP ports of the multi-link links and the multiplexed tunnel")
    parser.add_argument("--hop-heartbeat", default="0,0", help="heartbeat interval,max times of the hop ack")
    parser.add_argument("--hop-dns-masq-port", type=int, default=0)
    parser.add_argument("--hop-token", default="hop-token-1")
    parser.add_argument("--hop-addresses", default="",
                        help="addresses the hop UDP ports listen on, one socket each (default: --bind); "
                             "a datagram's answer must leave from the address it came to")


class Login:
    def __init__(self, connect_id, nodes, position):
        self.connect_id = connect_id
        self.nodes = nodes
        self.position = position  # this relay's node id in the chain, from 1

    def next_node(self):
        return self.nodes[self.position] if self.position < len(self.nodes) else None


class HopRelay:
    def __init__(self, relay):
        self.relay = relay
        self.logins = {}
        self.controls = set()
        self.flows = {}
        self.mux_addresses = set()
        self.ports = []
        self.tls_links = set()  # the send of every TLS link the relay accepted

    def counters(self):
        return self.relay.counters

    def offline(self, code):
        count = 0
        for control in list(self.controls):
            if control.client:
                control.push(h.encode_push(h.PUSH_CONTROL, h.PE_FORCE_OFFLINE, offline_code=code))
                count += 1
        return count

    def close_links(self):
        """The relay's close (a DataAck with code 2) to every TLS link it accepted."""
        links = list(self.tls_links)
        for send in links:
            send(h.data_frame(h.encode_data_ack(2), kind=0))
        return len(links)


# ---- control connections ----

class HopControl:
    def __init__(self, hop, reader, writer):
        self.hop = hop
        self.reader = reader
        self.writer = writer
        self.frames = h.FrameReader()
        self.client = False
        # Split writes of several frames must not interleave: each waits for the one before.
        self.write_lock = asyncio.Lock()

    def push(self, body):
        self.write(h.frame(h.PUSH, body))

    def write(self, data):
        step = self.hop.relay.switches.hop_split_frames
        if step > 0:
            asyncio.ensure_future(self.write_split(data, step))
        else:
            self.writer.write(data)

    async def write_split(self, data, step):
        async with self.write_lock:
            for i in range(0, len(data), step):
                self.writer.write(data[i:i + step])
                await asyncio.sleep(0.002)

    async def run(self, first):
        self.hop.controls.add(self)
        try:
            data = first
            while data:
                try:
                    frames = self.frames.feed(data)
                except ValueError:
                    self.hop.counters().add("hop_bad")
                    return
                for frame_type, body in frames:
                    await self.on_frame(frame_type, body)
                data = await self.reader.read(4096)
        finally:
            self.hop.controls.discard(self)

    async def on_frame(self, frame_type, body):
        counters = self.hop.counters()
        switches = self.hop.relay.switches
        if frame_type == h.HEARTBEAT:
            counters.add("hop_heartbeats")
            if not switches.hop_no_heartbeat:
                self.write(h.frame(h.HEARTBEAT_REPLY))
            return
        if frame_type == h.STOP_NOTICE:
            counters.add("hop_stop_notices")
            return
        if frame_type != h.CONNECT:
            return
        message = h.decode(body, h.CONNECT_SCHEMA)
        state = message.get("conn_state", 0)
        nodes = message.get("node_list", {}).get("nodes", [])
        connect_id = message.get("connect_info", {}).get("connect_id", "")
        if state == h.CONN_MIDDLE_REQUEST:
            counters.add("hop_middle_logins")
            position = message.get("client_info", {}).get("spare_3", 0)
            login = Login(connect_id, nodes, position)
            self.hop.logins[connect_id] = login
            self.write(h.frame(h.CONNECT_ACK, h.encode_connect_ack(h.CONN_SUCCESS, connect_id)))
            self.push(h.encode_push(h.PUSH_NOTICE, h.PE_CONNECT_SUCCESS, node_id=position))
            await self.chain(login)
            return
        self.client = True
        if state == h.CONN_RECONNECT_REQUEST:
            counters.add("hop_reconnects")
            if switches.hop_refuse_reconnect or connect_id not in self.hop.logins:
                self.write(h.frame(h.CONNECT_ACK, h.encode_connect_ack(h.CONN_RECONNECT_FAILED)))
                return
            if switches.hop_garble_reconnect > 0:
                switches.set("hop_garble_reconnect", switches.hop_garble_reconnect - 1)
                counters.add("hop_garbled_acks")
                # A length-delimited field whose length runs past the body's end.
                self.write(h.frame(h.CONNECT_ACK, b"\x0a\x7f\x01"))
                return
            self.write(h.frame(h.CONNECT_ACK, h.encode_connect_ack(h.CONN_SUCCESS, connect_id, self.config())))
            return
        if switches.hop_refuse_auth:
            counters.add("hop_auth_refused")
            self.write(h.frame(h.CONNECT_ACK, h.encode_connect_ack(
                h.CONN_FAILED, error=(switches.hop_refuse_auth, "refused"))))
            return
        if switches.hop_ignore_logins > 0:
            switches.set("hop_ignore_logins", switches.hop_ignore_logins - 1)
            counters.add("hop_logins_ignored")
            return
        counters.add("hop_logins")
        if connect_id:
            # An extra link of a multi-link session names the main session's login: one this relay
            # handed out, when the same relay serves the main chain.
            counters.add("hop_link_logins_main_id" if connect_id in self.hop.logins else "hop_link_logins_unknown_id")
        user = message.get("user_info", {})
        if user.get("auth_token"):
            counters.add("hop_token_logins")
        connect_id = "c%d" % next(_ids)
        login = Login(connect_id, nodes, 1)
        self.hop.logins[connect_id] = login
        self.write(h.frame(h.CONNECT_ACK, h.encode_connect_ack(h.CONN_SUCCESS, connect_id, self.config())))
        self.push(h.encode_push(h.PUSH_NOTICE, h.PE_CONNECT_SUCCESS, node_id=1 if nodes else 0))
        await self.chain(login)

    def config(self):
        args = self.hop.relay.args
        interval, times = (int(x) for x in args.hop_heartbeat.split(","))
        ports = self.hop.ports
        local = self.writer.get_extra_info("sockname")[0]
        address, _, listed = self.hop.relay.switches.hop_announce.partition("=")
        if address and address == local:
            ports = [int(p) for p in listed.split(",") if p]
        masq = 0 if local == self.hop.relay.switches.hop_no_masq else args.hop_dns_masq_port
        return h.encode_config(udp_ports=ports, dns_masq_port=masq,
                               relay_data=b"relay-data\xff", heartbeat=(interval, times),
                               auth_token=args.hop_token)

    async def chain(self, login):
        """Logs in to the next node and passes its pushes up."""
        nxt = login.next_node()
        if nxt is None:
            return
        reader, writer = await asyncio.open_connection(nxt["ip"], nxt["tcp_ports"][0])
        writer.write(h.frame(h.CONNECT, h.encode_connect(h.CONN_MIDDLE_REQUEST, login.nodes, login.connect_id,
                                                         login.position + 1)))
        asyncio.ensure_future(self.follow(reader, writer))

    async def follow(self, reader, writer):
        frames = h.FrameReader()
        try:
            while True:
                data = await reader.read(4096)
                if not data:
                    return
                for frame_type, body in frames.feed(data):
                    if frame_type == h.PUSH:
                        self.push(body)
        except (ConnectionError, ValueError):
            return


# ---- TCP data streams (and TLS links) ----

async def pipe(reader, writer, transform, counter, counters):
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            counters.add(counter, len(data))
            writer.write(transform(data))
            await writer.drain()
        if writer.can_write_eof():
            writer.write_eof()
    except (ConnectionError, OSError):
        pass


async def serve_stream(reader, writer, hop, first):
    counters = hop.counters()
    buffer = bytearray(first)
    while True:
        parsed = h.read_data_frame(buffer)
        if parsed is not None:
            break
        data = await reader.read(4096)
        if not data:
            return
        buffer += data
    payload, rest = parsed
    option = h.decode(payload, h.DATA_OPTION)
    if option.get("udp_no_data_port") or option.get("icmp_no_data_port"):
        await serve_tls_link(reader, writer, hop, option, rest, payload)
        return
    login = hop.logins.get(option.get("connect_id", ""))
    refuse = hop.relay.switches.hop_refuse_data
    if login is None or refuse:
        writer.write(h.data_frame(h.encode_data_ack(refuse or 3), kind=0))
        await writer.drain()
        return
    nxt = login.next_node()
    if nxt is not None:
        counters.add("hop_streams_forwarded")
        up_reader, up_writer = await asyncio.open_connection(nxt["ip"], nxt["tcp_ports"][0])
        up_writer.write(h.data_frame(payload) + rest)
        await asyncio.gather(pipe(reader, up_writer, lambda d: d, "hop_stream_bytes_up", counters),
                             pipe(up_reader, writer, lambda d: d, "hop_stream_bytes_down", counters))
        return
    counters.add("hop_streams")
    if option.get("scramble_key"):
        counters.add("hop_scrambled_streams")
    target_reader, target_writer = await asyncio.open_connection(option.get("dst_ip"), option.get("dst_port"))
    ack = h.data_frame(h.encode_data_ack(0), kind=0)
    split = hop.relay.switches.hop_reply_split
    for at in range(0, len(ack), split or len(ack)):
        writer.write(ack[at:at + (split or len(ack))])
        if split:
            await writer.drain()
            await asyncio.sleep(0.02)  # each piece its own read
    up = h.Scrambler(option.get("scramble_key", b""))
    down = h.Scrambler(option.get("scramble_key", b""))
    if rest:
        counters.add("hop_stream_bytes_up", len(rest))
        target_writer.write(up.apply(rest))
    await asyncio.gather(pipe(reader, target_writer, up.apply, "hop_stream_bytes_up", counters),
                         pipe(target_reader, writer, down.apply, "hop_stream_bytes_down", counters))


async def serve_tls_link(reader, writer, hop, option, rest, payload):
    hop.counters().add("hop_tls_links")
    frames = asyncio.Queue()

    def send(data):
        frames.put_nowait(struct.pack(">H", len(data)) + data)

    async def write_frames():
        # One writer keeps the frames in order, also while one is written in pieces.
        try:
            while True:
                frame = await frames.get()
                split = hop.relay.switches.hop_link_split
                for at in range(0, len(frame), split or len(frame)):
                    writer.write(frame[at:at + (split or len(frame))])
                    if split:
                        await writer.drain()
                        await asyncio.sleep(0.005)  # each piece its own read
        except (ConnectionError, OSError):
            return

    writing = asyncio.ensure_future(write_frames())
    link = hop_link(hop, option, send, payload)
    if link is not None:
        hop.tls_links.add(send)
    buffer = bytearray(rest)
    try:
        while True:
            while len(buffer) >= 2:
                length = struct.unpack(">H", buffer[:2])[0]
                if len(buffer) < 2 + length:
                    break
                datagram = bytes(buffer[2:2 + length])
                del buffer[:2 + length]
                if link is not None:
                    link.on_datagram(datagram)
            data = await reader.read(65536)
            if not data:
                return
            buffer += data
    finally:
        hop.tls_links.discard(send)
        writing.cancel()


# ---- links and flows ----

class Flow:
    """One UDP or ICMP flow of a multi-link tunnel at the exit node, over all of its links."""

    def __init__(self, hop, option):
        self.hop = hop
        self.option = option
        self.links = []
        self.seen = set()
        self.sequence = 0
        self.packet_id = 0
        self.fragments = {}
        self.targets = {}

    def receive(self, data):
        counters = self.hop.counters()
        if h.is_probe(data):
            counters.add("hop_probes")
            self.answer_raw(data)
            return
        datagram = h.parse_datagram(data)
        if datagram is None:
            counters.add("hop_bad")
            return
        if datagram["sequenced"]:
            if datagram["sequence"] in self.seen:
                counters.add("hop_duplicates")
                return
            self.seen.add(datagram["sequence"])
            if len(self.seen) > 8192:
                self.seen = set(sorted(self.seen)[-4096:])
        payload = datagram["payload"]
        if datagram["fragment"]:
            counters.add("hop_fragments_in")
            parts = self.fragments.setdefault(datagram["packet_id"], {})
            parts[datagram["index"]] = payload
            if datagram["last"]:
                parts["last"] = datagram["index"]
            last = parts.get("last")
            if last is None or any(i not in parts for i in range(last + 1)):
                return
            payload = b"".join(parts[i] for i in range(last + 1))
            del self.fragments[datagram["packet_id"]]
        address, port = datagram["address"], datagram["port"]
        if self.option.get("locked"):
            counters.add("hop_mtu_probes")
            if not self.hop.relay.switches.hop_mtu_mute:
                # A path-MTU probe comes back as it went, never in pieces.
                self.answer(payload, address, port, whole=True)
            return
        counters.add("hop_datagrams_in")
        if self.option.get("is_icmp"):
            reply = tunnel_wire.echo_reply(payload)
            if reply is not None:
                counters.add("hop_icmp_echoes")
                self.answer(reply, address, port)
            return
        target = self.targets.get((address, port))
        if target is None:
            target = TargetSocket(self, address, port)
            self.targets[(address, port)] = target
            asyncio.ensure_future(target.open())
        target.send(payload)

    def answer(self, payload, address, port, whole=False):
        # Longer than the flow's MTU allows: in fragments, as the engine sends its own (one UDP
        # datagram cannot even hold the largest answer with its header).
        piece = (self.option.get("mtu") or 1500) - 13
        if whole or len(payload) <= piece:
            self.sequence += 1
            self.answer_raw(h.build_datagram(self.sequence, address, port, payload))
            return
        fragments = h.build_fragments(self.sequence + 1, self.packet_id, address, port, payload, piece)
        self.sequence += len(fragments)
        self.packet_id = (self.packet_id + 1) & 0xFF
        self.hop.counters().add("hop_fragments_out", len(fragments))
        for fragment in fragments:
            self.answer_raw(fragment)

    def answer_raw(self, datagram):
        for link in list(self.links):
            self.hop.counters().add("hop_datagrams_out")
            link.send(datagram)


class TargetSocket(asyncio.DatagramProtocol):
    def __init__(self, flow, address, port):
        self.flow = flow
        self.address = address
        self.port = port
        self.transport = None
        self.waiting = []

    async def open(self):
        loop = asyncio.get_running_loop()
        await loop.create_datagram_endpoint(lambda: self, remote_addr=(self.address, self.port))

    def connection_made(self, transport):
        self.transport = transport
        for data in self.waiting:
            send_datagram(transport, data)
        self.waiting = []

    def send(self, data):
        if self.transport is None:
            self.waiting.append(data)
        else:
            send_datagram(self.transport, data)

    def datagram_received(self, data, addr):
        self.flow.answer(data, addr[0], addr[1])


class Link:
    def __init__(self, send):
        self.send = send
        self.flow = None
        self.upstream = None

    def connect_again(self, data):
        """The connect message sent again (our answer was lost): answered again, or passed on."""
        if self.upstream is not None:
            self.upstream.send(data)
        else:
            self.send(h.data_frame(h.encode_data_ack(0), kind=0))

    def on_datagram(self, data):
        if self.upstream is not None:
            self.upstream.send(data)
        elif self.flow is not None:
            self.flow.receive(data)


class Upstream(asyncio.DatagramProtocol):
    """A middle node's channel to the next node: every datagram passes through unchanged."""

    def __init__(self, link, first):
        self.link = link
        self.first = first
        self.transport = None
        self.waiting = []

    def connection_made(self, transport):
        self.transport = transport
        transport.sendto(self.first)
        for data in self.waiting:
            transport.sendto(data)
        self.waiting = []

    def send(self, data):
        if self.transport is None:
            self.waiting.append(data)
        else:
            self.transport.sendto(data)

    def datagram_received(self, data, addr):
        self.link.send(data)


def hop_link(hop, option, send, payload):
    """Registers a link from its first frame and answers it; None when it is refused."""
    counters = hop.counters()
    login = hop.logins.get(option.get("connect_id", ""))
    refuse = hop.relay.switches.hop_refuse_data
    if (login is None and not option.get("locked")) or refuse:
        send(h.data_frame(h.encode_data_ack(refuse or 3), kind=0))
        return None
    link = Link(send)
    nxt = login.next_node() if login is not None else None
    if nxt is not None:
        counters.add("hop_links_forwarded")
        loop = asyncio.get_event_loop()
        link.upstream = Upstream(link, h.data_frame(payload))
        asyncio.ensure_future(loop.create_datagram_endpoint(lambda: link.upstream,
                                                            remote_addr=(nxt["ip"], nxt["udp_ports"][0])))
        return link
    counters.add("hop_links")
    if option.get("use_kcp"):
        counters.add("hop_kcp_links")
    if option.get("dst_port") == 53:
        counters.add("hop_dns_links")
    if option.get("area"):
        counters.add("hop_area_" + option["area"])
    # The links of one tunnel carry the same session id and source, whichever chain they take.
    key = (option.get("session_id", 0), option.get("src_ip", ""), option.get("src_port", 0),
           bool(option.get("is_icmp")), bool(option.get("locked")))
    if option.get("locked"):
        key = key + (next(_ids),)  # each probe channel on its own
    flow = hop.flows.get(key)
    if flow is None:
        flow = Flow(hop, option)
        hop.flows[key] = flow
    flow.links.append(link)
    link.flow = flow
    send(h.data_frame(h.encode_data_ack(0), kind=0))
    return link


class HopUdpServer(asyncio.DatagramProtocol):
    def __init__(self, hop):
        self.hop = hop
        self.transport = None
        self.links = {}
        self.mux_last = {}

    def connection_made(self, transport):
        self.transport = transport

    def datagram_received(self, data, addr):
        counters = self.hop.counters()
        if not data:
            return
        if probe_wire.parse_header(data) is not None:
            # The engine's data-port probe checks these ports too.
            reply = probe_wire.echo(data, self.hop.relay.probe_identity)
            if reply is not None:
                counters.add("hop_udp_probes")
                self.transport.sendto(reply, addr)
            return
        if addr in self.hop.mux_addresses:
            self.mux_datagram(data, addr)
            return
        if h.is_data_start(data) and addr in self.links:
            self.links[addr].connect_again(data)
            return
        if h.is_data_start(data):
            parsed = h.read_data_frame(data)
            if parsed is None:
                counters.add("hop_bad")
                return
            option = h.decode(parsed[0], h.DATA_OPTION)
            if option.get("use_udp_tunnel"):
                if self.hop.relay.switches.hop_refuse_mux:
                    counters.add("mux_refused")
                    self.transport.sendto(h.data_frame(h.encode_data_ack(2), kind=0), addr)
                    return
                counters.add("mux_connections")
                self.hop.mux_addresses.add(addr)
                self.transport.sendto(h.data_frame(h.encode_data_ack(0), kind=0), addr)
                return
            link = hop_link(self.hop, option, lambda d, a=addr: self.transport.sendto(d, a), parsed[0])
            if link is not None:
                self.links[addr] = link
            return
        link = self.links.get(addr)
        if link is None:
            counters.add("hop_bad")
            return
        link.on_datagram(data)

    def mux_datagram(self, data, addr):
        counters = self.hop.counters()
        if data[0] == h.WRAP_FLAG and len(data) >= 9:
            tunnel_id = struct.unpack(">H", data[7:9])[0]
            inner = data[9:]
            parsed = h.read_data_frame(inner) if h.is_data_start(inner) else None
            if parsed is None:
                counters.add("hop_bad")
                return
            option = h.decode(parsed[0], h.DATA_OPTION)
            # A client's datagrams may come over any pooled connection: it is known by its id, and
            # answered on the connection it used last.
            key = ("mux", tunnel_id)
            self.mux_last[tunnel_id] = addr
            if key in self.links:
                self.links[key].connect_again(inner)
                return
            counters.add("mux_clients")
            # The client's link answers on whichever pooled connection it last used.
            link = hop_link(self.hop, option, lambda d, k=key: self.mux_send(k, d), parsed[0])
            if link is not None:
                self.links[key] = link
            return
        if data[0] == 0x8C and len(data) >= 7 and not data[0] & 0x01:
            counters.add("mux_keepalives")
            self.transport.sendto(data, addr)
            return
        untunnelled = h.untunnel(data)
        if untunnelled is None:
            counters.add("hop_bad")
            return
        tunnel_id, inner = untunnelled
        self.mux_last[tunnel_id] = addr
        link = self.links.get(("mux", tunnel_id))
        if link is None:
            counters.add("hop_bad")
            return
        link.on_datagram(inner)

    def mux_send(self, key, data):
        tunnel_id = key[1]
        addr = self.mux_last[tunnel_id]
        if data[0] == 0 and data[1:3] == h.DATA_MAGIC:
            self.transport.sendto(h.wrap(data, tunnel_id), addr)
        else:
            self.transport.sendto(h.tunnel(data, tunnel_id), addr)


# ---- wiring ----

async def start(relay):
    hop = HopRelay(relay)
    relay.hop = hop
    loop = asyncio.get_running_loop()
    addresses = [a for a in relay.args.hop_addresses.split(",") if a] or [relay.args.bind]
    for port in relay.args.hop_udp_ports:
        for address in addresses:
            transport, _ = await loop.create_datagram_endpoint(lambda: HopUdpServer(hop), local_addr=(address, port),
                                                               reuse_port=True)
            relay.servers.append(transport)
            port = transport.get_extra_info("sockname")[1]
        hop.ports.append(port)
    relay.ports["hop_udp"] = hop.ports
    login_offline = relay.offline

    def offline(cause, code, message):
        return login_offline(cause, code, message) + hop.offline(code)

    relay.offline = offline
    flows_close = relay.close_flows
    relay.close_flows = lambda: flows_close() + hop.close_links()
    control_server.control_handlers.append((h.is_frame_start, lambda r, w, first: HopControl(hop, r, w).run(first)))
    control_server.control_handlers.append((h.is_data_start, lambda r, w, first: serve_stream(r, w, hop, first)))
