#!/usr/bin/env python3
"""The HTTPS endpoint of the real-time delay reports, for the engine's tests: it takes POST
requests over TLS (certificate and key of the test's own CA), records each one as a line of JSON
({"path", "headers", "body"}) in --record, and answers with --status (200 by default) and the body
"ok". Prints "READY {"port": N}" once listening on 127.0.0.1.
"""

import argparse
import http.server
import json
import ssl
import sys


def make_handler(record, status):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length).decode("utf-8", "replace")
            with open(record, "a") as out:
                out.write(json.dumps({"path": self.path, "headers": dict(self.headers.items()), "body": body}) + "\n")
            answer = b"ok"
            self.send_response(status)
            self.send_header("Content-Length", str(len(answer)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(answer)

        def log_message(self, *args):
            pass

    return Handler


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--status", type=int, default=200)
    args = parser.parse_args(argv)
    server = http.server.HTTPServer(("127.0.0.1", 0), make_handler(args.record, args.status))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("READY " + json.dumps({"port": server.server_address[1]}), flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main(sys.argv[1:])
