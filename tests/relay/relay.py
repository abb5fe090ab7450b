#!/usr/bin/env python3
"""A relay node for the engine's tests: the relay's side of the login protocol on plain TCP and TLS
control ports, probe servers on the data ports, switches to misbehave and a control socket.

  python3 relay.py --bind 127.0.0.1 --control-ports 2080,7025 --tls-port 443 --cert c.pem --key k.pem
                   --tcp-data-ports 3001 --udp-data-ports 4001 --password secret --control-port 0
                   --port-file ports.json

Once every socket listens, the relay writes the ports it bound as JSON to --port-file (renamed into
place) and prints "READY" with the same JSON. Its ports are bound with SO_REUSEPORT: the test that
starts it holds them (a socket that takes nothing) while the relay is down or starting. An empty port list (--udp-data-ports "") opens no port
of that kind; the login then announces port 0 for it and no port list, as a relay configured without
one does. Each concern lives in a module of its own (login_wire, login_session, control_server,
probe_wire, probe_servers, switches); the data tunnels live in tunnel_wire (their bytes),
stream_tunnels (TCP and TLS streams) and datagram_tunnels (UDP and ICMP flows on the UDP data ports
and inside TLS); they register their TCP data handler in probe_servers.tcp_data_handlers and their
periodic work in start_extra_servers.
"""

import argparse
import asyncio
import json
import os
import signal
import socket
import ssl
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import control_server  # noqa: E402
import datagram_tunnels  # noqa: E402
import hop_relay  # noqa: E402
import login_session  # noqa: E402
import ping_responders  # noqa: E402
import probe_servers  # noqa: E402
import probe_wire  # noqa: E402
import stream_tunnels  # noqa: E402
import switches as switches_module  # noqa: E402
import tunnel_wire  # noqa: E402


def port_list(text):
    return [int(p) for p in text.split(",") if p.strip()]


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("--control-ports", type=port_list, default=[2080, 7025, 9999, 2099])
    parser.add_argument("--tls-port", type=int, default=443)
    parser.add_argument("--cert", help="PEM certificate chain of the TLS control port")
    parser.add_argument("--key", help="PEM private key of the TLS control port")
    parser.add_argument("--tcp-data-ports", type=port_list, default=[3001])
    parser.add_argument("--udp-data-ports", type=port_list, default=[4001])
    parser.add_argument("--fake-tcp-ports", type=port_list, default=[])
    parser.add_argument("--ping-ports", type=port_list, default=[], help="UDP ports of the local ping line")
    parser.add_argument("--entry-ping-port", type=int, default=None,
                        help="UDP port of the entry node's ping responder (none without the flag)")
    parser.add_argument("--dns-masq-port", type=int, default=0)
    parser.add_argument("--connection-counts", type=port_list, default=[])
    parser.add_argument("--game-area-dns", default="")
    parser.add_argument("--dns-target", default="", help="address:port that DNS datagrams to the DNS port go to")
    parser.add_argument("--heartbeat", default="15,3", help="interval,count announced in the configure ack")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--user", default="", help="accept only this user name (the part before the first &)")
    parser.add_argument("--probe-identity", default=probe_wire.DEFAULT_IDENTITY.hex())
    parser.add_argument("--control-port", type=int, default=0, help="port of the line-based control socket")
    parser.add_argument("--port-file", default="")
    parser.add_argument("--set", action="append", default=[], metavar="NAME=VALUE", help="initial switch value")
    hop_relay.add_arguments(parser)
    return parser.parse_args(argv)


async def slow_front(reader, writer, host, port, switches):
    """Passes a connection's bytes to host:port both ways, starting after the switch's delay."""

    async def pipe(source, sink):
        try:
            while True:
                data = await source.read(65536)
                if not data:
                    break
                sink.write(data)
                await sink.drain()
        except (ConnectionError, asyncio.CancelledError):
            pass
        finally:
            sink.close()

    await asyncio.sleep(switches.tls_handshake_delay_ms / 1000.0)
    try:
        inner_reader, inner_writer = await asyncio.open_connection(host, port)
    except OSError:
        writer.close()
        return
    await asyncio.gather(pipe(reader, inner_writer), pipe(inner_reader, writer))


class Relay:
    def __init__(self, args):
        self.args = args
        self.switches = switches_module.Switches()
        for item in args.set:
            name, _, value = item.partition("=")
            self.switches.set(name, value)
        self.counters = switches_module.Counters()
        self.registry = login_session.LoginRegistry()
        self.login_config = login_session.LoginConfig(args)
        self.probe_identity = bytes.fromhex(args.probe_identity)
        self.logins = set()
        self.writers = set()
        self.servers = []
        self.ports = {}
        self.udp_tunnels = []
        self.tls_flows = set()
        self.stream_writers = set()
        self.last_dns_tag = ""
        self.tasks = []
        self.stopped = asyncio.Event()
        # Set while a UDP flow speaks KCP: only then does the KCP timer task wake up.
        self.kcp_wanted = asyncio.Event()

    def track(self, writer):
        self.writers.add(writer)

    def untrack(self, writer):
        self.writers.discard(writer)

    def offline(self, cause, code, message):
        return sum(1 for connection in list(self.logins) if connection.offline(cause, code, message))

    def drop(self):
        writers = list(self.writers)
        for writer in writers:
            transport = writer.transport
            transport.abort()
        return len(writers)

    def reset_streams(self):
        """Ends every stream tunnel that carries a flow with a TCP reset (linger 0, then close)."""
        writers = list(self.stream_writers)
        for writer in writers:
            sock = writer.get_extra_info("socket")
            if sock is not None:
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            writer.transport.abort()
        return len(writers)

    def stop(self):
        self.stopped.set()

    def close_flows(self):
        """The relay's close (5, 3) to every datagram flow, on UDP and inside TLS."""
        count = sum(tunnels.close_all() for tunnels in self.udp_tunnels)
        for flow, writer in list(self.tls_flows):
            writer.write(tunnel_wire.record(tunnel_wire.reply(3, flow.assigned)))
            count += 1
        return count

    async def start(self):
        args = self.args
        control = []
        for port in args.control_ports:
            server = await asyncio.start_server(
                lambda r, wr: control_server.serve_control(r, wr, self, False), args.bind, port,
                reuse_port=True)
            self.servers.append(server)
            control.append(server.sockets[0].getsockname()[1])
        self.ports["control"] = control
        if args.cert and args.key:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(args.cert, args.key)
            delay = self.switches.tls_handshake_delay_ms / 1000.0
            server = await asyncio.start_server(
                lambda r, wr: control_server.serve_control(r, wr, self, True), args.bind,
                0 if delay > 0 else args.tls_port, ssl=context, reuse_port=True)
            if delay > 0:
                # A slow TLS port: a front that takes the connection at once and passes its bytes
                # to the TLS server only later, so the handshake waits.
                self.servers.append(server)
                inner = server.sockets[0].getsockname()[1]
                server = await asyncio.start_server(
                    lambda r, wr: slow_front(r, wr, args.bind, inner, self.switches), args.bind, args.tls_port,
                    reuse_port=True)
            self.servers.append(server)
            self.ports["tls"] = server.sockets[0].getsockname()[1]
        tcp = []
        for port in args.tcp_data_ports:
            server = await asyncio.start_server(
                lambda r, wr, p=port: probe_servers.serve_tcp_data(r, wr, self, p), args.bind, port,
                reuse_port=True)
            self.servers.append(server)
            tcp.append(server.sockets[0].getsockname()[1])
        self.ports["tcp_data"] = tcp
        udp = []
        loop = asyncio.get_running_loop()
        for port in args.udp_data_ports:
            transport, _ = await loop.create_datagram_endpoint(
                lambda p=port: probe_servers.UdpProbeServer(self, p), local_addr=(args.bind, port),
                reuse_port=True)
            self.servers.append(transport)
            udp.append(transport.get_extra_info("sockname")[1])
        self.ports["udp_data"] = udp
        self.ports["ping"] = await ping_responders.start_local_ping_servers(self)
        entry = await ping_responders.start_entry_ping_server(self)
        if entry is not None:
            self.ports["entry_ping"] = entry
        # Ports asked for as 0 are announced at login as the kernel chose them.
        self.login_config.tcp_data_ports = tcp
        self.login_config.udp_data_ports = udp
        await start_extra_servers(self)
        self.control = switches_module.ControlServer(self, args.bind, args.control_port)
        await self.control.start()
        self.ports["control_socket"] = self.control.port

    def announce(self):
        text = json.dumps(self.ports, sort_keys=True)
        if self.args.port_file:
            temporary = self.args.port_file + ".tmp"
            with open(temporary, "w") as out:
                out.write(text)
            os.rename(temporary, self.args.port_file)
        print("READY " + text, flush=True)

    def close(self):
        for task in self.tasks:
            task.cancel()
        for server in self.servers:
            server.close()
        self.control.server.close()
        self.drop()


async def start_extra_servers(relay):
    """Hook for tunnel modules that serve ports of their own."""
    relay.tasks.append(asyncio.ensure_future(datagram_tunnels.tick_kcp(relay)))
    await hop_relay.start(relay)


async def main(argv):
    args = parse_args(argv)
    relay = Relay(args)
    await relay.start()
    relay.announce()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, relay.stop)
    await relay.stopped.wait()
    relay.close()


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1:]))
