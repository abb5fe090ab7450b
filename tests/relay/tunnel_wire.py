"""Bytes of the relay data tunnels, as the relay reads and writes them.

Connect header (first bytes of a TCP or TLS tunnel, one datagram on a UDP or ICMP tunnel):
    magic AE DB CB EC | u16 big-endian 0x8000 | L | L bytes of [type][length][value] entries
    1: session (u32 little-endian id, 12 token bytes)   2, 3: [0][2][port][IPv4][8 zero bytes]
    6: end of list (ICMP forms)   7: MTU (u16)   8: scramble key (8 bytes)   9: assigned id
    10: outbound tag   11, 14: KCP (UDP, ICMP)   12: keep session on error   15, 16: UDP, ICMP in TLS
Reply: 5, code, 8 bytes, assigned id (4 bytes). Code 0 accepts, 3 closes the flow.
Per-datagram header: flags (1 fragment, 2 last fragment), address length (6 or 18), group, index,
    port (u16 big-endian), IPv4 or IPv6 address; fragments carry at most MTU payload bytes each.
DNS tag: [1][length][text] between the header and a DNS datagram sent to the relay's DNS port.
Close notice from the client: 14 bytes starting 5, 0, 0, 8.
TLS datagram tunnels: after the connect header, records [u16 big-endian length][record].
Scrambling (TCP option 8): stream byte p of each direction XOR key[p % 8].
"""

import ipaddress
import struct

MAGIC = bytes([0xAE, 0xDB, 0xCB, 0xEC])
PREFIX = 6
REPLY_SIZE = 14
CLOSE_NOTICE = bytes([5, 0, 0, 8])

OPT_SESSION, OPT_DESTINATION, OPT_SECOND, OPT_END = 1, 2, 3, 6
OPT_MTU, OPT_SCRAMBLE, OPT_ASSIGNED, OPT_TAG = 7, 8, 9, 10
OPT_KCP, OPT_KEEP, OPT_ICMP_KCP, OPT_UDP_TLS, OPT_ICMP_TLS = 11, 12, 14, 15, 16

FLAG_FRAGMENT, FLAG_LAST = 1, 2


class WireError(Exception):
    pass


def header_state(data):
    """'need', 'no' or the header's total size, for bytes at the front of a stream."""
    head = bytes(data[:4])
    if head != MAGIC[:len(head)]:
        return "no"
    if len(data) < PREFIX:
        return "need"
    (field,) = struct.unpack(">H", bytes(data[4:6]))
    if not field & 0x8000:
        return "no"
    size = PREFIX + (field & 0x7FFF)
    return size if len(data) >= size else "need"


def parse_options(body):
    """List of (type, value) entries; raises WireError when an entry runs past the end."""
    entries = []
    pos = 0
    while len(body) - pos >= 2:
        kind, length = body[pos], body[pos + 1]
        if length > len(body) - pos - 2:
            raise WireError("option %d runs past the header" % kind)
        entries.append((kind, bytes(body[pos + 2:pos + 2 + length])))
        pos += 2 + length
    if pos != len(body):
        raise WireError("a stray byte behind the options")
    return entries


class Registration:
    """What a connect header says about its flow."""

    def __init__(self, header):
        entries = parse_options(header[PREFIX:])
        if not entries or entries[0][0] != OPT_SESSION or len(entries[0][1]) != 16:
            raise WireError("the header does not start with the session option")
        self.entries = entries
        self.session_id = struct.unpack("<I", entries[0][1][:4])[0]
        self.token = entries[0][1][4:]
        self.destination = None
        self.second = None
        self.assigned_id = None
        self.mtu = None
        self.scramble_key = None
        self.tag = None
        self.kcp = False
        self.ended = False
        self.kinds = [kind for kind, _ in entries]
        for kind, value in entries[1:]:
            if kind in (OPT_DESTINATION, OPT_SECOND) and len(value) == 16:
                port = struct.unpack(">H", value[2:4])[0]
                address = str(ipaddress.IPv4Address(value[4:8]))
                if kind == OPT_DESTINATION:
                    self.destination = self.destination or (address, port)
                else:
                    self.second = (address, port)
            elif kind == OPT_ASSIGNED and len(value) == 4:
                self.assigned_id = value
            elif kind == OPT_MTU and len(value) == 2:
                self.mtu = struct.unpack(">H", value)[0]
            elif kind == OPT_SCRAMBLE and len(value) == 8:
                self.scramble_key = value
            elif kind == OPT_TAG:
                self.tag = value.decode("utf-8", "replace")
            elif kind in (OPT_KCP, OPT_ICMP_KCP):
                self.kcp = True
            elif kind == OPT_END:
                self.ended = True

    def has(self, kind):
        return kind in self.kinds


def reply(code, assigned_id):
    return bytes([5, code]) + bytes(8) + assigned_id


def is_close_notice(datagram):
    return len(datagram) == REPLY_SIZE and datagram[:4] == CLOSE_NOTICE


class Scrambler:
    def __init__(self, key):
        self.key = key
        self.position = 0

    def apply(self, data):
        # Byte i takes key[(position + i) % 8]. XOR of two big integers runs in C: the relay's data
        # plane is not the bottleneck of what it is used to measure (a byte loop capped it near
        # 100 Mbit/s).
        size, start = len(data), self.position
        self.position = (start + size) & 0xFFFFFFFF
        if size == 0:
            return b""
        shift = start % 8
        stream = (self.key[shift:] + self.key[:shift]) * (size // 8 + 1)
        mixed = int.from_bytes(data, "little") ^ int.from_bytes(stream[:size], "little")
        return mixed.to_bytes(size, "little")


def build_header(flags, group, index, address, port):
    packed = ipaddress.ip_address(address).packed
    return bytes([flags, len(packed) + 2, group, index]) + struct.pack(">H", port) + packed


def parse_datagram(datagram):
    """(flags, group, index, (address, port), payload) or raises WireError."""
    if len(datagram) < 10:
        raise WireError("datagram of %d bytes" % len(datagram))
    flags, length, group, index = datagram[0], datagram[1], datagram[2], datagram[3]
    if flags > 3:
        raise WireError("flags %d" % flags)
    if length not in (6, 18) or len(datagram) < length + 4:
        raise WireError("address length %d in %d bytes" % (length, len(datagram)))
    port = struct.unpack(">H", datagram[4:6])[0]
    address = str(ipaddress.ip_address(bytes(datagram[6:6 + length - 2])))
    return flags, group, index, (address, port), bytes(datagram[length + 4:])


def split_dns_tag(payload):
    """(tag, DNS message) of a datagram sent to the DNS port, or (None, payload) without a tag."""
    if len(payload) >= 2 and payload[0] == 1 and payload[1] <= len(payload) - 2:
        return payload[2:2 + payload[1]].decode("utf-8", "replace"), payload[2 + payload[1]:]
    return None, payload


def fragments(payload, address, port, mtu, group):
    """The datagrams that carry `payload` to the client under `mtu`."""
    if len(payload) <= mtu:
        return [build_header(0, 0, 0, address, port) + payload]
    pieces = [payload[i:i + mtu] for i in range(0, len(payload), mtu)]
    out = []
    for index, piece in enumerate(pieces):
        flags = FLAG_FRAGMENT | (FLAG_LAST if index == len(pieces) - 1 else 0)
        out.append(build_header(flags, group, index, address, port) + piece)
    return out


class Reassembly:
    """Fragments from one client, by group: a datagram is complete once 0..last are all in."""

    def __init__(self):
        self.groups = {}

    def add(self, group, index, last, payload):
        pieces, known_last = self.groups.get(group, ({}, None))
        pieces[index] = payload
        if last:
            known_last = index
        self.groups[group] = (pieces, known_last)
        if known_last is None or any(i not in pieces for i in range(known_last + 1)):
            return None
        del self.groups[group]
        return b"".join(pieces[i] for i in range(known_last + 1))


class RecordReader:
    """Records [u16 length][body] of a TLS datagram tunnel, from a stream in pieces."""

    def __init__(self):
        self.buffer = bytearray()

    def feed(self, data):
        self.buffer += data
        out = []
        while len(self.buffer) >= 2:
            (length,) = struct.unpack(">H", self.buffer[:2])
            if len(self.buffer) < 2 + length:
                break
            out.append(bytes(self.buffer[2:2 + length]))
            del self.buffer[:2 + length]
        return out


def record(body):
    if len(body) > 0xFFFF:
        raise WireError("record of %d bytes" % len(body))
    return struct.pack(">H", len(body)) + body


def icmp_checksum(data):
    if len(data) % 2:
        data += b"\x00"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def echo_reply(message):
    """The ICMP echo reply to an echo request (type 8), or None for any other message."""
    if len(message) < 8 or message[0] != 8:
        return None
    body = bytes([0, 0, 0, 0]) + message[4:]
    checksum = icmp_checksum(body)
    return body[:2] + struct.pack("!H", checksum) + body[4:]
