#!/usr/bin/env python3
"""Checks that the files the unity build compiles in batches also compile on their own.

In a batch a file sees what the files before it included and declared, so a file that lacks an
include of its own still compiles there and fails only in a file-by-file build (-DKV_UNITY=OFF).
This compiles each such file alone, syntax only (no code is made), with its batch's own command
from the build's compile_commands.json; a build must have run first (generated headers, moc files).

    scripts/standalone-check.py [BUILD_DIR] [--jobs N] [--exact] [--target NAME]...

By default each target's outside headers (every <...> include of its batched files, after the
batch preamble) are parsed once into a precompiled header that each file's check starts from:
parsing them is most of a file's time. The check is then exact for our own headers and for
what the other files of a batch declare, the mistakes a batch hides, but it cannot see a missing
outside include. --exact compiles each file from nothing, as a file-by-file build does (several
times slower). Prints every failure with the compiler's messages; exit status 1 when any failed.
"""

import argparse
import concurrent.futures
import hashlib
import json
import os
import re
import resource
import shlex
import subprocess
import sys
import time

BATCH = re.compile(r"/Unity/unity_\d+_(cxx|c)\.(cxx|c)$")
MEMBER = re.compile(r'^#include "(/[^"]+\.(?:cpp|cc|c))"$', re.M)
PREAMBLE = re.compile(r"^#include <[^>]+>$", re.M)
OUTSIDE = re.compile(r"^\s*#\s*include\s*<([^>]+)>", re.M)


def base_arguments(entry):
    """The batch's command without its source, output and dependency-file arguments."""
    words = shlex.split(entry["command"])
    kept, skip = [], False
    for word in words:
        if skip:
            skip = False
        elif word in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
        elif word in ("-c", "-MD", "-MMD") or word == entry["file"]:
            continue
        else:
            kept.append(word)
    return kept


def batches(build, targets):
    """(directory, base arguments, preamble lines, member files) of every unity batch (of the targets)."""
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    found = []
    for entry in entries:
        if not BATCH.search(entry["file"]):
            continue
        if targets and not any("/%s.dir/" % target in entry["file"] for target in targets):
            continue
        with open(entry["file"], encoding="utf-8") as f:
            text = f.read()
        members = MEMBER.findall(text)
        head = text.split('#include "', 1)[0]
        language = "c-header" if entry["file"].endswith(".c") else "c++-header"
        found.append((entry["directory"], base_arguments(entry) + ["-x", language], PREAMBLE.findall(head), members))
    return found


def outside_includes(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return OUTSIDE.findall(f.read())


def make_pch(build, directory, arguments, preamble, files):
    """The precompiled outside headers of one command's files; None when they do not compile together."""
    names = sorted({name for path in files for name in outside_includes(path)})
    text = "\n".join(preamble + ["#include <%s>" % name for name in names]) + "\n"
    key = hashlib.sha256(("\0".join(arguments) + "\0" + text).encode()).hexdigest()[:16]
    folder = os.path.join(os.path.abspath(build), "standalone-check", key)
    header = os.path.join(folder, "outside.h")
    if os.path.exists(header + ".gch"):
        return header
    os.makedirs(folder, exist_ok=True)
    with open(header, "w", encoding="utf-8") as f:
        f.write(text)
    done = subprocess.run(arguments + [header, "-o", header + ".gch"], cwd=directory,
                          capture_output=True, text=True)
    if done.returncode != 0:
        print("note: the outside headers of %s do not compile as one header; its files are checked exactly"
              % os.path.relpath(files[0]), file=sys.stderr)
        return None
    return header


def check(directory, arguments, pch, path):
    # Without the header's language option (the last two words), which would apply to the source too.
    command = arguments[:-2] + ["-fsyntax-only"] + (["-include", pch] if pch else []) + [path]
    done = subprocess.run(command, cwd=directory, capture_output=True, text=True)
    return path, done.returncode, done.stdout + done.stderr


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--exact", action="store_true")
    parser.add_argument("--target", action="append", help="only the batches of this target")
    options = parser.parse_args()
    started = time.monotonic()
    found = batches(options.build, options.target)
    if not found:
        print("no unity batches in %s (configured with -DKV_UNITY=OFF, or not configured)" % options.build)
        return 0
    # One precompiled header per distinct command (a target's batches share theirs).
    groups = {}
    for directory, arguments, preamble, members in found:
        group = groups.setdefault((directory, tuple(arguments)), {"preamble": preamble, "batches": []})
        group["batches"].append(members)
    jobs = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=options.jobs) as pool:
        pchs = {}
        if not options.exact:
            for (directory, arguments), group in groups.items():
                files = [path for members in group["batches"] for path in members]
                pchs[(directory, arguments)] = pool.submit(make_pch, options.build, directory, list(arguments),
                                                           group["preamble"], files)
        for (directory, arguments), group in groups.items():
            pch = pchs[(directory, arguments)].result() if not options.exact else None
            for members in group["batches"]:
                # The first file of a batch sees only the preamble there, which the precompiled
                # header holds too: with it, that file compiles as in its batch.
                for path in members[1:] if pch else members:
                    jobs.append(pool.submit(check, directory, list(arguments), pch, path))
        failed = []
        for job in concurrent.futures.as_completed(jobs):
            path, status, output = job.result()
            if status != 0:
                failed.append(path)
                print("FAILED on its own: %s\n%s" % (os.path.relpath(path), output))
    took = time.monotonic() - started
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    print("%d files of %d unity batches compiled on their own in %.0f s (%.0f s of processor time)%s: %s" %
          (len(jobs), len(found), took, usage.ru_utime + usage.ru_stime, " (exact)" if options.exact else "",
           "%d FAILED" % len(failed) if failed else "all compile"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
