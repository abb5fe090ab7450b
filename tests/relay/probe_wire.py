"""The probe datagram that the engine's connectivity probes send to a relay's probe servers:
[00][6E][5D][kind][length: 2, big-endian][payload scrambled]. The payload is XORed with the MD5 of
a block made of the header's kind and length and an 8-byte identity shared with the engine; the
same XOR unscrambles. A probe server answers a kind 4 request with the scrambled payload as it came,
without the header. A kind 5 probe (the ping lines of multi-link games) carries any payload and is
answered the same way."""

import hashlib
import json
import struct

HEADER = 6
LEAD = b"\x00\x6e\x5d"
KIND_CONNECTIVITY = 4
KIND_MULTI_LINK = 5
DEFAULT_IDENTITY = bytes.fromhex("514d70726f626531")  # "QMprobe1"


def key(kind, length, identity):
    hi, lo = length >> 8, length & 0xFF
    block = bytes([0x5D, kind, hi, lo]) + identity + bytes([kind, hi, lo, 0x6E])
    return hashlib.md5(block).digest()


def scramble(kind, length, payload, identity):
    k = key(kind, length, identity)
    return bytes(b ^ k[i % 16] for i, b in enumerate(payload[:length])) + payload[length:]


def is_probe_start(data):
    return data[:3] == LEAD[:len(data[:3])]


def parse_header(data):
    """(kind, length) of a datagram header, or None."""
    if len(data) < HEADER or data[:3] != LEAD:
        return None
    kind = data[3]
    (length,) = struct.unpack(">H", data[4:6])
    return kind, length


def request_time(payload_scrambled, kind, identity):
    """The "time" of a request, or None when the payload is no probe request."""
    try:
        plain = scramble(kind, len(payload_scrambled), payload_scrambled, identity)
        value = json.loads(plain.decode())
    except (UnicodeDecodeError, ValueError):
        return None
    return value.get("time") if isinstance(value, dict) else None


def echo(datagram, identity):
    """The reply to a probe datagram, or None when it is neither a valid kind 4 request nor a kind 5
    probe."""
    header = parse_header(datagram)
    if header is None or header[0] not in (KIND_CONNECTIVITY, KIND_MULTI_LINK):
        return None
    kind, length = header
    payload = datagram[HEADER:HEADER + length]
    if len(payload) != length:
        return None
    if kind == KIND_CONNECTIVITY and request_time(payload, kind, identity) is None:
        return None
    return payload
