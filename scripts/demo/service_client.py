#!/usr/bin/python3
"""Talks to the helper daemon over its service channel the way the app does: each frame is a
4-byte big-endian length and a JSON body; a call is {"id": N, "method": name, "args": [...]} and
the answer {"id": N, "reply": value} or {"id": N, "noReply": true}.

  service_client.py --socket PATH --start DOCUMENT.json [--divert DIVERT.json] [--watch FOLDER]

Sends "startConfig" and then holds the connection (the daemon stops its engine and exits when its
last client leaves). SIGTERM or SIGINT sends "disconnect", waits for its answer and leaves.
With --watch, it reads the status as the app does meanwhile: it watches the message folder
(inotify) and, for each change of the status file, pulls the status with "getMessage", printing
"status <wall-clock seconds> <json>"; the moment just before "startConfig" is printed as
"start <wall-clock seconds>".
Every wait has a timeout; a failure prints what did not happen and exits non-zero.
"""

import argparse
import ctypes
import json
import os
import select
import signal
import socket
import struct
import sys
import time

MAX_FRAME = 16 << 20
STATUS = "kAccStatusChangeMessageNotification"
IN_CLOSE_WRITE = 0x08
IN_MOVED_TO = 0x80


class FolderChanges:
    """inotify on a folder: which names changed since the last look (each look is one notice, as
    the app's watcher merges the changes that came meanwhile)."""

    def __init__(self, folder):
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0 or libc.inotify_add_watch(self.fd, folder.encode(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0:
            raise OSError(ctypes.get_errno(), "inotify on %s" % folder)

    def changed(self, timeout):
        names = set()
        if not select.select([self.fd], [], [], timeout)[0]:
            return names
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                return names
            at = 0
            while at + 16 <= len(data):
                length = struct.unpack_from("iIII", data, at)[3]
                names.add(data[at + 16:at + 16 + length].rstrip(b"\0").decode(errors="replace"))
                at += 16 + length


def connect(path, timeout):
    deadline = time.monotonic() + timeout
    while True:
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            sock.connect(path)
            return sock
        except OSError as error:
            sock.close()
            if time.monotonic() >= deadline:
                raise SystemExit("service channel: could not connect to %s within %ds: %s" % (path, timeout, error))
            time.sleep(0.1)


def read_exact(sock, size):
    data = b""
    while len(data) < size:
        chunk = sock.recv(size - len(data))
        if not chunk:
            raise ConnectionError("the helper closed the service channel")
        data += chunk
    return data


def call(sock, ident, method, args, timeout):
    body = json.dumps({"id": ident, "method": method, "args": args}).encode()
    sock.settimeout(timeout)
    sock.sendall(struct.pack("!I", len(body)) + body)
    while True:
        (length,) = struct.unpack("!I", read_exact(sock, 4))
        if length > MAX_FRAME:
            raise ConnectionError("answer frame of %d bytes refused" % length)
        answer = json.loads(read_exact(sock, length))
        if isinstance(answer, dict) and answer.get("id") == ident:
            return answer.get("reply") if "reply" in answer else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--socket", required=True)
    parser.add_argument("--start", required=True, help="start document (JSON file)")
    parser.add_argument("--divert", help="divert document (JSON file)")
    parser.add_argument("--timeout", type=float, default=10)
    parser.add_argument("--watch", help="the message folder: pull each status as the app does")
    args = parser.parse_args()
    with open(args.start) as f:
        start = json.load(f)
    divert = None
    if args.divert:
        with open(args.divert) as f:
            divert = json.load(f)
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    signal.signal(signal.SIGINT, lambda *_: stop.append(1))
    sock = connect(args.socket, args.timeout)
    try:
        print("service channel: getVersion -> %s" % call(sock, 1, "getVersion", [], args.timeout), flush=True)
        changes = FolderChanges(args.watch) if args.watch else None
        if changes:
            print("start %.6f" % time.time(), flush=True)
        print("service channel: startConfig -> %s" % call(sock, 2, "startConfig", [start, divert], args.timeout),
              flush=True)
        ident = 3
        while not stop:
            if not changes:
                time.sleep(0.1)
            elif STATUS in changes.changed(0.1):
                ident += 1
                status = call(sock, ident, "getMessage", [STATUS], args.timeout)
                print("status %.6f %s" % (time.time(), json.dumps(status, separators=(",", ":"))), flush=True)
        print("service channel: disconnect -> %s" % call(sock, 1 << 30, "disconnect", [], args.timeout), flush=True)
    except (OSError, ConnectionError, ValueError) as error:
        print("service channel: %s" % error, file=sys.stderr, flush=True)
        return 1
    finally:
        sock.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
