#!/usr/bin/env python3
"""A scripted stand-in of the helper daemon for the app's tests: its service channel (a Unix stream
socket; each message a 4-byte big-endian length and one JSON object) and its message folder (one
file per identifier, written to a temporary file and renamed into place).

Written from the channel's description, apart from the app's code. Standard library only.

Usage: helper_standin.py --socket PATH --folder DIR
Prints "READY" once listening. Commands arrive on stdin, one JSON object per line, each answered
with {"id": <the same>, "reply": ...}:
  {"cmd": "set", "key": K, "value": V}   behaviour (see STATE): "version" (null: getVersion gets
        no answer at all), "on_start" / "on_disconnect" (lists of [seconds, status message] written
        after the call's reply, each after the pause before it), "disconnect_reply_after" (seconds
        the reply to disconnect waits; other calls on that connection wait with it), "silent" (the
        methods whose calls are recorded and never answered; the connection stays open)
  {"cmd": "message", "identifier": I, "value": V}   writes a message into the folder now
  {"cmd": "calls"}                        the calls received so far: [{"method", "args"}, ...]
  {"cmd": "drop"}                         closes every client connection (the helper ended)
  {"cmd": "raw", "hex": H}                sends the bytes H to every client as they are
  {"cmd": "clear"}                        forgets the calls and the messages, resets STATE
"""

import argparse
import json
import os
import socket
import socketserver
import struct
import threading
import time

from command_loop import run_commands

LOCK = threading.Lock()
CALLS = []
CLIENTS = []
STATE = {
    "version": "1.2.1",
    "on_start": [[0.0, {"status": 3}], [0.3, {"status": 3, "eventName": "CONNECTING"}],
                 [0.3, {"status": 1, "eventName": "CONNECTED"}]],
    "on_disconnect": [[0.0, {"status": 4}], [0.3, {"status": 2, "eventName": "IDLE"}]],
    "disconnect_reply_after": 0.0,
    "silent": [],
}
DEFAULT_STATE = json.loads(json.dumps(STATE))
FOLDER = None


def write_message(identifier, value):
    path = os.path.join(FOLDER, identifier)
    temporary = path + ".tmp"
    with open(temporary, "w") as f:
        json.dump(value, f)
    os.replace(temporary, path)


GENERATION = [0]  # "clear" ends the sequences still playing


def play(sequence):
    generation = GENERATION[0]

    def run():
        for pause, message in sequence:
            time.sleep(pause)
            with LOCK:
                if GENERATION[0] != generation:
                    return
                write_message("kAccStatusChangeMessageNotification", message)
    threading.Thread(target=run, daemon=True).start()


class Client(socketserver.BaseRequestHandler):
    def handle(self):
        with LOCK:
            CLIENTS.append(self.request)
        buffer = b""
        try:
            while True:
                data = self.request.recv(65536)
                if not data:
                    return
                buffer += data
                while len(buffer) >= 4:
                    (length,) = struct.unpack(">I", buffer[:4])
                    if len(buffer) < 4 + length:
                        break
                    body, buffer = buffer[4:4 + length], buffer[4 + length:]
                    self.answer(json.loads(body))
        except OSError:
            return
        finally:
            with LOCK:
                if self.request in CLIENTS:
                    CLIENTS.remove(self.request)

    def send(self, answer):
        data = json.dumps(answer, ensure_ascii=False).encode("utf-8")
        self.request.sendall(struct.pack(">I", len(data)) + data)

    def answer(self, call):
        method, args, ident = call.get("method"), call.get("args", []), call.get("id")
        with LOCK:
            CALLS.append({"method": method, "args": args})
            state = dict(STATE)
        if method in state["silent"]:
            return
        if method == "getVersion":
            if state["version"] is not None:
                self.send({"id": ident, "reply": state["version"]})
        elif method == "startConfig":
            self.send({"id": ident, "reply": "start"})
            play(state["on_start"])
        elif method == "disconnect":
            time.sleep(float(state["disconnect_reply_after"]))
            self.send({"id": ident, "reply": "disconnect"})
            play(state["on_disconnect"])
        elif method == "getMessage":
            try:
                with open(os.path.join(FOLDER, str(args[0]))) as f:
                    stored = json.load(f)
            except (OSError, ValueError, IndexError):
                stored = None
            if isinstance(stored, str):
                self.send({"id": ident, "reply": {"message": stored}})
            elif isinstance(stored, dict):
                self.send({"id": ident, "reply": stored})
            else:
                self.send({"id": ident, "noReply": True})
        else:
            self.send({"id": ident, "noReply": True})


class Server(socketserver.ThreadingMixIn, socketserver.UnixStreamServer):
    daemon_threads = True


def handle_command(name, command):
    if name == "set":
        STATE[command["key"]] = command["value"]
    elif name == "message":
        write_message(command["identifier"], command["value"])
    elif name == "calls":
        return list(CALLS)
    elif name == "clear":
        GENERATION[0] += 1
        CALLS.clear()
        STATE.clear()
        STATE.update(json.loads(json.dumps(DEFAULT_STATE)))
        for entry in os.listdir(FOLDER):
            os.unlink(os.path.join(FOLDER, entry))
    elif name == "raw":
        for client in CLIENTS:
            client.sendall(bytes.fromhex(command["hex"]))
    elif name == "drop":
        for client in CLIENTS:
            client.shutdown(socket.SHUT_RDWR)
        CLIENTS.clear()
    else:
        return "error: unknown command"
    return None


def main():
    global FOLDER
    parser = argparse.ArgumentParser()
    parser.add_argument("--socket", required=True)
    parser.add_argument("--folder", required=True)
    args = parser.parse_args()
    FOLDER = args.folder
    os.makedirs(FOLDER, exist_ok=True)
    if os.path.exists(args.socket):
        os.unlink(args.socket)
    server = Server(args.socket, Client)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("READY", flush=True)
    run_commands(handle_command, LOCK)


if __name__ == "__main__":
    main()
