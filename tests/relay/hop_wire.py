"""Bytes of the multi-hop channels, written from their wire description: the protocol-buffer
encoding of the relay control and data messages (by hand, field numbers and types as the schema
tables give them), the hop control frame with its AES-128-CBC body, the hop data header, the
multi-link datagram and the multiplexed tunnel's packets."""

import struct

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

KEY = bytes.fromhex("4be07a1fd3c86e20b9f1a7c4e6d05f38")
IV = bytes.fromhex("c4e8027b3d91a65f7e20b8d4136a9c57")

FRAME_MAGIC = b"\xbc\xb0"
CONNECT, CONNECT_ACK, STOP_NOTICE, HEARTBEAT, HEARTBEAT_REPLY, PUSH, PUSH_ACK = 1, 2, 3, 4, 5, 6, 7
DATA_MAGIC = b"\xae\xdb"

CONN_CLIENT_REQUEST, CONN_MIDDLE_REQUEST, CONN_SUCCESS, CONN_FAILED = 1, 2, 3, 4
CONN_RECONNECT_REQUEST, CONN_RECONNECT_FAILED = 5, 6
PUSH_NOTICE, PUSH_CONTROL = 1, 2
PE_CONNECT_SUCCESS, PE_FORCE_OFFLINE = 1, 3


# ---- protocol buffers ----

def varint(value):
    value &= (1 << 64) - 1
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def read_varint(data, at):
    value = 0
    shift = 0
    while True:
        if at >= len(data) or shift > 63:
            raise ValueError("truncated varint")
        byte = data[at]
        at += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            return value, at


def key(number, wire):
    return varint((number << 3) | wire)


def f_uint(number, value):
    return key(number, 0) + varint(value) if value else b""


def f_bytes(number, value, always=False):
    if isinstance(value, str):
        value = value.encode()
    if not value and not always:
        return b""
    return key(number, 2) + varint(len(value)) + value


def f_message(number, body):
    """A present sub-message is written even when empty."""
    return None if body is None else key(number, 2) + varint(len(body)) + body


def f_packed(number, values):
    if not values:
        return b""
    body = b"".join(varint(v) for v in values)
    return key(number, 2) + varint(len(body)) + body


def join(*parts):
    return b"".join(p for p in parts if p)


def fields(data):
    """(number, wire type, value) in order; varints as ints, length-delimited as bytes."""
    at = 0
    out = []
    while at < len(data):
        tag, at = read_varint(data, at)
        number, wire = tag >> 3, tag & 7
        if wire == 0:
            value, at = read_varint(data, at)
        elif wire == 2:
            length, at = read_varint(data, at)
            if at + length > len(data):
                raise ValueError("truncated field")
            value = data[at:at + length]
            at += length
        elif wire == 5:
            value = data[at:at + 4]
            at += 4
        elif wire == 1:
            value = data[at:at + 8]
            at += 8
        else:
            raise ValueError("wire type %d" % wire)
        out.append((number, wire, value))
    return out


def decode(data, schema):
    """A dict by field name; schema maps number -> (name, kind) with kind "uint", "bool", "str",
    "bytes", "packed" or a nested schema dict."""
    result = {}
    for number, wire, value in fields(data):
        if number not in schema:
            continue
        name, kind = schema[number]
        if kind == "packed":
            items = result.setdefault(name, [])
            if wire == 0:
                items.append(value)
            else:
                at = 0
                while at < len(value):
                    item, at = read_varint(value, at)
                    items.append(item)
        elif isinstance(kind, dict):
            sub = decode(value, kind)
            if name.endswith("[]"):
                result.setdefault(name[:-2], []).append(sub)
            else:
                result[name] = sub
        elif kind == "str":
            result[name] = value.decode()
        elif kind == "bytes":
            result[name] = bytes(value)
        elif kind == "bool":
            result[name] = value != 0
        else:
            result[name] = value
    return result


NODE_INFO = {1: ("ip", "str"), 2: ("port", "uint"), 3: ("protocol", "uint"), 4: ("node_id", "uint"),
             5: ("tcp_ports", "packed"), 6: ("udp_ports", "packed")}
CONNECT_SCHEMA = {
    1: ("conn_state", "uint"), 2: ("version", "str"),
    3: ("user_info", {1: ("username", "str"), 2: ("password", "str"), 3: ("dev_type", "str"), 4: ("dev_sn", "str"),
                      5: ("product_line", "str"), 6: ("client_version", "str"), 7: ("shunt_identifier", "str"),
                      8: ("server_id", "uint"), 9: ("game_id", "str"), 10: ("game_identifier", "str"),
                      11: ("auth_token", "str")}),
    4: ("client_info", {1: ("client_type", "uint"), 2: ("version", "str"), 3: ("spare_3", "uint")}),
    5: ("connect_info", {1: ("connect_id", "str"), 2: ("spare_2", "bool"), 3: ("keep_time", "uint")}),
    6: ("config_info", {3: ("udp_ports", "packed"), 5: ("relay_data", "bytes"), 8: ("auth_token", "str")}),
    7: ("node_list", {1: ("nodes[]", NODE_INFO)}),
    9: ("auth_type", "uint"),
}
DATA_OPTION = {1: ("connect_id", "str"), 2: ("relay_data", "bytes"), 3: ("src_ip", "str"), 4: ("src_port", "uint"),
               5: ("dst_ip", "str"), 6: ("dst_port", "uint"), 8: ("scramble_key", "bytes"), 9: ("mtu", "uint"),
               10: ("is_icmp", "bool"), 11: ("area", "str"), 13: ("locked", "bool"), 14: ("session_id", "uint"),
               15: ("kcp_fully", "bool"), 16: ("kcp_conv", "uint"), 17: ("use_kcp", "bool"),
               20: ("udp_no_data_port", "bool"), 21: ("icmp_no_data_port", "bool"), 22: ("use_udp_tunnel", "bool"),
               25: ("via_udp_tunnel", "bool")}


def encode_node(node):
    return join(f_bytes(1, node.get("ip", "")), f_uint(2, node.get("port", 0)), f_uint(3, node.get("protocol", 0)),
                f_uint(4, node.get("node_id", 0)), f_packed(5, node.get("tcp_ports", [])),
                f_packed(6, node.get("udp_ports", [])))


def encode_connect(state, nodes, connect_id="", receiver=0):
    """The Connect one relay sends the next one of a chain (CONN_MIDDLE_REQUEST)."""
    node_list = b"".join(f_message(1, encode_node(n)) for n in nodes)
    return join(f_uint(1, state), f_bytes(2, "1"), f_message(4, join(f_uint(1, 1), f_uint(3, receiver))),
                f_message(5, join(f_bytes(1, connect_id), f_uint(3, 1800))), f_message(7, node_list))


def encode_config(udp_ports=(), dns_masq_port=0, relay_data=b"", heartbeat=(0, 0), auth_token="", ftcp_ports=()):
    return join(f_packed(3, list(udp_ports)), f_uint(4, dns_masq_port), f_bytes(5, relay_data),
                f_uint(6, heartbeat[0]), f_uint(7, heartbeat[1]), f_bytes(8, auth_token),
                f_packed(12, list(ftcp_ports)))


def encode_connect_ack(state, connect_id="", config=None, error=None):
    error_body = None if error is None else join(f_uint(1, error[0]), f_bytes(2, error[1]))
    return join(f_uint(1, state), f_bytes(3, connect_id), f_message(4, config), f_message(5, error_body))


def encode_push(push_type, event, node_id=0, offline_code=0):
    return join(f_uint(1, push_type), f_uint(3, node_id), f_uint(5, event), f_uint(6, offline_code))


def encode_data_ack(code=0, channel_id=0, with_error=True):
    error = join(f_uint(1, code)) if with_error else None
    option = join(f_uint(7, channel_id)) if channel_id else None
    return join(f_message(1, error), f_message(2, option))


# ---- hop control frames ----

def encrypt(plain):
    padder = padding.PKCS7(128).padder()
    body = padder.update(plain) + padder.finalize()
    encryptor = Cipher(algorithms.AES(KEY), modes.CBC(IV)).encryptor()
    return encryptor.update(body) + encryptor.finalize()


def decrypt(body):
    decryptor = Cipher(algorithms.AES(KEY), modes.CBC(IV)).decryptor()
    padded = decryptor.update(body) + decryptor.finalize()
    unpadder = padding.PKCS7(128).unpadder()
    return unpadder.update(padded) + unpadder.finalize()


def frame(frame_type, plain=None):
    body = b"" if plain is None else encrypt(plain)
    return FRAME_MAGIC + bytes([frame_type, 3]) + struct.pack(">H", len(body)) + body


class FrameReader:
    """Cuts frames (type, plain body) out of a stream; a bad magic raises ValueError."""

    def __init__(self):
        self.buffer = bytearray()

    def feed(self, data):
        self.buffer += data
        out = []
        while len(self.buffer) >= 6:
            if self.buffer[:2] != FRAME_MAGIC:
                raise ValueError("bad magic")
            length = struct.unpack(">H", self.buffer[4:6])[0]
            if len(self.buffer) < 6 + length:
                break
            frame_type, flag = self.buffer[2], self.buffer[3]
            body = bytes(self.buffer[6:6 + length])
            del self.buffer[:6 + length]
            out.append((frame_type, decrypt(body) if flag == 3 and body else b""))
        return out


# ---- data channels ----

def data_frame(payload, kind=1):
    return b"\x00" + DATA_MAGIC + bytes([kind]) + struct.pack(">H", len(payload)) + payload


def read_data_frame(data):
    """(payload, rest) of a hop data header at the front, or None while it is not whole."""
    if len(data) < 6:
        return None
    if data[0] != 0 or data[1:3] != DATA_MAGIC:
        raise ValueError("no data header")
    length = struct.unpack(">H", data[4:6])[0]
    if len(data) < 6 + length:
        return None
    return bytes(data[6:6 + length]), bytes(data[6 + length:])


def is_data_start(first):
    return len(first) >= 3 and first[0] == 0 and first[1:3] == DATA_MAGIC


def is_frame_start(first):
    return first[:2] == FRAME_MAGIC


class Scrambler:
    def __init__(self, key):
        self.key = key
        self.position = 0

    def apply(self, data):
        if not self.key:
            return data
        out = bytes(b ^ self.key[(self.position + i) % 8] for i, b in enumerate(data))
        self.position = (self.position + len(data)) & 0xFFFFFFFF
        return out


# ---- multi-link datagrams ----

def parse_datagram(data):
    """dict with flag, sequence, packet_id, index, last, port, address, payload; None if no data."""
    if len(data) < 11 or not data[0] & 0x80:
        return None
    flag = data[0]
    fragment = bool(flag & 0x20)
    extra = 2 if flag & 0x01 else 0
    header = (13 if fragment else 11) + extra
    if len(data) < header:
        return None
    sequence = struct.unpack(">I", data[1:5])[0]
    at = 5
    packet_id = index = 0
    if fragment:
        packet_id, index = data[5], data[6]
        at = 7
    port = struct.unpack(">H", data[at:at + 2])[0]
    address = ".".join(str(b) for b in data[at + 2:at + 6])
    return {"flag": flag, "sequence": sequence, "fragment": fragment, "packet_id": packet_id, "index": index,
            "last": fragment and bool(flag & 0x10), "sequenced": bool(flag & 0x40), "port": port,
            "address": address, "payload": bytes(data[header:])}


def build_datagram(sequence, address, port, payload):
    octets = bytes(int(x) for x in address.split("."))
    return bytes([0xC0]) + struct.pack(">I", sequence) + struct.pack(">H", port) + octets + payload


def build_fragments(sequence, packet_id, address, port, payload, piece):
    """The fragments (flag 0xE0, the last 0xF0) that carry `payload` in pieces of at most `piece`
    bytes, numbered from `sequence` on."""
    octets = bytes(int(x) for x in address.split("."))
    chunks = [payload[i:i + piece] for i in range(0, len(payload), piece)]
    out = []
    for index, chunk in enumerate(chunks):
        flag = 0xF0 if index == len(chunks) - 1 else 0xE0
        out.append(bytes([flag]) + struct.pack(">I", sequence + index) + bytes([packet_id, index]) +
                   struct.pack(">H", port) + octets + chunk)
    return out


def is_probe(data):
    return len(data) >= 3 and data[0] & 0x04 and data[1] & 0x80


# ---- multiplexed tunnel packets ----

WRAP_FLAG = 0x89
ROWS = [(0x62, 25), (0x60, 13), (0x42, 23), (0x40, 11), (0x22, 21), (0x20, 9), (0x02, 19), (0x00, 7)]


def tunnel_id_position(data):
    """Where a tunnelled client datagram carries its tunnel id, or None."""
    flag = data[0]
    if flag & 0x05 == 0x05 and len(data) >= 3:
        second = data[1]
        if second & 0x80 and len(data) >= 5:
            return 3
        if second & 0x60 and len(data) >= 4:
            return 2
        return None
    if flag & 0x81 == 0x81:
        for bits, position in ROWS:
            if flag & bits == bits and len(data) >= position + 2:
                return position
    return None


def untunnel(data):
    """(tunnel id, the client's datagram without the id) of a tunnelled datagram, or None."""
    position = tunnel_id_position(data)
    if position is None:
        return None
    tunnel_id = struct.unpack(">H", data[position:position + 2])[0]
    inner = bytes([data[0] & 0xFE]) + data[1:position] + data[position + 2:]
    return tunnel_id, inner


def tunnel(datagram, tunnel_id):
    """The relay's datagram for a client with the id inserted (bit 0 set)."""
    flag = datagram[0]
    position = None
    if flag & 0x04:
        second = datagram[1]
        position = 3 if second & 0x80 else 2
    else:
        for bits, row_position in ROWS:
            if flag & bits == bits:
                position = row_position
                break
    return bytes([flag | 0x01]) + datagram[1:position] + struct.pack(">H", tunnel_id) + datagram[position:]


def wrap(inner, tunnel_id):
    return bytes([WRAP_FLAG]) + bytes(6) + struct.pack(">H", tunnel_id) + inner
