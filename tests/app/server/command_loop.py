"""The command loop the app's test peers share: the test writes one JSON command a line to the
peer's standard input ({"id": ..., "cmd": NAME, ...}) and reads one answer line for each,
{"id": ..., "reply": ...}, so it can match answers to commands even if something else ever writes to
the peer's standard output. A malformed command is answered with "error: ..."; the end of input
(the test is done with the peer) ends the process."""

import json
import os
import sys


def run_commands(handle, lock):
    """Answers each command with handle(name, command), called under lock; "ok" when it returns None."""
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        reply, ident = "ok", None
        try:
            command = json.loads(line)
            ident = command.get("id")
            with lock:
                answer = handle(command.get("cmd"), command)
            if answer is not None:
                reply = answer
        except (ValueError, KeyError, AttributeError, OSError) as error:
            reply = "error: " + str(error)
        print(json.dumps({"id": ident, "reply": reply}, ensure_ascii=False), flush=True)
    os._exit(0)
