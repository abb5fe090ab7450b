#!/usr/bin/env python3
"""UDP echo responders standing in for relay nodes' probe ports, for the app's latency tests.

Usage: udp_echo.py SPEC_JSON
SPEC_JSON is a list of responders, each {"bind": "127.0.0.2", "delay_ms": 30, "silent": false,
"areas": [{"area": "tokyo", "delay": 25}]}. Each binds a UDP port of its own on its address and
answers every datagram after delay_ms milliseconds: with the datagram unchanged, or, when "areas"
is given, with the JSON object {"data": <the probe's "data">, "delay": <areas>} that a node sends
with its delays to the game areas. A silent responder never answers.

Prints "READY <port> <port> ..." (one port per responder, in the order they are listed) once every
port is bound, and one line "GOT <index>" per datagram received. Ends when its standard input closes.
"""

import asyncio
import json
import sys


class Responder(asyncio.DatagramProtocol):
    def __init__(self, index, spec):
        self.index = index
        self.spec = spec
        self.transport = None

    def connection_made(self, transport):
        self.transport = transport

    def datagram_received(self, data, addr):
        print("GOT %d" % self.index, flush=True)
        if self.spec.get("silent"):
            return
        reply = data
        if "areas" in self.spec:
            try:
                sent = json.loads(data.decode("utf-8")).get("data")
            except (ValueError, UnicodeDecodeError, AttributeError):
                sent = None
            reply = json.dumps({"data": sent, "delay": self.spec["areas"]}).encode()
        delay = float(self.spec.get("delay_ms", 0)) / 1000.0
        asyncio.get_running_loop().call_later(delay, self.transport.sendto, reply, addr)


async def main():
    specs = json.loads(sys.argv[1])
    loop = asyncio.get_running_loop()
    ports = []
    for index, spec in enumerate(specs):
        transport, _ = await loop.create_datagram_endpoint(
            lambda index=index, spec=spec: Responder(index, spec), local_addr=(spec.get("bind", "127.0.0.1"), 0))
        ports.append(transport.get_extra_info("sockname")[1])
    print("READY " + " ".join(str(p) for p in ports), flush=True)
    await loop.run_in_executor(None, sys.stdin.read)


if __name__ == "__main__":
    asyncio.run(main())
