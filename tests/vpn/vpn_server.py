#!/usr/bin/python3
"""A VPN server of the VPN mode's protocol for the tests, written from the protocol apart from the
engine's codec: one UDP port, control packets (16-byte header, JSON body) and data packets (24-byte
header, an IPv4 packet or one of its two fragments). It checks every check value the engine writes,
decrypts the login with openssl, answers it, answers heartbeats and the logout, and answers every
ICMP echo request it receives as the pinged host would, sending replies larger than the threshold
as two fragments. With --tun it is a VPN server that routes instead: it opens a tun device with the
given address, writes every IP packet of the client into it (the kernel of its namespace delivers or
forwards them) and sends every packet the device gives back to the client, as one or two data
messages. What it saw goes to a counters file (JSON), rewritten whenever nothing more waits.

  vpn_server.py --bind 10.77.1.1 --port 7028 --key HEX --vip 10.8.0.2 [--vgw 10.8.0.1 --vmask 255.255.255.0]
                --counters FILE [--refuse CODE] [--push-heartbeat] [--force-offline CODE]
                [--tun NAME --tun-address 10.8.0.1/24]

With --push-heartbeat it sends, after each accepted login, a heartbeat of its own naming another VPN
address and then one naming the client's, and counts the client's answers by the address they
carry; with --force-offline it answers the client's first heartbeat with a force-offline push
carrying that cause (a negative cause: the push carries none).

Prints "READY" once it listens. Standard library and the openssl program only.
"""

import argparse
import base64
import fcntl
import json
import os
import select
import socket
import struct
import subprocess
import sys
import time

TUNSETIFF = 0x400454CA
IFF_TUN = 0x0001
IFF_NO_PI = 0x1000
IDENTITY = 0x4B56504E
MULTIPLIER = 3
SUBTRAHEND = 0x5A5A
DEFAULT_CHECK = 0x1F2E
THRESHOLD = 1200
DATA_KEY = 0x3C5A


def word(data, offset):
    return data[offset] | data[offset + 1] << 8


def check_value(packet, header, key):
    length = len(packet)
    if length <= header + 20:
        return DEFAULT_CHECK
    value = (MULTIPLIER * word(packet, length - 4) + word(packet, length - 2) + word(packet, length - 6)) & 0xFFFF
    value = (value - SUBTRAHEND) & 0xFFFF
    value ^= key & 0xFFFF
    if key != IDENTITY:
        value ^= word(packet, 12)
    return (value + word(packet, header + 10)) & 0xFFFF


def control(control_type, body):
    text = json.dumps(body, separators=(",", ":")).encode()
    packet = bytearray(struct.pack("<BBHIBBHI", 1, 1, 0, int(time.monotonic()) & 0xFFFFFFFF, control_type, 0, 0, 0))
    packet += text
    struct.pack_into("<H", packet, 10, check_value(packet, 16, IDENTITY))
    struct.pack_into("<H", packet, 2, len(packet) & 0xFFFF)
    return bytes(packet)


def data_message(payload, packet_id, offset_units, fragment):
    packet = bytearray(struct.pack("<BBHIB5sHQ", 2, 1, 0, int(time.monotonic()) & 0xFFFFFFFF,
                                   (offset_units << 1 | (1 if fragment else 0)) & 0xFF, b"\0" * 5, 0, packet_id))
    packet += payload
    struct.pack_into("<H", packet, 14, check_value(packet, 24, DATA_KEY))
    struct.pack_into("<H", packet, 2, len(packet) & 0xFFFF)
    return bytes(packet)


def fragment(ip_packet, packet_id):
    """The messages of one IP packet: whole, or two halves, the second behind a copy of the IP header."""
    if len(ip_packet) <= THRESHOLD:
        return [data_message(ip_packet, packet_id, 0, False)]
    units = len(ip_packet) // 120 + 1
    cut = units * 60 - 24
    header = ip_packet[:(ip_packet[0] & 0x0F) * 4]
    return [data_message(ip_packet[:cut], packet_id, 0, True),
            data_message(header + ip_packet[cut:], packet_id, units, True)]


def as_signed(value):
    """An address as the protocol carries it: its 32-bit pattern as a signed JSON integer."""
    return struct.unpack("!i", struct.pack("!I", value))[0]


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def echo_reply(request):
    header_length = (request[0] & 0x0F) * 4
    reply = bytearray(request)
    reply[12:16], reply[16:20] = request[16:20], request[12:16]
    reply[10:12] = b"\0\0"
    reply[10:12] = struct.pack("!H", checksum(bytes(reply[:header_length])))
    icmp = reply[header_length:]
    icmp[0] = 0
    icmp[2:4] = b"\0\0"
    icmp[2:4] = struct.pack("!H", checksum(bytes(icmp)))
    reply[header_length:] = icmp
    return bytes(reply)


def decrypt_login(key_hex, auth, login_time):
    iv = ("%08x%08x" % (IDENTITY, login_time)).encode().hex()
    result = subprocess.run(["openssl", "enc", "-d", "-aes-128-cbc", "-nopad", "-K", key_hex, "-iv", iv],
                            input=base64.b64decode(auth), capture_output=True, check=True)
    return json.loads(result.stdout.rstrip(b"\0"))


class Server:
    def __init__(self, args):
        self.args = args
        self.counters = {"logins": 0, "heartbeats": 0, "logouts": 0, "bad_checks": 0, "data_messages": 0,
                         "heartbeat_acks": 0, "heartbeat_acks_other_vip": 0, "force_offline_pushes": 0,
                         "fragments_in": 0, "echoes": 0, "fragments_out": 0, "wrong_source": 0,
                         "routed_in": 0, "routed_out": 0, "largest_in": 0}
        self.last_login = {}
        self.halves = {}
        self.packet_id = 0
        self.vip = struct.unpack("!I", socket.inet_aton(args.vip))[0]
        # The gateway and mask go as the server holds them, in network order, unconverted: the
        # client takes them over as its tun addresses without turning them.
        self.vgw = struct.unpack("=I", socket.inet_aton(args.vgw))[0]
        self.vmask = struct.unpack("=I", socket.inet_aton(args.vmask))[0]
        self.tun = None
        self.peer = None

    def open_tun(self):
        self.tun = os.open("/dev/net/tun", os.O_RDWR)
        fcntl.ioctl(self.tun, TUNSETIFF, struct.pack("16sH", self.args.tun.encode(), IFF_TUN | IFF_NO_PI))
        subprocess.run(["ip", "addr", "add", self.args.tun_address, "dev", self.args.tun], check=True)
        subprocess.run(["ip", "link", "set", self.args.tun, "up"], check=True)

    def on_tun(self, sock):
        packet = os.read(self.tun, 65536)
        if self.peer is None or len(packet) < 20 or packet[0] >> 4 != 4:
            return
        self.counters["routed_out"] += 1
        messages = fragment(packet, self.packet_id)
        self.packet_id += 1
        if len(messages) > 1:
            self.counters["fragments_out"] += len(messages)
        for message in messages:
            sock.sendto(message, self.peer)

    def save(self):
        state = dict(self.counters, login=self.last_login)
        with open(self.args.counters + ".tmp", "w") as out:
            json.dump(state, out)
        os.replace(self.args.counters + ".tmp", self.args.counters)

    def on_control(self, packet, peer, sock):
        if word(packet, 10) != check_value(packet[:10] + b"\0\0" + packet[12:], 16, IDENTITY):
            self.counters["bad_checks"] += 1
        try:
            body = json.loads(packet[16:].decode())
        except ValueError:
            return
        kind = packet[8]
        if kind == 1:
            self.last_login = decrypt_login(self.args.key, body["auth"], body["time"])
            self.counters["logins"] += 1
            if self.args.refuse:
                sock.sendto(control(3, {"status": 1, "error_code": self.args.refuse}), peer)
            else:
                answer = {"status": 0, "key": DATA_KEY, "vip": as_signed(self.vip), "vgw": as_signed(self.vgw),
                          "vmask": as_signed(self.vmask)}
                sock.sendto(control(3, answer), peer)
                if self.args.push_heartbeat:
                    # One the client must leave unanswered (not its address), then its own.
                    other = (self.vip + 1) & 0xFFFFFFFF
                    sock.sendto(control(4, {"push-type": 4, "vip": as_signed(other)}), peer)
                    sock.sendto(control(4, {"push-type": 4, "vip": as_signed(self.vip)}), peer)
        elif kind & 4:
            if body.get("push-type") == 4:
                self.counters["heartbeats"] += 1
                if self.args.force_offline is not None and self.counters["force_offline_pushes"] == 0:
                    push = {"push-type": 3}
                    if self.args.force_offline >= 0:
                        push["error_code"] = self.args.force_offline
                    self.counters["force_offline_pushes"] += 1
                    sock.sendto(control(4, push), peer)
            elif body.get("push-type") == 5:
                vip = body.get("vip")
                if isinstance(vip, int) and vip & 0xFFFFFFFF == self.vip:
                    self.counters["heartbeat_acks"] += 1
                else:
                    self.counters["heartbeat_acks_other_vip"] += 1
        elif kind == 8:
            self.counters["logouts"] += 1
            sock.sendto(control(10, {"status": 0}), peer)

    def on_data(self, message, peer, sock):
        self.counters["data_messages"] += 1
        if len(message) < 24 or word(message, 2) != len(message):
            return
        if word(message, 14) != check_value(message[:14] + b"\0\0" + message[16:], 24, DATA_KEY):
            self.counters["bad_checks"] += 1
        flag_byte = message[8]
        (packet_id,) = struct.unpack("<Q", message[16:24])
        payload = message[24:]
        if flag_byte & 1:
            self.counters["fragments_in"] += 1
            waiting = self.halves.pop(packet_id, None)
            if waiting is None:
                self.halves[packet_id] = (flag_byte >> 1, message)
                return
            first, second = (waiting[1], message) if waiting[0] == 0 else (message, waiting[1])
            if (second[8] >> 1) * 60 != len(first):
                return
            copied = (second[24] & 0x0F) * 4
            payload = first[24:] + second[24 + copied:]
        self.on_ip_packet(payload, peer, sock)

    def on_ip_packet(self, packet, peer, sock):
        if len(packet) < 28 or packet[0] >> 4 != 4:
            return
        if struct.unpack("!I", packet[12:16])[0] != self.vip:
            self.counters["wrong_source"] += 1
            return
        self.counters["largest_in"] = max(self.counters["largest_in"], len(packet))
        if self.tun is not None:
            self.counters["routed_in"] += 1
            self.peer = peer
            os.write(self.tun, packet)
            return
        header_length = (packet[0] & 0x0F) * 4
        if packet[9] == 1 and packet[header_length] == 8:
            self.counters["echoes"] += 1
            messages = fragment(echo_reply(packet), self.packet_id)
            self.packet_id += 1
            if len(messages) > 1:
                self.counters["fragments_out"] += len(messages)
            for reply in messages:
                sock.sendto(reply, peer)

    def run(self):
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
        sock.bind((self.args.bind, self.args.port))
        if self.args.tun:
            self.open_tun()
        self.save()
        print("READY", flush=True)
        # The counters file is written once nothing more waits (a burst is one write) and at least
        # every 50 ms during a long one; control packets are written out at once.
        dirty, saved = False, time.monotonic()
        sources = [sock] + ([self.tun] if self.tun is not None else [])
        while True:
            readable = select.select(sources, [], [])[0]
            urgent = False
            if self.tun is not None and self.tun in readable:
                self.on_tun(sock)
                dirty = True
            if sock in readable:
                packet, peer = sock.recvfrom(65536)
                if len(packet) >= 16 and packet[0] == 1:
                    self.on_control(packet, peer, sock)
                    urgent = True
                elif len(packet) >= 8 and packet[0] == 2:
                    self.on_data(packet, peer, sock)
                dirty = True
            drained = not select.select(sources, [], [], 0)[0]
            if dirty and (urgent or drained or time.monotonic() - saved >= 0.05):
                self.save()
                dirty, saved = False, time.monotonic()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bind", required=True)
    parser.add_argument("--port", type=int, default=7028)
    parser.add_argument("--key", required=True)
    parser.add_argument("--vip", default="10.8.0.2")
    parser.add_argument("--vgw", default="10.8.0.1")
    parser.add_argument("--vmask", default="255.255.255.0")
    parser.add_argument("--counters", required=True)
    parser.add_argument("--refuse", type=int, default=0)
    parser.add_argument("--push-heartbeat", action="store_true")
    parser.add_argument("--force-offline", type=int, default=None)
    parser.add_argument("--tun", default="")
    parser.add_argument("--tun-address", default="10.8.0.1/24")
    Server(parser.parse_args()).run()


if __name__ == "__main__":
    main()
