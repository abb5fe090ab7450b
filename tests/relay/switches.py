"""Run-time switches that make the relay misbehave, its counters, and the line-based control socket
through which a test reads and changes them while the relay runs.

Control socket commands (one per line, answered with one line):
  set NAME VALUE          change a switch                        -> "ok"
  get NAME                read a switch                          -> its value
  counters                every counter                          -> one JSON object
  offline CAUSE CODE [M]  terminate request to every login       -> "ok N" (N connections)
  drop                    close every client connection          -> "ok N"
  closeflows              the relay's close to every datagram flow -> "ok N"
                          (and to every multi-link link inside TLS)
  resetstreams            a TCP reset to every stream tunnel     -> "ok N"
  dnstag                  the last DNS tag a datagram carried    -> the tag
  login                   the options of the last configure      -> one JSON object (option names,
                          request read                              numbers for the numeric ids)
  quit                    stop the relay                         -> "ok"
"""

import asyncio
import json


def _bool(text):
    return str(text).lower() in ("1", "true", "yes", "on")


def _ports(text):
    if isinstance(text, (list, tuple, set)):
        return {int(p) for p in text}
    return {int(p) for p in str(text).split(",") if p.strip()}


# name: (parser, default)
SWITCHES = {
    "refuse_auth": (_bool, False),          # every authentication fails
    "failure_form": (int, 1),               # 1: code-less failure, 2: with failure_code
    "failure_code": (int, 0xEA03),
    "success_form": (int, 1),               # 1, 2 or 3 (records with session and tunnel token)
    "configure_refusal": (str, "none"),     # none, nak (version) or reject (auth type)
    "no_heartbeat": (_bool, False),         # heartbeat requests go unanswered
    "refuse_reconnect": (_bool, False),     # every reconnect request gets a nak
    "out_of_service": (_bool, False),       # answer a configure request with the out-of-service reply
    "out_of_service_byte": (int, 9),        # its fourth byte (9 or 2 are the two forms)
    "close_after": (str, "none"),           # none, configure (before the ack) or ack (before the result)
    "split_bytes": (int, 0),                # write each packet in pieces of this many bytes
    "merge": (_bool, False),                # write the packets of one turn together
    "dead_tcp_ports": (_ports, set()),      # data ports whose probes go unanswered
    "dead_udp_ports": (_ports, set()),
    "dead_control_probe": (_bool, False),   # probes on the control ports go unanswered
    "unanswered_tcp_probes": (int, 0),      # the first N probes of each TCP probe connection go unanswered
    # data tunnels
    "refuse_tunnels": (_bool, False),       # connect headers get code 1
    "known_sessions": (_bool, False),       # accept only session ids handed out at login
    "reply_split": (int, 0),                # write stream tunnel replies in pieces of this many bytes
    "reply_with_data": (_bool, False),      # the destination's first bytes go out with the reply
    "ignore_registrations": (int, 0),       # leave this many UDP connect frames unanswered
    "late_accept_ms": (int, 0),             # send one UDP accept (the first while set) this late
    "record_split": (int, 0),               # write each TLS record as its first N bytes, then the rest
    "junk_record": (_bool, False),          # a record that is no datagram before each answer
    "kcp_dup": (int, 1),                    # duplication count the relay's KCP peers announce
    # measurements (ping_responders)
    "ping_silent_local": (_bool, False),    # the local ping line's pings go unanswered
    "ping_silent_tunnel": (_bool, False),   # the tunnel ping line's pings go unanswered
    "ping_silent_entry": (_bool, False),    # the entry node's pings go unanswered
    "path_mtu": (int, 0),                   # UDP data port datagrams longer than this are dropped
    "tls_handshake_delay_ms": (int, 0),     # the TLS port waits this long before a handshake (when set at start)
}


class Switches:
    def __init__(self):
        self.values = {name: default for name, (_, default) in SWITCHES.items()}

    def set(self, name, value):
        if name not in SWITCHES:
            raise KeyError(name)
        self.values[name] = SWITCHES[name][0](value)

    def __getattr__(self, name):
        values = self.__dict__.get("values")
        if values is not None and name in values:
            return values[name]
        raise AttributeError(name)


class Counters:
    def __init__(self):
        self.values = {}

    def add(self, name, n=1):
        self.values[name] = self.values.get(name, 0) + n

    def get(self, name):
        return self.values.get(name, 0)

    def snapshot(self):
        return dict(self.values)


class ControlServer:
    """Serves the control socket; `relay` supplies offline(), drop() and stop()."""

    def __init__(self, relay, host, port):
        self.relay = relay
        self.host = host
        self.port = port
        self.server = None

    async def start(self):
        self.server = await asyncio.start_server(self._serve, self.host, self.port)
        self.port = self.server.sockets[0].getsockname()[1]

    async def _serve(self, reader, writer):
        try:
            while True:
                line = await reader.readline()
                if not line:
                    break
                answer = await self.execute(line.decode().strip())
                writer.write((answer + "\n").encode())
                await writer.drain()
        except (ConnectionError, asyncio.IncompleteReadError):
            pass
        finally:
            writer.close()

    async def execute(self, line):
        words = line.split(" ", 3)
        command = words[0] if words else ""
        try:
            if command == "set" and len(words) >= 3:
                self.relay.switches.set(words[1], " ".join(words[2:]))
                return "ok"
            if command == "get" and len(words) == 2:
                value = self.relay.switches.values[words[1]]
                return ",".join(str(p) for p in sorted(value)) if isinstance(value, set) else str(value)
            if command == "counters":
                return json.dumps(self.relay.counters.snapshot(), sort_keys=True)
            if command == "offline" and len(words) >= 3:
                message = words[3] if len(words) > 3 else ""
                return "ok %d" % self.relay.offline(int(words[1]), int(words[2]), message)
            if command == "drop":
                return "ok %d" % self.relay.drop()
            if command == "closeflows":
                return "ok %d" % self.relay.close_flows()
            if command == "resetstreams":
                return "ok %d" % self.relay.reset_streams()
            if command == "dnstag":
                return self.relay.last_dns_tag
            if command == "login":
                return json.dumps(self.relay.registry.last_fields, sort_keys=True)
            if command == "quit":
                self.relay.stop()
                return "ok"
        except (KeyError, ValueError) as error:
            return "error %s" % error
        return "error unknown command"
