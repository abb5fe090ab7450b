#!/usr/bin/env python3
"""A VLESS server that misbehaves on purpose, for the cases a real server never produces. Written
from the published VLESS request/response layout, not from the engine's codec.

  python3 vless_peer.py --port 4100 --reply split

Each connection: the request is read and checked (version 0, addons, command, port, address type
1 = IPv4, 2 = name, 3 = IPv6) and printed as one JSON line (flushed) on stdout; then the peer
answers as --reply says and, for the answers that accept, echoes what follows:

  with_data  version 0, no addons and "hi" in one write, then echo
  split      version 0 and addons length 0 in two writes 50 ms apart, then "hi", then echo
  addons     version 0, addons length 1 and one addon byte
  version    version 1, addons length 0
  short      the version byte alone, then close
  close      close without a byte
"""

import argparse
import json
import socket
import sys
import threading
import time


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def read_request(conn):
    head = read_exact(conn, 18)
    request = {"version": head[0], "user": head[1:17].hex(), "addons": head[17]}
    read_exact(conn, head[17])
    command, port_hi, port_lo, kind = read_exact(conn, 4)
    request.update(command=command, port=port_hi * 256 + port_lo, type=kind)
    if kind == 1:
        request["address"] = socket.inet_ntop(socket.AF_INET, read_exact(conn, 4))
    elif kind == 3:
        request["address"] = socket.inet_ntop(socket.AF_INET6, read_exact(conn, 16))
    elif kind == 2:
        length = read_exact(conn, 1)[0]
        request["address"] = read_exact(conn, length).decode("latin-1")
    else:
        request["address"] = None
    return request


def echo(conn):
    while True:
        data = conn.recv(65536)
        if not data:
            return
        conn.sendall(data)


def serve(conn, reply):
    with conn:
        try:
            request = read_request(conn)
        except (EOFError, OSError):
            return  # a readiness probe or a client that went away
        print(json.dumps(request), flush=True)
        try:
            if reply == "with_data":
                conn.sendall(b"\x00\x00hi")
                echo(conn)
            elif reply == "split":
                conn.sendall(b"\x00")
                time.sleep(0.05)
                conn.sendall(b"\x00")
                time.sleep(0.05)
                conn.sendall(b"hi")
                echo(conn)
            elif reply == "addons":
                conn.sendall(b"\x00\x01\x07")
                echo(conn)
            elif reply == "version":
                conn.sendall(b"\x01\x00")
                echo(conn)
            elif reply == "short":
                conn.sendall(b"\x00")
        except OSError:
            pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--reply", required=True,
                        choices=["with_data", "split", "addons", "version", "short", "close"])
    args = parser.parse_args()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(16)
    # The port it listens on (0 asks the kernel for a free one), first, before any request.
    print(json.dumps({"listening": listener.getsockname()[1]}), flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, args.reply), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
