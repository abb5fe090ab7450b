#!/usr/bin/env python3
"""Checks that the files the unity build compiles in batches also compile on their own.

In a batch a file sees what the files before it included and declared, so a file that lacks an
include of its own still compiles there and fails only in a file-by-file build (-DKV_UNITY=OFF).
This compiles each such file alone, syntax only (no code is made), with its batch's own command
from the build's compile_commands.json; a build must have run first (generated headers, moc files).

    scripts/standalone-check.py [BUILD_DIR] [--jobs N] [--all] [--exact] [--target NAME]...

Only the files a batch could hide a missing include from are compiled: a file is one when the files
before it in its batch reach one of our own files (header or source) that the file does not reach
through its own includes, and that file defines (as a class, alias, macro, free function or
constant at namespace scope) a name the file's text uses or one of its headers only declares ahead
(`class X;`), which the file itself does not define or reach a definition of. The names are read
from the text, not parsed, so this misses what a name alone does not show (an overload, a template
specialisation); --all compiles every batched file.

Each target's outside headers (every <...> include of its batched files, after the batch preamble)
are parsed once into a precompiled header that each file's check starts from: parsing them is most
of a file's time. The check is then exact for our own headers and for what the other files of a
batch declare, the mistakes a batch hides, but it cannot see a missing outside include. --exact
compiles each file from nothing, as a file-by-file build does (several times slower). Prints every
failure with the compiler's messages; exit status 1 when any failed.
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

ROOT = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
BATCH = re.compile(r"/Unity/unity_\d+_(cxx|c)\.(cxx|c)$")
MEMBER = re.compile(r'^#include "(/[^"]+\.(?:cpp|cc|c))"$', re.M)
PREAMBLE = re.compile(r"^#include <[^>]+>$", re.M)
OUTSIDE = re.compile(r"^\s*#\s*include\s*<([^>]+)>", re.M)
OWN = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
# What a file defines at namespace scope (functions and constants only on unindented lines, which
# is where .clang-format puts them), what it declares ahead, and the names its text uses.
DEFINITIONS = [
    re.compile(r"\b(?:class|struct|union|enum(?:\s+class|\s+struct)?)\s+(?:\[\[[^\]]*\]\]\s*)?(\w+)"
               r"(?:\s+final)?\s*(?::[^;{()]*)?\{"),
    re.compile(r"\busing\s+(\w+)\s*="),
    re.compile(r"\btypedef\b[^;]*?\b(\w+)\s*;"),
    re.compile(r"^\s*#\s*define\s+(\w+)", re.M),
    re.compile(r"^(?!\s)(?!return\b)[\w:<>,\*& ]+?[\s\*&](\w+)\s*\(", re.M),
    re.compile(r"^(?!\s)(?:inline\s+|static\s+|extern\s+)*(?:constexpr|const)\b[^=;(]*?\b(\w+)\s*(?:=|\{|;)", re.M),
]
AHEAD = re.compile(r"^\s*(?:class|struct)\s+(\w+)\s*;", re.M)
NAME = re.compile(r"\b[A-Za-z_]\w*\b")
KEYWORDS = set("""alignas alignof asm auto bool break case catch char char8_t char16_t char32_t class concept
const consteval constexpr constinit const_cast continue decltype default delete do double dynamic_cast else
enum explicit export extern false final float for friend goto if inline int long mutable namespace new
noexcept nullptr operator override private protected public register reinterpret_cast requires return
short signed sizeof static static_assert static_cast struct switch template this thread_local throw true
try typedef typeid typename union unsigned using virtual void volatile wchar_t while int8_t int16_t int32_t
int64_t uint8_t uint16_t uint32_t uint64_t size_t ssize_t""".split())


class Sources:
    """Our own files as text: their includes of our files, and the names they define and declare ahead."""

    def __init__(self):
        self.texts, self.defined, self.reached = {}, {}, {}

    def text(self, path):
        if path not in self.texts:
            with open(path, encoding="utf-8", errors="replace") as f:
                self.texts[path] = f.read()
        return self.texts[path]

    def defines(self, path):
        if path not in self.defined:
            self.defined[path] = {name for pattern in DEFINITIONS for name in pattern.findall(self.text(path))}
        return self.defined[path]

    def reach(self, path, folders):
        """The file and every file of ours its includes reach (each include taken, whatever #if holds it)."""
        key = (path, folders)
        if key not in self.reached:
            seen, stack = {path}, [path]
            while stack:
                current = stack.pop()
                for name in OWN.findall(self.text(current)):
                    for base in (os.path.dirname(current),) + folders:
                        candidate = os.path.realpath(os.path.join(base, name))
                        if os.path.isfile(candidate):
                            if candidate.startswith(ROOT + os.sep) and candidate not in seen:
                                seen.add(candidate)
                                stack.append(candidate)
                            break
            self.reached[key] = seen
        return self.reached[key]


def include_folders(arguments):
    folders = []
    for index, word in enumerate(arguments):
        if word.startswith("-I") and len(word) > 2:
            folders.append(word[2:])
        elif word in ("-I", "-isystem", "-iquote") and index + 1 < len(arguments):
            folders.append(arguments[index + 1])
    return tuple(folder for folder in folders if os.path.realpath(folder).startswith(ROOT + os.sep))


def could_hide(sources, arguments, members):
    """The members after the first whose batch could hide a missing include from them."""
    folders = include_folders(arguments)
    before, chosen = set(), []
    for index, path in enumerate(members):
        own = sources.reach(os.path.realpath(path), folders)
        if index > 0:
            offered = set()
            for other in before - own:
                offered |= sources.defines(other)
            if offered:
                available = set()
                for mine in own:
                    available |= sources.defines(mine)
                wanted = set(NAME.findall(sources.text(os.path.realpath(path))))
                for mine in own:
                    wanted.update(AHEAD.findall(sources.text(mine)))
                if (wanted & offered) - available - KEYWORDS:
                    chosen.append(path)
        before |= own
    return chosen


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
    parser.add_argument("--all", action="store_true", help="every batched file")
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
    jobs, sources = [], Sources()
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
                chosen = members[1:] if pch else members
                if not options.all:
                    chosen = could_hide(sources, arguments, members)
                for path in chosen:
                    jobs.append(pool.submit(check, directory, list(arguments), pch, path))
        failed = []
        for job in concurrent.futures.as_completed(jobs):
            path, status, output = job.result()
            if status != 0:
                failed.append(path)
                print("FAILED on its own: %s\n%s" % (os.path.relpath(path), output), flush=True)
    took = time.monotonic() - started
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    print("%d files of %d unity batches compiled on their own in %.0f s (%.0f s of processor time)%s: %s" %
          (len(jobs), len(found), took, usage.ru_utime + usage.ru_stime, " (exact)" if options.exact else "",
           "%d FAILED" % len(failed) if failed else "all compile"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
