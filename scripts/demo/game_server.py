#!/usr/bin/python3
"""The demonstration's game server: TCP echo, UDP echo, a small HTTP server and a DNS server that
answers the demo's names, all on one address. Standard library only.

  game_server.py --bind 10.77.2.2 --tcp 7000 --udp 7001 --http 8080 --dns 53 --accept 7002 \
                 --answer game.test=10.77.2.2

Prints "READY" once every socket listens. Every peer is hostile: a malformed DNS query is dropped,
an HTTP request larger than a few KiB or slower than its timeout is closed.
"""

import argparse
import asyncio
import os
import signal
import socket
import struct
import threading


class UdpEcho(asyncio.DatagramProtocol):
    def connection_made(self, transport):
        self.transport = transport

    def datagram_received(self, data, addr):
        if data:
            self.transport.sendto(data, addr)
            return
        # The transport leaves out a datagram of no bytes: that echo goes out on its socket itself.
        raw = socket.socket(fileno=os.dup(self.transport.get_extra_info("socket").fileno()))
        try:
            raw.sendto(b"", addr)
        except OSError:
            pass
        finally:
            raw.close()


def parse_question(data):
    """(id, flags, name, qtype, end of question) of a one-question DNS query, or None."""
    if len(data) < 12:
        return None
    ident, flags, qdcount = struct.unpack("!HHH", data[:6])
    if qdcount != 1 or flags & 0x8000:
        return None
    labels, offset = [], 12
    while True:
        if offset >= len(data):
            return None
        length = data[offset]
        offset += 1
        if length == 0:
            break
        if length > 63 or offset + length > len(data):
            return None
        labels.append(data[offset:offset + length].decode("ascii", "replace").lower())
        offset += length
    if offset + 4 > len(data):
        return None
    qtype, _ = struct.unpack("!HH", data[offset:offset + 4])
    return ident, flags, ".".join(labels), qtype, offset + 4


class DnsServer(asyncio.DatagramProtocol):
    def __init__(self, answers):
        self.answers = answers

    def connection_made(self, transport):
        self.transport = transport

    def datagram_received(self, data, addr):
        question = parse_question(data)
        if question is None:
            return
        ident, flags, name, qtype, end = question
        address = self.answers.get(name)
        rd = flags & 0x0100
        if address is None:
            header = struct.pack("!HHHHHH", ident, 0x8403 | rd, 1, 0, 0, 0)  # NXDOMAIN
            self.transport.sendto(header + data[12:end], addr)
            return
        count = 1 if qtype == 1 else 0
        header = struct.pack("!HHHHHH", ident, 0x8400 | rd, 1, count, 0, 0)
        answer = b""
        if count:
            answer = struct.pack("!HHHIH", 0xC00C, 1, 1, 30, 4) + bytes(int(p) for p in address.split("."))
        self.transport.sendto(header + data[12:end] + answer, addr)


async def tcp_echo(reader, writer):
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            writer.write(data)
            await writer.drain()
    except (ConnectionError, OSError):
        pass
    finally:
        writer.close()


async def http(reader, writer):
    """GET /bytes/N answers N bytes of a known pattern (at most 64 MiB); anything else a short page."""
    try:
        head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), 5)
        line = head.split(b"\r\n", 1)[0].decode("ascii", "replace").split()
        size = 0
        if len(line) >= 2 and line[1].startswith("/bytes/") and line[1][7:].isdigit():
            size = min(int(line[1][7:]), 64 << 20)
        body = b"game server\n" if size == 0 else None
        length = len(body) if body is not None else size
        writer.write(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % length)
        if body is not None:
            writer.write(body)
        else:
            pattern = bytes(range(256)) * 256
            while size > 0:
                chunk = pattern[:min(size, len(pattern))]
                writer.write(chunk)
                size -= len(chunk)
                await writer.drain()
        await writer.drain()
    except (asyncio.TimeoutError, asyncio.IncompleteReadError, asyncio.LimitOverrunError, ConnectionError,
            OSError):
        pass
    finally:
        writer.close()


def accept_and_close(bind, port):
    """A listener that closes each connection at once, in a thread of its own: the new-flows figure
    measures the path's connection set-up, not this server's event loop."""
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((bind, port))
    listener.listen(4096)

    def serve():
        while True:
            connection, _ = listener.accept()
            connection.close()

    threading.Thread(target=serve, daemon=True).start()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bind", required=True)
    parser.add_argument("--tcp", type=int, default=7000)
    parser.add_argument("--udp", type=int, default=7001)
    parser.add_argument("--http", type=int, default=8080)
    parser.add_argument("--dns", type=int, default=53)
    parser.add_argument("--accept", type=int, default=7002, help="port that accepts and closes at once")
    parser.add_argument("--answer", action="append", default=[], metavar="NAME=ADDRESS")
    args = parser.parse_args()
    answers = {}
    for item in args.answer:
        name, _, address = item.partition("=")
        answers[name.lower().rstrip(".")] = address
    loop = asyncio.get_running_loop()
    accept_and_close(args.bind, args.accept)
    servers = [await asyncio.start_server(tcp_echo, args.bind, args.tcp),
               await asyncio.start_server(http, args.bind, args.http, limit=8192)]
    await loop.create_datagram_endpoint(UdpEcho, local_addr=(args.bind, args.udp))
    await loop.create_datagram_endpoint(lambda: DnsServer(answers), local_addr=(args.bind, args.dns))
    stopped = asyncio.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stopped.set)
    print("READY", flush=True)
    await stopped.wait()
    for server in servers:
        server.close()


if __name__ == "__main__":
    asyncio.run(main())
