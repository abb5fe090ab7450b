"""The relay's side of one login connection: answers configure requests, authenticates (none, PAP,
CHAP with MD5), answers heartbeats, terminates and reconnect requests, and can be told to misbehave
through the switches. Pure logic: packets in, packets out; the connection does the I/O."""

import hashlib
import os
import random
import struct

import login_wire as w


class LoginRegistry:
    """The login sessions the relay has handed tokens to, for reconnect requests."""

    def __init__(self):
        self.tokens = {}  # token id -> (token, client version)
        self.last_fields = {}  # the text and number options of the last configure request read

    def new_login(self, version):
        token_id = random.getrandbits(32)
        token = os.urandom(8)
        self.tokens[token_id] = (token, version)
        return token_id, token

    def find(self, token_id, token):
        entry = self.tokens.get(token_id)
        if entry is None or entry[0] != token:
            return None
        return entry


class LoginConfig:
    def __init__(self, args):
        self.password = args.password
        self.user = args.user
        interval, count = (int(v) for v in args.heartbeat.split(","))
        self.heartbeat = (interval, count)
        self.tcp_data_ports = args.tcp_data_ports
        self.udp_data_ports = args.udp_data_ports
        self.fake_tcp_ports = args.fake_tcp_ports
        self.dns_masq_port = args.dns_masq_port
        self.connection_counts = args.connection_counts
        self.game_area_dns = args.game_area_dns


OUT_OF_SERVICE = bytes([5, 1, 0, 9]) + bytes(10)


class LoginSession:
    def __init__(self, config, switches, counters, registry):
        self.config = config
        self.switches = switches
        self.counters = counters
        self.registry = registry
        self.state = "init"  # init, authenticate, online, terminated
        self.auth_type = None
        self.peer_version = 0
        self.fields = {}
        self.challenge = None  # (identifier, value)
        self.user = None

    # Each handler returns (packets to send, close the connection afterwards).
    def on_packet(self, protocol, code, ident, data):
        if protocol == w.CONFIGURE:
            handler = {
                w.CONF_REQUEST: self._configure_request,
                w.ECHO_REQUEST: self._heartbeat,
                w.TERM_REQUEST: self._terminate,
                w.RECONNECT_REQUEST: self._reconnect,
            }.get(code)
            if handler is not None:
                return handler(ident, data)
            return [], False
        if self.state == "authenticate" and protocol in (w.PAP, w.PAP_ALT) and code == w.PAP_REQUEST:
            return self._pap_request(protocol, ident, data)
        if self.state == "authenticate" and protocol == w.CHAP and code == w.CHAP_RESPONSE:
            return self._chap_response(ident, data)
        self.counters.add("unexpected_packets")
        return [], False

    def offline(self, cause, error_code, message):
        """A terminate request in the layout the client reads."""
        return w.terminate_request(random.getrandbits(8), self.peer_version >= w.VERSION_1_2_33, cause,
                                   error_code, message.encode())

    def _configure_request(self, ident, data):
        self.counters.add("configure_requests")
        if self.switches.out_of_service:
            self.counters.add("out_of_service")
            return [OUT_OF_SERVICE[:3] + bytes([self.switches.out_of_service_byte & 0xFF]) + OUT_OF_SERVICE[4:]], False
        if self.switches.close_after == "configure":
            return [], True
        version = auth = None
        for kind, value in w.options(data):
            if kind == w.OPT_VERSION and len(value) >= 3:
                version = value
                self.peer_version = value[0] << 24 | value[1] << 16 | value[2] << 8
            elif kind == w.OPT_AUTH and value:
                auth = value
            elif kind == w.OPT_MTU and len(value) == 2:
                self.fields["mtu"] = struct.unpack(">H", value)[0]
            elif kind in w.TEXT_OPTIONS:
                self.fields[w.TEXT_OPTIONS[kind]] = w.text_value(value)
            elif kind in (w.OPT_GAME_AREA_ID, w.OPT_ACCE_AREA_ID) and len(value) == 4:
                self.fields[kind] = struct.unpack(">I", value)[0]
        self.registry.last_fields = {str(k): v for k, v in self.fields.items()}
        refusal = self.switches.configure_refusal
        if version is None or version[0] != 1 or version[1] != 2 or refusal == "nak":
            self.counters.add("configure_naks")
            return [w.packet(w.CONFIGURE, w.CONF_NAK, ident, w.option(w.OPT_VERSION, bytes(version or b"\x00\x00\x00")))], False
        if auth is None or auth[0] not in (w.AUTH_NONE, w.PAP, w.CHAP, w.PAP_ALT) or refusal == "reject":
            self.counters.add("configure_rejects")
            return [w.packet(w.CONFIGURE, w.CONF_REJECT, ident, w.option(w.OPT_AUTH, bytes(auth or b"\x05")))], False
        self.auth_type = auth[0]
        self.state = "authenticate"
        out = [w.packet(w.CONFIGURE, w.CONF_ACK, ident, self._ack_options())]
        if self.switches.close_after == "ack":
            return out, True
        if self.auth_type == w.AUTH_NONE:
            out.append(self._result(w.AUTH_NONE, 1, self._authorised(None, None)))
        elif self.auth_type == w.CHAP:
            value = os.urandom(16)
            challenge_id = random.getrandbits(8)
            self.challenge = (challenge_id, value)
            out.append(w.packet(w.CHAP, w.CHAP_CHALLENGE, challenge_id, bytes([len(value)]) + value + b"relay"))
        return out, False

    def _ack_options(self):
        config = self.config
        data = w.option(w.OPT_DATA_PORTS, struct.pack(">HH", (config.tcp_data_ports or [0])[0],
                                                      (config.udp_data_ports or [0])[0]))
        if config.connection_counts:
            data += w.option(w.OPT_COUNTS, struct.pack(">HH", *config.connection_counts))
        data += w.option(w.OPT_HEARTBEAT, struct.pack(">HH", *config.heartbeat))
        if config.dns_masq_port:
            data += w.option(w.OPT_DNS_MASQ, struct.pack(">H", config.dns_masq_port))
        for kind, ports in ((w.OPT_TCP_PORTS, config.tcp_data_ports), (w.OPT_UDP_PORTS, config.udp_data_ports),
                            (w.OPT_FTCP_PORTS, config.fake_tcp_ports)):
            if ports:
                data += w.port_list_option(kind, ports)
        if config.game_area_dns and self.fields.get("game_area"):
            data += w.text_option(w.OPT_GAME_AREA_DNS, config.game_area_dns)
        return data

    def _authorised(self, user, password_ok):
        if self.switches.refuse_auth:
            return False
        if password_ok is False:
            return False
        if self.config.user and user is not None and user.split("&")[0] != self.config.user:
            return False
        return True

    def _pap_request(self, protocol, ident, data):
        if len(data) < 1 or data[0] + 2 > len(data):
            return [self._result(protocol, ident, False)], False
        user = data[1:1 + data[0]].decode(errors="replace")
        rest = data[1 + data[0]:]
        password = rest[1:1 + rest[0]].decode(errors="replace") if rest and rest[0] <= len(rest) - 1 else None
        self.user = user
        return [self._result(protocol, ident, self._authorised(user, password == self.config.password))], False

    def _chap_response(self, ident, data):
        if self.challenge is None or len(data) < 17 or data[0] != 16:
            return [self._result(w.CHAP, ident, False)], False
        challenge_id, value = self.challenge
        expected = hashlib.md5(bytes([challenge_id]) + self.config.password.encode() + value).digest()
        user = data[17:].decode(errors="replace")
        self.user = user
        ok = ident == challenge_id and data[1:17] == expected
        return [self._result(w.CHAP, ident, self._authorised(user, ok))], False

    def _result(self, protocol, ident, success):
        chap = protocol == w.CHAP
        if not success:
            self.counters.add("auth_failures")
            self.state = "init"
            form = self.switches.failure_form
            message = b"refused"
            code = (w.CHAP_FAILURE if chap else w.RESULT_FAILURE)[form]
            if form == 2:
                body = struct.pack(">H", self.switches.failure_code) + bytes([len(message)]) + message
            else:
                body = message if chap else bytes([len(message)]) + message
            return w.packet(protocol, code, ident, body)
        self.counters.add("auth_successes")
        self.state = "online"
        token_id, token = self.registry.new_login(self.peer_version)
        token_data = w.session_token_data(token_id, token)
        form = self.switches.success_form
        code = (w.CHAP_SUCCESS if chap else w.RESULT_SUCCESS)[form]
        if form == 1:
            body = token_data if chap else bytes([len(token_data)]) + token_data
        elif form == 2:
            body = b"\x00\x00" + bytes([len(token_data)]) + token_data
        else:
            records = bytes([w.RECORD_SESSION_TOKEN, len(token_data)]) + token_data
            records += bytes([w.RECORD_TUNNEL_TOKEN, 6]) + b"tunnel"
            body = b"\x00\x00" + bytes([len(records)]) + records
        return w.packet(protocol, code, ident, body)

    def _heartbeat(self, ident, data):
        if self.switches.no_heartbeat:
            self.counters.add("heartbeats_ignored")
            return [], False
        self.counters.add("heartbeats")
        return [w.packet(w.CONFIGURE, w.ECHO_REPLY, random.getrandbits(8))], False

    def _terminate(self, ident, data):
        self.counters.add("terminates")
        self.state = "terminated"
        return [w.packet(w.CONFIGURE, w.TERM_ACK, ident)], False

    def _reconnect(self, ident, data):
        token_id, token = w.reconnect_request_fields(data)
        entry = None if token_id is None or token is None else self.registry.find(token_id, token)
        if entry is None or self.switches.refuse_reconnect:
            self.counters.add("reconnects_refused")
            return [w.packet(w.CONFIGURE, w.RECONNECT_NAK, random.getrandbits(8))], False
        self.counters.add("reconnects")
        self.peer_version = entry[1]
        self.state = "online"
        return [w.packet(w.CONFIGURE, w.RECONNECT_ACK, random.getrandbits(8))], False
