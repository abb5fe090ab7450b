#!/usr/bin/env python3
"""Test peer of the app: the service's web API and its web-page host over HTTPS.

Written from the service's request and answer shapes, apart from the app's code. Standard library
only. The certificate authority is made here (openssl) for this run and trusted by nobody else.

Usage: api_server.py --dir WORKDIR [--state FILE]   (FILE: a JSON object merged into STATE)
Prints "READY <port>" once listening. Commands arrive on stdin, one JSON object per line, each
answered with one JSON line on stdout:
  {"cmd": "answer", "path": P, "status": 401, "body": {...} | "text", "times": N}
      the next N requests to P (all of them without "times") get this answer instead of the
      default. "mode" may replace status/body: "no_answer" (close without a reply), "slow" (wait
      "delay" seconds, then answer as usual), "hold" (once released, see below, answer with the
      command's "status" and "body" when it has a body, else as usual),
      "not_json" (200 with a text body).
  {"cmd": "release", "path": P}          answers the requests to P held (also one that comes in
                                         later), till the next "hold" for P
  {"cmd": "hold_new", "on": true|false} while on, every request that comes (to any path) is held
                                         till "release_held" lets it go, then answered as usual
                                         (at once: a "slow" answer does not wait again)
  {"cmd": "release_held", "from": A, "to": B}  lets the held requests numbered A..B go (either
                                         bound may be left out); a request's number is its "seq"
                                         in the record
  {"cmd": "pending"}                     the requests not answered yet (held, slow or on their
                                         way out), as [{"seq": N, "path": P, "held": bool}]
  {"cmd": "page", "path": "/mac/signin", "actions": [["loginComplete", {...}], ...]}
      what the page posts through the app's web channel once loaded.
  {"cmd": "set", "key": K, "value": V}   server state (see STATE; "tag_texts": true starts every
                                         name and title in an answer with its request's number)
  {"cmd": "requests"}                    answers with the record of requests
  {"cmd": "clear"}                       empties the record and the switches
Every command may carry an "id"; the answer line is {"id": <the same>, "reply": "ok" | <record>}.
"""

import argparse
import email.parser
import email.policy
import hashlib
import json
import os
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import shell_pages  # noqa: E402  (the shell's answers)
import acceleration_api  # noqa: E402  (an acceleration start's answers)
import game_api  # noqa: E402  (the game screens' lists)
from command_loop import run_commands  # noqa: E402  (the test's commands on standard input)

LOCK = threading.Lock()
RECORD = []
OVERRIDES = {}  # path -> list of [answer, remaining or None]
HOLDS = {}  # path -> the event its held requests wait for
HOLD_NEW = [False]  # every request that comes is held (hold_new)
HELD = {}  # seq -> the event that request waits for (hold_new)
PENDING = {}  # seq -> path of each request not answered yet
NEXT_SEQ = [0]  # the number of the next request (never reused, "clear" or not)
CONFIG_PASS_PHRASE = "9D2B7A0C5E81F364"

STATE = {
    # credential -> member object of the login-status answer
    "members": {
        "cred-alice": {"uid": "1001", "member_name": "alice", "email": "alice@example.org",
                       "mobile": "", "user_type": "1",
                       "third_bind_info": {"wx": {"is_bind": True, "nickname": "al"}}},
        "cred-kicked": {"uid": "1002", "member_name": "bob", "email": "", "mobile": "", "user_type": "1"},
    },
    "expand": {"icon_url": "", "nickname": "Alice"},
    "real_name": {"in_ip_limit_area": True, "certificated": False},
    "kick_credential": "cred-kicked",
    "proxy_password": "relay-pass-1",
    "version": {"id": 7, "app_version": "9.9.9", "install_file_link": "https://example.org/dl",
                "update_log": "fixes", "constraint": False},
    "client_config": {"TLS_SNI": "[\"a.example\",\"b.example\"]"},
}
STATE.update(game_api.default_state())

PAGES = {
    "/mac/signin": [["loginComplete", {"login_credential": "cred-alice"}]],
    "/mac/cert": [["authComplete", None]],
}

PAGE_TEMPLATE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>test page</title></head>
<body><p>test page</p>
<script>
function note(name) { fetch("/__page_event?name=" + encodeURIComponent(name)); }
function webStopShow() { note("webStopShow"); }
function loginSuccessCallBack() { note("loginSuccessCallBack"); }
var ACTIONS = %s;
function start() {
  if (typeof QWebChannel === "undefined" || typeof qt === "undefined") { note("no-channel"); return; }
  new QWebChannel(qt.webChannelTransport, function (channel) {
    var bridge = channel.objects.bridge;
    note("channel-ready");
    ACTIONS.forEach(function (action) {
      if (action[1] === null) { bridge[action[0]](); } else { bridge[action[0]](action[1]); }
    });
  });
}
if (document.readyState === "complete") { start(); } else { window.addEventListener("load", start); }
</script></body></html>
"""


def openssl(*args, data=None):
    return subprocess.run(["openssl", *args], input=data, check=True, capture_output=True).stdout


def aes_ecb_hex(plain, key_text):
    key = key_text.encode()[:16].ljust(16, b"\0")
    return openssl("enc", "-aes-128-ecb", "-K", key.hex(), "-nosalt", data=plain.encode()).hex()


def make_certificates(workdir):
    ca_key, ca_cert = os.path.join(workdir, "ca.key"), os.path.join(workdir, "ca.pem")
    key, csr, cert = (os.path.join(workdir, n) for n in ("server.key", "server.csr", "server.pem"))
    ext = os.path.join(workdir, "server.ext")
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca_cert,
            "-days", "2", "-subj", "/CN=Corvane test CA")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key, "-CAcreateserial",
            "-out", cert, "-days", "2", "-extfile", ext)
    return cert, key


def parse_body(headers, body):
    kind = headers.get("Content-Type", "")
    parsed = {}
    if kind.startswith("application/json"):
        try:
            parsed["json"] = json.loads(body.decode("utf-8"))
        except ValueError:
            parsed["json_error"] = True
    elif kind.startswith("application/x-www-form-urlencoded"):
        parsed["form"] = dict(urllib.parse.parse_qsl(body.decode("utf-8"), keep_blank_values=True))
    elif kind.startswith("multipart/form-data"):
        message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
            b"Content-Type: " + kind.encode() + b"\r\n\r\n" + body)
        fields, files = {}, []
        for part in message.iter_parts():
            name = part.get_param("name", header="content-disposition")
            filename = part.get_filename()
            content = part.get_payload(decode=True) or b""
            if filename is not None:
                files.append({"name": name, "filename": filename, "content_type": part.get_content_type(),
                              "content": content.decode("utf-8", "replace")})
            else:
                fields[name] = content.decode("utf-8", "replace")
        parsed["fields"], parsed["files"] = fields, files
    return parsed


def take_override(path):
    with LOCK:
        entries = OVERRIDES.get(path)
        if not entries:
            return None
        answer, remaining = entries[0]
        if remaining is not None:
            entries[0][1] -= 1
            if entries[0][1] <= 0:
                entries.pop(0)
        return answer


def default_answer(handler, method, path, query, headers, record):
    credential = headers.get("Login-Credential", "")
    members = STATE["members"]
    shell = shell_pages.answer(path, query, STATE, PAGES)
    if shell is not None:
        return shell
    found = game_api.answer(method, path, query, headers, STATE)
    if found is not None:
        return found
    if path == "/api/common_bll/v1/client/config":
        key = hashlib.md5(CONFIG_PASS_PHRASE.encode()).hexdigest()[:16]
        body = {"ret": 0, "msg": "ok"}
        for name, value in STATE["client_config"].items():
            body[name] = aes_ecb_hex(value, key)
        return 200, body
    if path == "/api/common_bll/v1/external/ntp_time":
        return 200, {"ret": 0, "timestamp": time.time()}
    if path == "/api/common_bll/v2/member/login_status":
        if credential in members:
            return 200, {"ret": 0, "member": members[credential]}
        return 401, {"reason": "expired", "error_msg": "登录已过期"}
    if path == "/api/common_bll/v1/members/expand":
        return (200, dict(ret=0, **STATE["expand"])) if credential in members else (401, {})
    if path == "/api/common_bll/v1/real_name_info":
        return (200, dict(ret=0, **STATE["real_name"])) if credential in members else (401, {})
    if path == "/api/common_bll/v1/action/kicks_device":
        return 200, {"ret": 0, "login_credential": STATE["kick_credential"]}
    if path == "/api/common_bll/v1/guest_login":
        return 200, {"ret": 0, "status": 0, "member": {"uid": "g1", "member_name": "guest",
                                                      "login_credential": "cred-guest"}}
    if path == "/api/common_bll/v1/action/logout":
        return 200, {"ret": 0}
    if path.startswith("/api/common_bll/v1/members/") and path.endswith("/pwd"):
        uid = urllib.parse.unquote(path[len("/api/common_bll/v1/members/"):-len("/pwd")])
        key = hashlib.md5(uid.encode()).hexdigest()[:16]
        return 200, {"ret": 0, "crypto_pwd": aes_ecb_hex(STATE["proxy_password"], key)}
    if path in ("/api/common_bll/v1/external/60/log/action/upload",
                "/api/common_bll/v1/external/all_log/action/upload"):
        return 200, {"ret": 0, "msg": "ok"}
    if path in ("/api/client/submit_try_acct", "/api/client/acct_quality", "/api/client/submit_action_event"):
        return 200, {"ret": 0}
    if path == "/api/common_bll/v2/app_version/new":
        return 200, dict(ret=0, **STATE["version"])
    if path == "/api/common_bll/v1/mac_update/xml":
        return 200, "<rss><channel><title>updates</title></channel></rss>"
    if path in PAGES:
        return 200, ("html", PAGE_TEMPLATE % json.dumps(PAGES[path]))
    if path == "/__page_event":
        return 200, {"ret": 0}
    accelerated = acceleration_api.answer(path, query, STATE)
    if accelerated is not None:
        return accelerated
    return 404, {"ret": -404, "msg": "no such path"}


# The texts a view shows of an answer (names and titles), for "tag_texts".
TAGGED_KEYS = {"name", "title", "notice_title", "game_name_cn", "game_name_en", "host_name", "nickname",
               "app_name", "zone_cn_name", "tag_name", "recommend_area_cn"}


def tag_texts(answer, seq):
    """With STATE "tag_texts" set, each shown text of an answer starts with the number of the request
    it answers, as "<N>": a view then shows which answer its text came from."""
    if isinstance(answer, dict):
        return {key: ("\u27e8%d\u27e9%s" % (seq, value) if key in TAGGED_KEYS and isinstance(value, str)
                      else tag_texts(value, seq)) for key, value in answer.items()}
    if isinstance(answer, list):
        return [tag_texts(value, seq) for value in answer]
    return answer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle_any(self, method):
        url = urllib.parse.urlsplit(self.path)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        record = {"method": method, "path": url.path, "host": self.headers.get("Host", ""),
                  "query": dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True)),
                  "headers": {k: v for k, v in self.headers.items()},
                  "body": body.decode("utf-8", "replace"), "time": time.time()}
        record.update(parse_body(self.headers, body))
        with LOCK:
            seq = record["seq"] = NEXT_SEQ[0]
            NEXT_SEQ[0] += 1
            RECORD.append(record)
            PENDING[seq] = url.path
            held = HELD.setdefault(seq, threading.Event()) if HOLD_NEW[0] else None
        try:
            if held is not None:
                held.wait(600)  # bounded: a test that never releases still ends
                with LOCK:
                    HELD.pop(seq, None)
            self.answer_request(method, url, record, held is not None)
        finally:
            with LOCK:
                PENDING.pop(seq, None)

    def answer_request(self, method, url, record, released=False):
        override = take_override(url.path)
        if override is not None:
            mode = override.get("mode")
            if mode == "no_answer":
                self.close_connection = True
                self.connection.shutdown(2)
                return
            if mode == "slow":
                if not released:  # a request held and let go is answered at once: it waited already
                    time.sleep(float(override.get("delay", 3)))
                override = None
            elif mode == "hold":
                with LOCK:
                    released = HOLDS.setdefault(url.path, threading.Event())
                released.wait(600)  # bounded: a test that never releases still ends
                override = override if "body" in override else None
            elif mode == "not_json":
                self.send(200, "this is not json", "text/plain")
                return
        if override is not None:
            status, answer = int(override.get("status", 200)), override.get("body", {})
        else:
            status, answer = default_answer(self, method, url.path, record["query"], self.headers, record)
        if STATE.get("tag_texts"):
            answer = tag_texts(answer, record["seq"])
        if isinstance(answer, bytes):
            self.send(status, answer, "image/png")
        elif isinstance(answer, tuple):
            self.send(status, answer[1], "text/html; charset=utf-8")
        elif isinstance(answer, str):
            self.send(status, answer, "text/plain; charset=utf-8")
        else:
            self.send(status, json.dumps(answer, ensure_ascii=False), "application/json")

    def send(self, status, text, kind):
        data = text if isinstance(text, bytes) else text.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")

    def do_PUT(self):
        self.handle_any("PUT")

    def do_DELETE(self):
        self.handle_any("DELETE")

    def do_PATCH(self):
        self.handle_any("PATCH")


def handle_command(name, command):
    if name == "answer":
        OVERRIDES.setdefault(command["path"], []).append([command, command.get("times")])
        if command.get("mode") == "hold":
            HOLDS[command["path"]] = threading.Event()
    elif name == "page":
        PAGES[command["path"]] = command["actions"]
    elif name == "set":
        STATE[command["key"]] = command["value"]
    elif name == "release":
        HOLDS.setdefault(command["path"], threading.Event()).set()
    elif name == "hold_new":
        HOLD_NEW[0] = bool(command.get("on"))
    elif name == "release_held":
        low, high = command.get("from", 0), command.get("to")
        for seq, held in HELD.items():
            if seq >= low and (high is None or seq <= high):
                held.set()
    elif name == "pending":
        return [{"seq": seq, "path": path, "held": seq in HELD and not HELD[seq].is_set()}
                for seq, path in sorted(PENDING.items())]
    elif name == "clear":
        for held in list(HOLDS.values()) + list(HELD.values()):
            held.set()
        HOLDS.clear()
        HOLD_NEW[0] = False
        STATE.pop("tag_texts", None)
        RECORD.clear()
        OVERRIDES.clear()
        STATE.update(game_api.default_state())
    elif name == "requests":
        return list(RECORD)
    else:
        return "error: unknown command"
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--state")
    args = parser.parse_args()
    if args.state:
        with open(args.state) as f:
            STATE.update(json.load(f))
    cert, key = make_certificates(args.dir)
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("READY %d" % server.server_address[1], flush=True)
    run_commands(handle_command, LOCK)


if __name__ == "__main__":
    main()
