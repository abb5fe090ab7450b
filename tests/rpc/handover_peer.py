#!/usr/bin/python3
"""A local component that hands flows over to the engine on its "rpc" endpoint, written from the
hand-over protocol apart from the engine's own codec. Each command runs one exchange, checks every
byte that comes back and prints one line: "OK ..." (exit 0) or "FAIL ..." (exit 1).

  handover_peer.py --rpc 127.0.0.1:9000 [--timeout S] tcp HOST PORT [--size N] [--bind] [--game G] [--http-host NAME]
                    [--greeting TEXT]
  handover_peer.py --rpc ... udp HOST PORT [--count N] [--once] [--game G]
  handover_peer.py --rpc ... dns SERVER NAME [--game G]
  handover_peer.py --rpc ... icmp HOST [--count N] [--game G]
  handover_peer.py --rpc ... bind-check

The 16-byte flow header: kind (1 byte), action (4, little-endian), destination port (2, big-endian),
destination IPv4 address (4, network order), game id (4, little-endian), is-game (1).
With --greeting the destination speaks first (as a mail, file-transfer or database server does): the
peer sends nothing behind its opening until TEXT has come back, then its bytes.
Actions: 0 header once (TCP; UDP: later datagrams bare), 1 header on every datagram, 2 TCP bind
request, 3 its response, 4 ICMP (with kind 1). Standard library only.
"""

import argparse
import os
import socket
import struct
import sys

TIMEOUT = 5.0


def header(kind, action, host, port, game, is_game=1):
    return struct.pack("<BI", kind, action) + struct.pack("!H", port) + socket.inet_aton(host) + \
        struct.pack("<IB", game, is_game)


def parse_header(data):
    kind, action = struct.unpack("<BI", data[:5])
    (port,) = struct.unpack("!H", data[5:7])
    address = socket.inet_ntoa(data[7:11])
    game, is_game = struct.unpack("<IB", data[11:16])
    return kind, action, port, address, game, is_game


def done(ok, text):
    print(("OK " if ok else "FAIL ") + text, flush=True)
    sys.exit(0 if ok else 1)


def rpc_endpoint(text):
    host, port = text.rsplit(":", 1)
    return host, int(port)


def receive_all(sock):
    got = bytearray()
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            return bytes(got)
        got += chunk


def bind_request(udp, rpc, local_port, host, port, game):
    request = struct.pack("<BI", 0, 2) + b"\0" * 6 + struct.pack("<IB", game, 1) + struct.pack("!HH", local_port, port) + \
        socket.inet_aton("127.0.0.1") + socket.inet_aton(host) + b"tail"
    udp.sendto(request, rpc)
    answer, _ = udp.recvfrom(65536)
    expected = request[:1] + struct.pack("<I", 3) + request[5:]
    return answer == expected


def run_tcp(args, rpc):
    data = os.urandom(args.size)
    if args.http_host:
        data = ("GET / HTTP/1.1\r\nHost: %s\r\n\r\n" % args.http_host).encode() + data
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.settimeout(TIMEOUT)
    opening = b""
    if args.bind:
        sock.bind(("127.0.0.1", 0))
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        udp.settimeout(TIMEOUT)
        if not bind_request(udp, rpc, sock.getsockname()[1], args.host, args.port, args.game):
            done(False, "tcp bind: the response is not the request with action 3")
    else:
        opening = header(0, 0, args.host, args.port, args.game)
    sock.connect(rpc)
    if args.greeting:
        sock.sendall(opening)
        expected = args.greeting.encode()
        greeted = b""
        while len(greeted) < len(expected):
            chunk = sock.recv(len(expected) - len(greeted))
            if not chunk:
                break
            greeted += chunk
        if greeted != expected:
            done(False, "tcp %s:%d: the greeting did not come, %r" % (args.host, args.port, greeted))
        opening = b""
    # The header and the first bytes in pieces: the engine must put them together.
    stream = opening + data
    for start in range(0, 42, 7):
        sock.sendall(stream[start:start + 7])
    sock.sendall(stream[42:])
    sock.shutdown(socket.SHUT_WR)
    got = receive_all(sock)
    done(got == data, "tcp %s:%d %d bytes, %d back" % (args.host, args.port, len(data), len(got)))


def run_udp(args, rpc):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.settimeout(TIMEOUT)
    action = 0 if args.once else 1
    for index in range(args.count):
        payload = struct.pack("!I", index) + os.urandom(64)
        datagram = payload if (args.once and index > 0) else header(0, action, args.host, args.port, args.game) + payload
        sock.sendto(datagram, rpc)
        answer, _ = sock.recvfrom(65536)
        if not args.once:
            _, reply_action, port, address, game, _ = parse_header(answer)
            if (reply_action, port, address, game) != (1, args.port, args.host, 1000):
                done(False, "udp reply header %r" % (parse_header(answer),))
            answer = answer[16:]
        if answer != payload:
            done(False, "udp datagram %d came back changed" % index)
    done(True, "udp %s:%d %d datagrams" % (args.host, args.port, args.count))


def dns_query(name, ident):
    question = b"".join(bytes([len(label)]) + label.encode() for label in name.split(".")) + b"\0"
    return struct.pack("!HHHHHH", ident, 0x0100, 1, 0, 0, 0) + question + struct.pack("!HH", 1, 1)


def first_address(answer):
    ident, flags, qd, an = struct.unpack("!HHHH", answer[:8])
    offset = 12
    for _ in range(qd):
        while answer[offset] != 0:
            offset += 1 + answer[offset]
        offset += 5
    for _ in range(an):
        if answer[offset] & 0xC0 == 0xC0:
            offset += 2
        else:
            while answer[offset] != 0:
                offset += 1 + answer[offset]
            offset += 1
        rtype, _, _, length = struct.unpack("!HHIH", answer[offset:offset + 10])
        offset += 10
        if rtype == 1 and length == 4:
            return socket.inet_ntoa(answer[offset:offset + 4])
        offset += length
    return None


def run_dns(args, rpc):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.settimeout(TIMEOUT)
    sock.sendto(header(0, 0, args.host, 53, args.game), rpc)  # the header alone fixes the flow
    query = dns_query(args.name, 0x4242)
    sock.sendto(query, rpc)
    answer, _ = sock.recvfrom(65536)
    if answer[:2] != b"\x42\x42":
        done(False, "dns answer of another id")
    address = first_address(answer)
    done(address is not None, "dns %s @%s: %s" % (args.name, args.host, address))


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def run_icmp(args, rpc):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.settimeout(TIMEOUT)
    ident = os.getpid() & 0xFFFF
    for seq in range(args.count):
        body = os.urandom(56)
        message = struct.pack("!BBHHH", 8, 0, 0, ident, seq) + body
        message = message[:2] + struct.pack("!H", checksum(message)) + message[4:]
        sock.sendto(header(1, 4, args.host, 0, args.game) + message, rpc)
        answer, _ = sock.recvfrom(65536)
        _, reply_action, _, address, _, _ = parse_header(answer)
        reply = answer[16:]
        if reply_action != 1 or address != args.host:
            done(False, "icmp reply header %r" % (parse_header(answer),))
        if len(reply) < 8 or reply[0] != 0 or struct.unpack("!HH", reply[4:8]) != (ident, seq) or reply[8:] != body:
            done(False, "icmp reply %d is no echo reply of the request" % seq)
    done(True, "icmp %s %d echoes" % (args.host, args.count))


def run_bind_check(args, rpc):
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.settimeout(1.0)
    short = struct.pack("<BI", 0, 2) + b"\0" * 22
    udp.sendto(short, rpc)
    try:
        udp.recvfrom(65536)
        done(False, "a 27-byte bind request was answered")
    except socket.timeout:
        pass
    request = struct.pack("<BI", 9, 2) + bytes(range(23))
    udp.sendto(request, rpc)
    answer, _ = udp.recvfrom(65536)
    done(answer == request[:1] + struct.pack("<I", 3) + request[5:], "bind response of %d bytes" % len(answer))


def main():
    global TIMEOUT
    parser = argparse.ArgumentParser()
    parser.add_argument("--rpc", required=True)
    parser.add_argument("--timeout", type=float, default=5.0, help="seconds to wait for each answer")
    sub = parser.add_subparsers(dest="command", required=True)
    tcp = sub.add_parser("tcp")
    tcp.add_argument("host")
    tcp.add_argument("port", type=int)
    tcp.add_argument("--size", type=int, default=100000)
    tcp.add_argument("--bind", action="store_true")
    tcp.add_argument("--http-host", default="")
    tcp.add_argument("--greeting", default="")
    udp = sub.add_parser("udp")
    udp.add_argument("host")
    udp.add_argument("port", type=int)
    udp.add_argument("--count", type=int, default=20)
    udp.add_argument("--once", action="store_true")
    dns = sub.add_parser("dns")
    dns.add_argument("host")
    dns.add_argument("name")
    icmp = sub.add_parser("icmp")
    icmp.add_argument("host")
    icmp.add_argument("--count", type=int, default=5)
    sub.add_parser("bind-check")
    for command in (tcp, udp, dns, icmp):
        command.add_argument("--game", type=int, default=0)
    args = parser.parse_args()
    TIMEOUT = args.timeout
    rpc = rpc_endpoint(args.rpc)
    try:
        {"tcp": run_tcp, "udp": run_udp, "dns": run_dns, "icmp": run_icmp, "bind-check": run_bind_check}[
            args.command](args, rpc)
    except (OSError, ValueError, struct.error, IndexError) as error:
        done(False, "%s: %s" % (args.command, error))


if __name__ == "__main__":
    main()
