#!/usr/bin/python3
"""The demonstration's game: traffic of each kind to the game server, each exchange checked byte for
byte and bounded by a timeout, one result line per exchange ("OK ..." or "FAIL ...").

  game_client.py tcp HOST PORT [--size BYTES] [--keep-open]
                                                     echo through one TCP connection (ended for
                                                     sending after the data unless --keep-open)
  game_client.py udp HOST PORT [--count N]           64-byte request/answer datagrams, latency figures
  game_client.py udpsizes HOST PORT --sizes A,B,...  one datagram of each size (0 to 65507 bytes) echoed
                                                     whole, each tried up to --tries times
  game_client.py udplive HOST PORT [--seconds S]     one flow that lives S seconds: a datagram every
                                                     50 ms; "answering" at the first answer, "resumed
                                                     after X s" after each silence of a second or more
  game_client.py dns SERVER NAME                     an A query
  game_client.py http HOST PORT --size BYTES         download of /bytes/N, pattern checked
  game_client.py flows HOST PORT [--seconds S]       new TCP connections per second
  game_client.py hold HOST PORT --count N            N idle TCP connections until SIGTERM
"""

import argparse
import os
import random
import signal
import socket
import struct
import sys
import threading
import time


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def tcp(args):
    payload = os.urandom(args.size)
    start = time.monotonic()
    with socket.create_connection((args.host, args.port), timeout=args.timeout) as sock:
        # Sends while it reads: an echo larger than what the path can buffer would otherwise stall,
        # each side waiting for the other to read.
        failed = []

        def send():
            try:
                sock.sendall(payload)
                if not args.keep_open:
                    sock.shutdown(socket.SHUT_WR)
            except OSError as error:
                failed.append(error)

        sender = threading.Thread(target=send, daemon=True)
        sender.start()
        received = bytearray()
        while len(received) < len(payload):
            chunk = sock.recv(65536)
            if not chunk:
                break
            received += chunk
        sender.join(args.timeout)
        if failed:
            raise failed[0]
    if received != payload:
        intact = next((i for i, (a, b) in enumerate(zip(received, payload)) if a != b), min(len(received), len(payload)))
        return "FAIL tcp %s:%d: %d of %d bytes came back, the first %d intact" % (args.host, args.port, len(received),
                                                                              len(payload), intact)
    return "OK tcp %s:%d: %d bytes echoed in %.1f ms" % (args.host, args.port, args.size,
                                                        (time.monotonic() - start) * 1000)


def udp(args):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.settimeout(args.timeout)
    sock.connect((args.host, args.port))
    rtts, lost = [], 0
    for sequence in range(args.count):
        request = struct.pack("!I", sequence) + os.urandom(60)
        start = time.monotonic_ns()
        sock.send(request)
        try:
            while True:
                answer = sock.recv(2048)
                if answer == request:
                    rtts.append((time.monotonic_ns() - start) / 1000.0)
                    break
        except socket.timeout:
            lost += 1
            if not rtts and lost >= 3:
                break  # nothing answers at all: say so now rather than after every datagram timed out
    if not rtts:
        return "FAIL udp %s:%d: no answer to the first %d datagrams" % (args.host, args.port, lost)
    status = "OK" if lost == 0 else "FAIL"
    return "%s udp %s:%d: %d/%d answered, rtt us p50 %.0f p99 %.0f p99.9 %.0f" % (
        status, args.host, args.port, len(rtts), args.count, percentile(rtts, 0.5), percentile(rtts, 0.99),
        percentile(rtts, 0.999))


def udpsizes(args):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
    sock.settimeout(args.timeout)
    sock.connect((args.host, args.port))
    sizes = [int(size) for size in args.sizes.split(",")]
    missing = []
    for size in sizes:
        # Each datagram says its size where it has room, so an answer to another one never passes.
        payload = (struct.pack("!I", size) + os.urandom(size))[:size] if size >= 4 else os.urandom(size)
        whole = False
        for _ in range(args.tries):
            sock.send(payload)
            try:
                while not whole:
                    whole = sock.recv(65536) == payload
            except socket.timeout:
                pass
            if whole:
                break
        if not whole:
            missing.append(size)
    if missing:
        return "FAIL udpsizes %s:%d: no whole answer to the datagrams of %s bytes" % (
            args.host, args.port, ", ".join(str(size) for size in missing))
    return "OK udpsizes %s:%d: datagrams of %s bytes came back whole" % (args.host, args.port, args.sizes)


def udplive(args):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.connect((args.host, args.port))
    sock.settimeout(0.05)
    deadline = time.monotonic() + args.seconds
    sent, answered, sequence = 0, 0, 0
    last_answer, longest = None, 0.0
    while time.monotonic() < deadline:
        sequence += 1
        try:
            sock.send(struct.pack("!I", sequence) + os.urandom(60))
            sent += 1
        except OSError:
            pass  # a refusal from an earlier datagram; the flow goes on
        try:
            while True:
                sock.recv(2048)
                now = time.monotonic()
                if last_answer is None:
                    print("answering", flush=True)
                else:
                    if now - last_answer >= 1.0:
                        print("resumed after %.2f s" % (now - last_answer), flush=True)
                    longest = max(longest, now - last_answer)
                last_answer = now
                answered += 1
        except (socket.timeout, OSError):
            pass
    if not answered:
        return "FAIL udplive %s:%d: no answer to %d datagrams" % (args.host, args.port, sent)
    return "OK udplive %s:%d: %d/%d answered, longest silence %.2f s" % (args.host, args.port, answered, sent, longest)


def dns(args):
    ident = random.randrange(65536)
    name = b"".join(bytes([len(p)]) + p.encode() for p in args.name.split(".")) + b"\0"
    query = struct.pack("!HHHHHH", ident, 0x0100, 1, 0, 0, 0) + name + struct.pack("!HH", 1, 1)
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.settimeout(args.timeout)
    sock.connect((args.host, 53))
    sock.send(query)
    try:
        answer = sock.recv(2048)
    except socket.timeout:
        return "FAIL dns %s @%s: no answer within %.0fs" % (args.name, args.host, args.timeout)
    if len(answer) < 12 or struct.unpack("!H", answer[:2])[0] != ident:
        return "FAIL dns %s @%s: malformed answer" % (args.name, args.host)
    count = struct.unpack("!H", answer[6:8])[0]
    if count == 0 or len(answer) < len(query) + 16:
        return "FAIL dns %s @%s: no address (rcode %d)" % (args.name, args.host, answer[3] & 0xF)
    return "OK dns %s @%s: %s" % (args.name, args.host, ".".join(str(b) for b in answer[-4:]))


def http(args):
    pattern = bytes(range(256)) * 256
    start = time.monotonic()
    with socket.create_connection((args.host, args.port), timeout=args.timeout) as sock:
        sock.sendall(b"GET /bytes/%d HTTP/1.1\r\nHost: game\r\n\r\n" % args.size)
        data = b""
        while True:
            chunk = sock.recv(1 << 16)
            if not chunk:
                break
            data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    expected = (pattern * (args.size // len(pattern) + 1))[:args.size]
    if not head.startswith(b"HTTP/1.1 200") or body != expected:
        return "FAIL http %s:%d: %d of %d bytes intact" % (args.host, args.port, len(body), args.size)
    seconds = time.monotonic() - start
    return "OK http %s:%d: %d bytes in %.2f s (%.1f Mbit/s)" % (args.host, args.port, args.size, seconds,
                                                               args.size * 8 / seconds / 1e6)


def flows(args):
    deadline = time.monotonic() + args.seconds
    count, failed = 0, 0
    start = time.monotonic()
    while time.monotonic() < deadline:
        try:
            sock = socket.socket()
            sock.settimeout(args.timeout)
            sock.connect((args.host, args.port))
            sock.close()
            count += 1
        except OSError:
            failed += 1
    rate = count / (time.monotonic() - start)
    return "%s flows %s:%d: %.0f new TCP flows/s (%d failed)" % ("OK" if count else "FAIL", args.host, args.port,
                                                                 rate, failed)


def hold(args):
    socks = []
    for _ in range(args.count):
        socks.append(socket.create_connection((args.host, args.port), timeout=args.timeout))
    print("HELD %d" % len(socks), flush=True)
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    while not stop:
        time.sleep(0.1)
    return "OK hold: %d connections released" % len(socks)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("kind", choices=["tcp", "udp", "udpsizes", "udplive", "dns", "http", "flows", "hold"])
    parser.add_argument("host")
    parser.add_argument("port", nargs="?", default="0")
    parser.add_argument("--size", type=int, default=65536)
    parser.add_argument("--count", type=int, default=200)
    parser.add_argument("--seconds", type=float, default=3)
    parser.add_argument("--timeout", type=float, default=3)
    parser.add_argument("--keep-open", action="store_true")
    parser.add_argument("--sizes", default="0,1,1472,8000,12000,65507")
    parser.add_argument("--tries", type=int, default=3)
    args = parser.parse_args()
    if args.kind == "dns":
        args.name = args.port
    else:
        args.port = int(args.port)
    try:
        line = globals()[args.kind](args)
    except OSError as error:
        line = "FAIL %s %s:%s: %s" % (args.kind, args.host, args.port, error)
    print(line, flush=True)
    return 0 if line.startswith("OK") else 1


if __name__ == "__main__":
    sys.exit(main())
