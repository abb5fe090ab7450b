#!/usr/bin/env python3
"""An ICMP echo responder with chosen delays, for the engine's pinger and direct delay detectors in
a test's own network namespace (whose kernel is told to ignore echo requests itself:
net.ipv4.icmp_echo_ignore_all=1).

  python3 icmp_responder.py --answer 127.0.0.2=30 --answer 127.0.0.4=250 --duplicate 127.0.0.5=10

Every echo request to an address of an --answer (or --duplicate) is answered from that address
after the delay in milliseconds (--duplicate answers twice); requests to any other address stay
unanswered. Written from RFC 792, not from the engine's codec. Prints "READY" once listening;
counts each request it saw per address in --count-file (JSON, rewritten on every request).
"""

import argparse
import asyncio
import json
import os
import signal
import socket
import struct
import sys


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    total = (total >> 16) + (total & 0xFFFF)
    total += total >> 16
    return ~total & 0xFFFF


def echo_reply(source, destination, request):
    """The IPv4 packet answering `request` (the ICMP echo request) from `source` to `destination`."""
    body = bytearray(request)
    body[0] = 0  # echo reply
    body[2:4] = b"\0\0"
    body[2:4] = struct.pack("!H", checksum(bytes(body)))
    header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(body), 0, 0, 64, socket.IPPROTO_ICMP, 0,
                         socket.inet_aton(source), socket.inet_aton(destination))
    return header + bytes(body)


class Responder:
    def __init__(self, args):
        self.delays = {}
        for spec, copies in [(a, 1) for a in args.answer] + [(a, 2) for a in args.duplicate]:
            address, _, delay = spec.partition("=")
            self.delays[address] = (float(delay or 0) / 1000.0, copies)
        self.count_file = args.count_file
        self.counts = {}
        self.receiver = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
        self.receiver.setblocking(False)
        self.sender = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
        self.sender.setsockopt(socket.IPPROTO_IP, socket.IP_HDRINCL, 1)

    def on_readable(self):
        loop = asyncio.get_running_loop()
        while True:
            try:
                packet = self.receiver.recv(65535)
            except BlockingIOError:
                return
            header_length = (packet[0] & 0x0F) * 4
            if len(packet) < header_length + 8 or packet[header_length] != 8:
                continue
            source = socket.inet_ntoa(packet[12:16])
            destination = socket.inet_ntoa(packet[16:20])
            self.counts[destination] = self.counts.get(destination, 0) + 1
            if self.count_file:
                with open(self.count_file + ".tmp", "w") as out:
                    json.dump(self.counts, out)
                os.replace(self.count_file + ".tmp", self.count_file)
            answer = self.delays.get(destination)
            if answer is None:
                continue
            delay, copies = answer
            reply = echo_reply(destination, source, packet[header_length:])
            for _ in range(copies):
                loop.call_later(delay, self.sender.sendto, reply, (source, 0))


async def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--answer", action="append", default=[], help="ADDRESS=DELAY_MS")
    parser.add_argument("--duplicate", action="append", default=[], help="ADDRESS=DELAY_MS, answered twice")
    parser.add_argument("--count-file", default="")
    args = parser.parse_args(argv)
    responder = Responder(args)
    loop = asyncio.get_running_loop()
    loop.add_reader(responder.receiver.fileno(), responder.on_readable)
    stop = asyncio.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    print("READY", flush=True)
    await stop.wait()


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1:]))
