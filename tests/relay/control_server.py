"""Connections on the relay's control ports (plain TCP and TLS): a connection that starts with a
probe header is a control-port probe and gets its echo; any other is a login connection, read as
login packets and answered by a LoginSession; on the TLS port a connection that starts with a
connect header is a data tunnel (stream_tunnels). The writer can split packets into small pieces or
merge the packets of one turn into one write, so the client meets both."""

import asyncio

import login_session
import login_wire as w
import probe_servers
import probe_wire
import stream_tunnels
import tunnel_wire


class LoginConnection:
    def __init__(self, relay, reader, writer):
        self.relay = relay
        self.reader = reader
        self.writer = writer
        self.session = login_session.LoginSession(relay.login_config, relay.switches, relay.counters,
                                                  relay.registry)
        self.packets = w.PacketReader()

    async def run(self, first):
        data = first
        while data:
            try:
                packets = self.packets.feed(data)
            except w.StreamError:
                self.relay.counters.add("stream_errors")
                return
            out = []
            close = False
            for packet in packets:
                replies, close = self.session.on_packet(*packet)
                out.extend(replies)
                if close:
                    break
            await self.send(out)
            if close:
                self.relay.counters.add("closed_mid_login")
                return
            data = await self.reader.read(4096)

    async def send(self, packets):
        if not packets:
            return
        switches = self.relay.switches
        writes = [b"".join(packets)] if switches.merge else packets
        for data in writes:
            step = switches.split_bytes
            if step > 0:
                for i in range(0, len(data), step):
                    self.writer.write(data[i:i + step])
                    await self.writer.drain()
                    await asyncio.sleep(0.01)
            else:
                self.writer.write(data)
                await self.writer.drain()

    def offline(self, cause, code, message):
        if self.session.state in ("online", "authenticate"):
            self.writer.write(self.session.offline(cause, code, message))
            return True
        return False


# Handlers of control-port connections by their first bytes, tried before the login: a list of
# (test, coroutine) pairs that other channel modules extend. A coroutine gets (reader, writer,
# first bytes).
control_handlers = []


def peer_address(writer):
    """The address the client's connection came from (what a local bind address decides)."""
    peer = writer.get_extra_info("peername")
    return peer[0] if peer else "unknown"


async def serve_control(reader, writer, relay, tls):
    relay.track(writer)
    relay.counters.add("tls_connections" if tls else "control_connections")
    connection = None
    try:
        first = await reader.read(4096)
        if not first:
            return
        if probe_wire.is_probe_start(first):
            await probe_servers.serve_tcp_probes(reader, writer, relay, first,
                                                 lambda: relay.switches.dead_control_probe)
            return
        for test, handler in control_handlers:
            if test(first):
                await handler(reader, writer, first)
                return
        if tls and tunnel_wire.header_state(first) != "no":
            await stream_tunnels.serve_stream_tunnel(reader, writer, relay, first, True)
            return
        relay.counters.add("control_from_%s" % peer_address(writer))
        connection = LoginConnection(relay, reader, writer)
        relay.logins.add(connection)
        await connection.run(first)
    except (ConnectionError, asyncio.IncompleteReadError, asyncio.CancelledError):
        pass
    finally:
        if connection is not None:
            relay.logins.discard(connection)
        relay.untrack(writer)
        writer.close()
