#!/usr/bin/env python3
"""A KCP peer for the test relay, written from the protocol description and kept apart from the
engine's C++ core, so the two check each other.

KCP is a reliable, ordered, message-oriented ARQ protocol carried in datagrams. Each datagram holds
one or more segments, each a 24-byte little-endian header followed by `length` data bytes:

    conv u32 | cmd u8 | frg u8 | wnd u16 | ts u32 | sn u32 | una u32 | length u32

Commands: 81 PUSH (data), 82 ACK, 83 WASK (window ask), 84 WINS (window answer), and the relay
tunnels' duplication control: 85 CTL PUSH carries an option list [type u8][len u8][value], type 1
being the sender's duplication count (1..5); 86 CTL ACK confirms it. A peer that receives a CTL
PUSH adopts the count and owes a CTL ACK; the announcer repeats its CTL PUSH at every flush until
that CTL ACK arrives. Every datagram a peer outputs is handed to the transport `dup` times.

`KcpPeer` is transport-free: the owner feeds it datagrams (`input`), drives its clock (`update`)
and gives it a function that sends one datagram. `serve` runs peers on a UDP socket, one per client
address, echoing every message back; run this file to start such an echo peer.
"""

import argparse
import collections
import os
import select
import socket
import struct
import sys
import time

HEADER = struct.Struct("<IBBHIIII")
OVERHEAD = HEADER.size

PUSH, ACK, WASK, WINS, CTL_PUSH, CTL_ACK = 81, 82, 83, 84, 85, 86

RTO_NODELAY, RTO_MIN, RTO_DEFAULT, RTO_MAX = 30, 100, 200, 60000
PROBE_FIRST_WAIT, PROBE_LONGEST_WAIT = 7000, 120000
MAX_FRAGMENTS = 128  # a message must need fewer fragments than the receive window's default
FAST_RESEND_LIMIT = 5
DUP_MAX = 5

# Pending probe flags.
ASK_WINDOW, TELL_WINDOW, ANNOUNCE_DUP, OWE_CTL_ACK = 1, 2, 4, 8

MASK32 = 0xFFFFFFFF


def seq_diff(later, earlier):
    """Signed distance on the wrapping 32-bit sequence and time space."""
    d = (later - earlier) & MASK32
    return d - 0x100000000 if d & 0x80000000 else d


def bound_dup(value):
    value &= 0xFF
    return 1 if value == 0 else min(value, DUP_MAX)


class ProtocolError(Exception):
    """A datagram that breaks the segment format; `code` is the core's refusal code."""

    def __init__(self, code, reason):
        super().__init__(reason)
        self.code = code


def parse_segments(datagram, conv):
    """Yields (header tuple, data) per segment; raises ProtocolError on the first bad one."""
    view = memoryview(datagram)
    pos = 0
    while len(view) - pos >= OVERHEAD:
        fields = HEADER.unpack_from(view, pos)
        s_conv, cmd, _frg, _wnd, _ts, _sn, _una, length = fields
        if s_conv != conv:
            raise ProtocolError(-1, "conversation %08x, expected %08x" % (s_conv, conv))
        pos += OVERHEAD
        if length > len(view) - pos:
            raise ProtocolError(-2, "segment length %d past the datagram" % length)
        if cmd < PUSH or cmd > CTL_ACK:
            raise ProtocolError(-3, "unknown command %d" % cmd)
        yield fields, bytes(view[pos:pos + length])
        pos += length


def dup_from_options(options):
    """The count of the last type-1 entry, or None. Walks only within the segment's data."""
    found = None
    pos = 0
    while len(options) - pos >= 2:
        kind, length = options[pos], options[pos + 1]
        if length > len(options) - pos - 2:
            break
        if kind == 1 and length >= 1:
            found = options[pos + 2]
        pos += 2 + length
    return found


class _Outgoing:
    __slots__ = ("sn", "frg", "data", "sent_at", "resend_at", "rto", "skipped", "transmits")

    def __init__(self, frg, data):
        self.sn = 0
        self.frg = frg
        self.data = data
        self.sent_at = 0
        self.resend_at = 0
        self.rto = 0
        self.skipped = 0
        self.transmits = 0


class KcpPeer:
    """One KCP conversation. Not thread-safe; call everything from one thread."""

    def __init__(self, conv, send_datagram, mtu=1400, send_window=32, receive_window=128):
        self.conv = conv
        self._send_datagram = send_datagram
        self.mtu = mtu
        self.mss = mtu - OVERHEAD
        self.send_window = send_window
        self.receive_window = receive_window
        self.remote_window = 128
        self.dup = 1
        self.nodelay = 0
        self.interval = 100
        self.fast_resend = 0
        self.congestion_control = True
        self.min_rto = RTO_MIN
        self.rto = RTO_DEFAULT
        self.srtt = 0
        self.rttvar = 0
        self.cwnd = 0
        self.ssthresh = 2
        self.incr = 0
        self.next_sn = 0       # snd_nxt
        self.oldest_unacked = 0  # snd_una
        self.expected = 0      # rcv_nxt
        self.now = 0
        self.next_flush = 0
        self.started = False
        self.flags = 0
        self.probe_wait = 0
        self.probe_at = 0
        self.timeouts = 0      # resends after a timeout
        self.fast_resends = 0
        self.datagrams_out = 0  # distinct datagrams, before repetition
        self.data_segments_out = 0
        self._queue = collections.deque()      # messages cut, not yet numbered
        self._in_flight = collections.OrderedDict()  # sn -> _Outgoing, ascending
        self._early = {}                       # sn -> (frg, data), out of order
        self._ready = collections.deque()      # (frg, data) in order
        self._acks = []                        # (sn, ts) owed

    # Settings -------------------------------------------------------------------------------

    def set_nodelay(self, nodelay, interval, resend, no_congestion):
        self.nodelay = nodelay
        self.min_rto = RTO_NODELAY if nodelay else RTO_MIN
        self.interval = 3 if interval < 4 else min(interval, 5000)
        self.fast_resend = resend
        self.congestion_control = not no_congestion

    def set_dup(self, count):
        count = bound_dup(count)
        if count != self.dup:
            self.dup = count
            self.flags |= ANNOUNCE_DUP

    # Application side -----------------------------------------------------------------------

    def send(self, message):
        pieces = max(1, -(-len(message) // self.mss))
        if pieces >= MAX_FRAGMENTS:
            return -2
        for i in range(pieces):
            self._queue.append(_Outgoing(pieces - 1 - i, bytes(message[i * self.mss:(i + 1) * self.mss])))
        return 0

    def recv(self):
        """The next whole message, or None."""
        if not self._ready:
            return None
        first_frg = self._ready[0][0]
        if len(self._ready) < first_frg + 1:
            return None
        was_full = len(self._ready) >= self.receive_window
        parts = []
        while self._ready:
            frg, data = self._ready.popleft()
            parts.append(data)
            if frg == 0:
                break
        self._promote()
        if was_full and len(self._ready) < self.receive_window:
            self.flags |= TELL_WINDOW
        return b"".join(parts)

    def waiting(self):
        return len(self._queue) + len(self._in_flight)

    # Network side ---------------------------------------------------------------------------

    def input(self, datagram):
        """Takes one datagram; 0, or the refusal code of the first bad segment."""
        if len(datagram) < OVERHEAD:
            return -1
        had_unacked = self.oldest_unacked
        newest_ack = None
        try:
            for (conv, cmd, frg, wnd, ts, sn, una, _length), data in parse_segments(datagram, self.conv):
                self.remote_window = wnd
                self._acked_below(una)
                if cmd == ACK:
                    if seq_diff(self.now, ts) >= 0:
                        self._rtt_sample(seq_diff(self.now, ts))
                    self._acked(sn)
                    if newest_ack is None or seq_diff(sn, newest_ack) > 0:
                        newest_ack = sn
                elif cmd == PUSH:
                    if seq_diff(sn, self.expected + self.receive_window) < 0:
                        self._acks.append((sn, ts))
                        if seq_diff(sn, self.expected) >= 0 and sn not in self._early:
                            self._early[sn] = (frg, data)
                            self._promote()
                elif cmd == WASK:
                    self.flags |= TELL_WINDOW
                elif cmd == CTL_PUSH:
                    count = dup_from_options(data)
                    if count is not None:
                        self.dup = bound_dup(count)  # adopted, not announced back
                        self.flags |= OWE_CTL_ACK
                elif cmd == CTL_ACK:
                    self.flags &= ~(ANNOUNCE_DUP | OWE_CTL_ACK)
        except ProtocolError as error:
            return error.code
        if newest_ack is not None:
            for seg in self._in_flight.values():
                if seq_diff(newest_ack, seg.sn) <= 0:
                    break
                seg.skipped += 1
        if seq_diff(self.oldest_unacked, had_unacked) > 0:
            self._grow_window()
        return 0

    def update(self, now_ms):
        self.now = now_ms & MASK32
        if not self.started:
            self.started = True
            self.next_flush = self.now
        behind = seq_diff(self.now, self.next_flush)
        if behind >= 10000 or behind < -10000:
            self.next_flush = self.now
            behind = 0
        if behind >= 0:
            self.next_flush = (self.next_flush + self.interval) & MASK32
            if seq_diff(self.now, self.next_flush) >= 0:
                self.next_flush = (self.now + self.interval) & MASK32
            self.flush()

    def flush(self):
        if not self.started:
            return
        out = _Datagrams(self)
        free_window = max(0, self.receive_window - len(self._ready)) & 0xFFFF
        last_sn, last_ts = 0, 0
        for sn, ts in self._acks:
            last_sn, last_ts = sn, ts
            out.add(ACK, 0, free_window, ts, sn, b"")
        self._acks = []

        self._plan_window_ask()
        if self.flags & ASK_WINDOW:
            out.add(WASK, 0, free_window, last_ts, last_sn, b"")
        if self.flags & TELL_WINDOW:
            out.add(WINS, 0, free_window, last_ts, last_sn, b"")
        if self.flags & OWE_CTL_ACK:
            out.add(CTL_ACK, 0, free_window, last_ts, last_sn, b"", past_mtu=True)
            out.send()
            self.flags = 0
        elif self.flags & ANNOUNCE_DUP:
            out.add(CTL_PUSH, 0, free_window, last_ts, last_sn, bytes([1, 1, self.dup]), past_mtu=True)
            out.send()
            self.flags = ANNOUNCE_DUP
        else:
            self.flags = 0

        window = min(self.send_window, self.remote_window)
        if self.congestion_control:
            window = min(window, self.cwnd)
        while self._queue and seq_diff(self.next_sn, self.oldest_unacked + window) < 0:
            seg = self._queue.popleft()
            seg.sn = self.next_sn
            self.next_sn = (self.next_sn + 1) & MASK32
            self._in_flight[seg.sn] = seg

        threshold = self.fast_resend if self.fast_resend > 0 else None
        first_wait_extra = 0 if self.nodelay else self.rto >> 3
        timed_out = False
        fast = 0
        for seg in self._in_flight.values():
            if seg.transmits == 0:
                seg.rto = self.rto
                seg.resend_at = (self.now + seg.rto + first_wait_extra) & MASK32
            elif seq_diff(self.now, seg.resend_at) >= 0:
                self.timeouts += 1
                timed_out = True
                if self.nodelay == 0:
                    seg.rto += max(seg.rto, self.rto)
                else:
                    seg.rto += (seg.rto if self.nodelay < 2 else self.rto) // 2
                seg.resend_at = (self.now + seg.rto) & MASK32
            elif threshold is not None and seg.skipped >= threshold and seg.transmits <= FAST_RESEND_LIMIT:
                seg.skipped = 0
                seg.resend_at = (self.now + seg.rto) & MASK32
                fast += 1
                self.fast_resends += 1
            else:
                continue
            seg.transmits += 1
            self.data_segments_out += 1
            out.add(PUSH, seg.frg, free_window, self.now, seg.sn, seg.data)
        out.send()

        if fast:
            in_flight = (self.next_sn - self.oldest_unacked) & MASK32
            self.ssthresh = max(in_flight // 2, 2)
            self.cwnd = self.ssthresh + threshold
            self.incr = self.cwnd * self.mss
        if timed_out:
            self.ssthresh = max(self.cwnd // 2, 2)
            self.cwnd = 1
            self.incr = self.mss
        if self.cwnd < 1:
            self.cwnd = 1
            self.incr = self.mss

    # Internals ------------------------------------------------------------------------------

    def _promote(self):
        while self.expected in self._early and len(self._ready) < self.receive_window:
            self._ready.append(self._early.pop(self.expected))
            self.expected = (self.expected + 1) & MASK32

    def _acked_below(self, una):
        while self._in_flight:
            sn = next(iter(self._in_flight))
            if seq_diff(una, sn) <= 0:
                break
            del self._in_flight[sn]
        self._refresh_unacked()

    def _acked(self, sn):
        if sn in self._in_flight:
            del self._in_flight[sn]
        self._refresh_unacked()

    def _refresh_unacked(self):
        self.oldest_unacked = next(iter(self._in_flight)) if self._in_flight else self.next_sn

    def _rtt_sample(self, rtt):
        if self.srtt == 0:
            self.srtt = rtt
            self.rttvar = rtt // 2
        else:
            self.rttvar = (3 * self.rttvar + abs(rtt - self.srtt)) // 4
            self.srtt = max(1, (7 * self.srtt + rtt) // 8)
        self.rto = min(max(self.srtt + max(self.interval, 4 * self.rttvar), self.min_rto), RTO_MAX)

    def _grow_window(self):
        if self.cwnd >= self.remote_window:
            return
        if self.cwnd < self.ssthresh:
            self.cwnd += 1
            self.incr += self.mss
        else:
            self.incr = max(self.incr, self.mss)
            self.incr += self.mss * self.mss // self.incr + self.mss // 16
            if (self.cwnd + 1) * self.mss <= self.incr:
                self.cwnd = -(-self.incr // self.mss)
        if self.cwnd > self.remote_window:
            self.cwnd = self.remote_window
            self.incr = self.remote_window * self.mss

    def _plan_window_ask(self):
        if self.remote_window != 0:
            self.probe_wait = 0
            self.probe_at = 0
            return
        if self.probe_wait == 0:
            self.probe_wait = PROBE_FIRST_WAIT
            self.probe_at = (self.now + self.probe_wait) & MASK32
        elif seq_diff(self.now, self.probe_at) >= 0:
            self.probe_wait = min(max(self.probe_wait, PROBE_FIRST_WAIT) * 3 // 2, PROBE_LONGEST_WAIT)
            self.probe_at = (self.now + self.probe_wait) & MASK32
            self.flags |= ASK_WINDOW


class _Datagrams:
    """Packs segments into datagrams of at most one MTU and sends each `dup` times."""

    def __init__(self, peer):
        self.peer = peer
        self.pending = bytearray()

    def add(self, cmd, frg, wnd, ts, sn, data, past_mtu=False):
        size = OVERHEAD + len(data)
        if not past_mtu and self.pending and len(self.pending) + size > self.peer.mtu:
            self.send()
        self.pending += HEADER.pack(self.peer.conv, cmd, frg, wnd, ts & MASK32, sn, self.peer.expected, len(data))
        self.pending += data

    def send(self):
        if not self.pending:
            return
        datagram = bytes(self.pending)
        self.pending = bytearray()
        self.peer.datagrams_out += 1
        for _ in range(self.peer.dup):
            self.peer._send_datagram(datagram)


def now_ms():
    return int(time.monotonic() * 1000) & MASK32


def serve(sock, dup=1, nodelay=(1, 3, 1, 1), mtu=1400, stop_after=None, on_message=None):
    """Echo peer on a bound UDP socket: one KcpPeer per client address, conversation taken from the
    client's first datagram. Each received message goes to on_message(peer, message) (default:
    sent back). Returns after stop_after seconds of silence, if given."""
    peers = {}
    last_heard = time.monotonic()
    on_message = on_message or (lambda peer, message: peer.send(message))
    while True:
        wait = 0.003
        readable, _, _ = select.select([sock], [], [], wait)
        now = now_ms()
        if readable:
            datagram, address = sock.recvfrom(65536)
            last_heard = time.monotonic()
            peer = peers.get(address)
            if peer is None and len(datagram) >= OVERHEAD:
                conv = struct.unpack_from("<I", datagram)[0]
                peer = KcpPeer(conv, lambda d, a=address: sock.sendto(d, a), mtu=mtu)
                peer.set_nodelay(*nodelay)
                peer.set_dup(dup)
                peer.update(now)
                peers[address] = peer
            if peer is not None:
                peer.input(datagram)
                message = peer.recv()
                while message is not None:
                    on_message(peer, message)
                    message = peer.recv()
                peer.flush()
        for peer in peers.values():
            peer.update(now)
        if stop_after is not None and time.monotonic() - last_heard > stop_after:
            return


def main(argv=None):
    parser = argparse.ArgumentParser(description="KCP echo peer on UDP")
    parser.add_argument("--listen", default="127.0.0.1:0", help="address:port to bind (loopback)")
    parser.add_argument("--port-file", help="write the bound port here once listening")
    parser.add_argument("--dup", type=int, default=1, help="duplication count to announce (1..5)")
    parser.add_argument("--mtu", type=int, default=1400)
    parser.add_argument("--idle-exit", type=float, default=30.0, help="exit after this many idle seconds")
    args = parser.parse_args(argv)
    host, port = args.listen.rsplit(":", 1)
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((host, int(port)))
    if args.port_file:
        with open(args.port_file + ".tmp", "w") as f:
            f.write(str(sock.getsockname()[1]))
        os.replace(args.port_file + ".tmp", args.port_file)
    serve(sock, dup=args.dup, mtu=args.mtu, stop_after=args.idle_exit)
    return 0


if __name__ == "__main__":
    sys.exit(main())
