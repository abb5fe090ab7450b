"""Bytes of the relay login protocol, as a relay node sees them.

A packet is [protocol][code][identifier][length: 2, big-endian][data]; the length counts the bytes
from the code byte to the end, so a packet takes 1 + length bytes. The client writes the magic
DD AE BA 08 right before its configure and reconnect requests. Options are [type][length, the two
header bytes included][value]; text options are [n][n bytes].
"""

import struct

MAGIC = bytes.fromhex("ddaeba08")
HEADER = 5

# Protocol numbers.
CONFIGURE, AUTH_NONE, PAP, CHAP, EAP, PAP_ALT = 1, 2, 3, 4, 5, 6

# Codes of the configure protocol.
CONF_REQUEST, CONF_ACK, CONF_NAK, CONF_REJECT = 1, 2, 3, 4
TERM_REQUEST, TERM_ACK = 5, 6
ECHO_REQUEST, ECHO_REPLY = 7, 8
RECONNECT_REQUEST, RECONNECT_ACK, RECONNECT_NAK = 9, 10, 11

# Codes under protocols 2, 3 and 6 (authentication results) and under protocol 4 (CHAP).
PAP_REQUEST = 1
RESULT_SUCCESS = {1: 2, 2: 4, 3: 6}
RESULT_FAILURE = {1: 3, 2: 5}
CHAP_CHALLENGE, CHAP_RESPONSE = 1, 2
CHAP_SUCCESS = {1: 3, 2: 5, 3: 7}
CHAP_FAILURE = {1: 4, 2: 6}

# Option types of configure packets.
OPT_VERSION, OPT_AUTH = 2, 3
OPT_DATA_PORTS, OPT_COUNTS, OPT_HEARTBEAT = 4, 5, 6
OPT_MTU, OPT_GAME_AREA, OPT_GAME_AREA_DNS, OPT_GAME_AREA_ID = 7, 8, 9, 10
OPT_PRODUCT_LINE, OPT_CLIENT_VERSION, OPT_ACCE_ID, OPT_SHUNT_ID = 11, 12, 13, 14
OPT_ACCE_AREA_ID, OPT_TUNNEL_NAME, OPT_CLIENT_MODE = 15, 16, 17
OPT_DNS_MASQ, OPT_TCP_PORTS, OPT_UDP_PORTS, OPT_FTCP_PORTS = 18, 19, 20, 21

TEXT_OPTIONS = {
    OPT_GAME_AREA: "game_area",
    OPT_PRODUCT_LINE: "product_line",
    OPT_CLIENT_VERSION: "client_version",
    OPT_ACCE_ID: "acce_identifier",
    OPT_SHUNT_ID: "shunt_identifier",
    OPT_TUNNEL_NAME: "tunnel_name",
    OPT_CLIENT_MODE: "client_mode",
}

# Reconnect request options.
RECONNECT_TOKEN_ID, RECONNECT_TOKEN = 1, 2

# Result records of the third success form: [type][value length][value].
RECORD_SESSION_TOKEN, RECORD_TUNNEL_TOKEN = 2, 3

VERSION_1_2_33 = 0x01022100


class StreamError(Exception):
    """The stream cannot be read as login packets any more."""


def packet(protocol, code, ident, data=b""):
    return struct.pack(">BBBH", protocol, code, ident & 0xFF, len(data) + 4) + data


def option(kind, value):
    if len(value) + 2 > 255:
        raise ValueError("option too long")
    return bytes([kind, len(value) + 2]) + value


def text_option(kind, text):
    raw = text.encode() if isinstance(text, str) else text
    return option(kind, bytes([len(raw)]) + raw)


def port_list_option(kind, ports):
    return option(kind, bytes([len(ports)]) + b"".join(struct.pack(">H", p) for p in ports))


def options(data):
    """(type, value) pairs; the walk ends at a zero length or an option that runs past the end."""
    found = []
    pos = 0
    while pos + 2 <= len(data):
        kind, length = data[pos], data[pos + 1]
        if length < 2 or pos + length > len(data):
            break
        found.append((kind, data[pos + 2:pos + length]))
        pos += length
    return found


def text_value(value):
    if not value or value[0] > len(value) - 1:
        return None
    return value[1:1 + value[0]].decode(errors="replace")


class PacketReader:
    """Collects a byte stream and yields whole packets; skips the magic at a packet boundary."""

    def __init__(self, limit=2048):
        self.buffer = bytearray()
        self.limit = limit
        self.magic_seen = 0

    def feed(self, data):
        self.buffer += data
        packets = []
        while True:
            if len(self.buffer) >= 4 and self.buffer[:4] == MAGIC:
                del self.buffer[:4]
                self.magic_seen += 1
                continue
            if len(self.buffer) < HEADER:
                break
            protocol, code, ident, length = struct.unpack(">BBBH", self.buffer[:HEADER])
            if length < 4 or length + 1 > self.limit:
                raise StreamError("bad length %d" % length)
            if len(self.buffer) < length + 1:
                break
            data = bytes(self.buffer[HEADER:length + 1])
            del self.buffer[:length + 1]
            packets.append((protocol, code, ident, data))
        return packets


def session_token_data(token_id, token):
    """Result data: the token id least significant byte first, then the token."""
    return struct.pack("<I", token_id) + token


def terminate_request(ident, new_layout, cause, error_code=0, message=b""):
    message = message[:128]
    if new_layout:
        body = struct.pack(">HHH", cause, error_code, len(message)) + message
    else:
        body = struct.pack(">HH", cause, len(message)) + message
    return packet(CONFIGURE, TERM_REQUEST, ident, body)


def reconnect_request_fields(data):
    token_id = token = None
    for kind, value in options(data):
        if kind == RECONNECT_TOKEN_ID and len(value) == 4:
            token_id = struct.unpack(">I", value)[0]
        elif kind == RECONNECT_TOKEN:
            token = bytes(value)
    return token_id, token
