#!/usr/bin/env python3
"""A UDP hop that impairs what it forwards, for tests on a kernel without netem: put it between the
engine and the relay's UDP data port.

  python3 impair_hop.py --target 127.0.0.1:4001 --loss 0.1 --delay 20 --reorder 0.05 --duplicate 0.02

Each client address gets a socket of its own towards the target, so answers find their way back.
In each direction a datagram is dropped with probability `loss`, else held `delay` ms (plus up to
`jitter` ms), held back behind the next datagram with probability `reorder`, and sent twice with
probability `duplicate`. The random source is seeded (`--seed`), so a run is repeatable.
`--drop-every-up N` also drops every Nth datagram toward the target (the Nth, 2Nth, ...), a loss
pattern that needs no random source at all.

Once listening it prints "READY {json}" with its ports. Its control socket takes one command per
line: "set NAME VALUE" (loss, delay, jitter, reorder, duplicate; both directions), "counters" (one
JSON object: forwarded, dropped, duplicated, reordered per direction "up"/"down"), "quit".
"""

import argparse
import asyncio
import json
import random
import signal
import sys


class Impairment:
    def __init__(self, args):
        self.loss = args.loss
        self.delay = args.delay
        self.jitter = args.jitter
        self.reorder = args.reorder
        self.duplicate = args.duplicate
        self.drop_every_up = args.drop_every_up
        self.seen_up = 0
        self.random = random.Random(args.seed)
        self.counters = {}
        self.held = {}

    def count(self, direction, name):
        key = "%s_%s" % (direction, name)
        self.counters[key] = self.counters.get(key, 0) + 1

    def forward(self, direction, data, send):
        """Sends `data` through `send` as the settings say."""
        rng = self.random
        if direction == "up" and self.drop_every_up > 0:
            self.seen_up += 1
            if self.seen_up % self.drop_every_up == 0:
                self.count(direction, "dropped")
                return
        if rng.random() < self.loss:
            self.count(direction, "dropped")
            return
        copies = 2 if rng.random() < self.duplicate else 1
        if copies == 2:
            self.count(direction, "duplicated")
        held = self.held.pop(direction, None)
        if held is None and rng.random() < self.reorder:
            self.count(direction, "reordered")
            self.held[direction] = (data, copies, send)
            return
        self.later(direction, data, copies, send)
        if held is not None:
            self.later(direction, *held)

    def later(self, direction, data, copies, send):
        delay = (self.delay + (self.random.random() * self.jitter if self.jitter else 0)) / 1000.0
        loop = asyncio.get_running_loop()
        for _ in range(copies):
            self.count(direction, "forwarded")
            if delay > 0:
                loop.call_later(delay, send, data)
            else:
                send(data)


class Upstream(asyncio.DatagramProtocol):
    """The hop's socket towards the target for one client."""

    def __init__(self, hop, client):
        self.hop = hop
        self.client = client
        self.transport = None

    def connection_made(self, transport):
        self.transport = transport

    def datagram_received(self, data, addr):
        self.hop.impairment.forward("down", data, lambda d: self.hop.transport.sendto(d, self.client))


class Hop(asyncio.DatagramProtocol):
    def __init__(self, impairment, target):
        self.impairment = impairment
        self.target = target
        self.upstreams = {}
        self.transport = None

    def connection_made(self, transport):
        self.transport = transport

    def datagram_received(self, data, addr):
        upstream = self.upstreams.get(addr)
        if upstream is None:
            upstream = self.upstreams[addr] = [None, []]
            asyncio.ensure_future(self.open(addr, upstream))
        if upstream[0] is None:
            upstream[1].append(data)
            return
        self.impairment.forward("up", data, upstream[0].transport.sendto)

    async def open(self, addr, upstream):
        loop = asyncio.get_running_loop()
        _, protocol = await loop.create_datagram_endpoint(lambda: Upstream(self, addr), remote_addr=self.target)
        upstream[0] = protocol
        for data in upstream[1]:
            self.impairment.forward("up", data, protocol.transport.sendto)
        upstream[1].clear()


async def serve_control(reader, writer, impairment, stop):
    try:
        while True:
            line = await reader.readline()
            if not line:
                break
            words = line.decode().split()
            answer = "error unknown command"
            if len(words) == 3 and words[0] == "set" and words[1] in ("loss", "delay", "jitter", "reorder",
                                                                       "duplicate"):
                setattr(impairment, words[1], float(words[2]))
                answer = "ok"
            elif words == ["counters"]:
                answer = json.dumps(impairment.counters, sort_keys=True)
            elif words == ["quit"]:
                stop.set()
                answer = "ok"
            writer.write((answer + "\n").encode())
            await writer.drain()
    except (ConnectionError, ValueError):
        pass
    finally:
        writer.close()


async def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--listen", default="127.0.0.1:0")
    parser.add_argument("--target", required=True, help="address:port the datagrams go to")
    parser.add_argument("--loss", type=float, default=0.0)
    parser.add_argument("--delay", type=float, default=0.0, help="milliseconds")
    parser.add_argument("--jitter", type=float, default=0.0, help="milliseconds added at random")
    parser.add_argument("--reorder", type=float, default=0.0)
    parser.add_argument("--duplicate", type=float, default=0.0)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--drop-every-up", type=int, default=0, help="also drop every Nth datagram toward the target")
    parser.add_argument("--control-port", type=int, default=0)
    args = parser.parse_args(argv)
    host, _, port = args.listen.rpartition(":")
    target_host, _, target_port = args.target.rpartition(":")
    impairment = Impairment(args)
    loop = asyncio.get_running_loop()
    transport, _ = await loop.create_datagram_endpoint(
        lambda: Hop(impairment, (target_host, int(target_port))), local_addr=(host, int(port)))
    stop = asyncio.Event()
    control = await asyncio.start_server(lambda r, w: serve_control(r, w, impairment, stop), host,
                                         args.control_port)
    ports = {"hop": transport.get_extra_info("sockname")[1], "control_socket": control.sockets[0].getsockname()[1]}
    print("READY " + json.dumps(ports, sort_keys=True), flush=True)
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    await stop.wait()
    transport.close()
    control.close()


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1:]))
