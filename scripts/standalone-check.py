#!/usr/bin/env python3
"""Checks that the files the unity build compiles in batches also compile on their own.

In a batch a file sees what the files before it included and declared, so a file that lacks an
include of its own still compiles there and fails only in a file-by-file build (-DKV_UNITY=OFF).
This compiles each such file alone, syntax only (no code is made), with its batch's own command
from the build's compile_commands.json; a build must have run first (generated headers, moc files).

    scripts/standalone-check.py [BUILD_DIR] [--jobs N] [--all] [--exact] [--target NAME]...
                                [--outside NAME]... [--outside-all]

Only the files a batch could hide a missing include from are compiled: a file is one when the files
before it in its batch reach one of our own files (header or source) that the file does not reach
through its own includes, and that file defines (as a class, alias, macro, free function or
constant at namespace scope) a name the file's text uses or one of its headers only declares ahead
(`class X;`), which the file itself does not define or reach a definition of. The names are read
from the text, not parsed, so this misses what a name alone does not show (an overload, a template
specialisation); --all compiles every batched file. Each target's outside headers (every <...>
include of its batched files, after the batch preamble) are parsed once into a precompiled header
that each file's check starts from: exact for our own headers, but blind to a missing outside one.

The files of the targets named with --outside (every target's with --outside-all) are checked for a
missing outside include too (Qt's, the standard library's): the preprocessor lists every header each
file reaches on its own and every header its batch's preamble and the files before it reach, and a
file is compiled when its batch offers an outside header the file does not reach itself (almost
every file after a batch's first). Such a file starts from a precompiled header only of outside
headers whose every header brought is among what the file reaches by its own includes anyway, so it
hides nothing; a target's files share a few of them, chosen for the parsing they save, and a file
that can take none is compiled from nothing. That costs several times the check of our own headers
alone. --exact compiles every file from nothing. Prints every failure with the compiler's messages;
exit status 1 when any failed.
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
TARGET = re.compile(r"/([^/]+)\.dir/Unity/")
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


def with_compiler(arguments, compiler):
    """The build's command run by another compiler (for C files, its C sibling: clang++ -> clang); gcc's own
    warning options, which it does not know, are left to the build (the clang builds' own allowance too)."""
    if not compiler:
        return arguments
    c_file = arguments[-1] == "c-header"
    name = compiler[:-2] if c_file and compiler.endswith("++") else compiler
    return [name] + arguments[1:-2] + ["-Wno-unknown-warning-option", "-Wno-ambiguous-reversed-operator"] + arguments[-2:]


def clang(arguments):
    return "clang" in os.path.basename(arguments[0])


def batches(build, targets, compiler=None):
    """(directory, base arguments, preamble lines, member files, target) of every unity batch (of the targets)."""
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
        found.append((entry["directory"], with_compiler(base_arguments(entry) + ["-x", language], compiler),
                      PREAMBLE.findall(head), members, TARGET.search(entry["file"]).group(1)))
    return found


# Outside headers that may go into a precompiled header: the C library's and the kernel's stay
# out, as the order they come in matters (cmake/Unity.cmake, the batch preamble).
SYSTEM_FOLDERS = ("sys/", "linux/", "net/", "netinet/", "arpa/", "asm/", "bits/")


def shareable(name):
    return not name.startswith(SYSTEM_FOLDERS) and (not name.endswith(".h") or "/" in name)


def language(arguments):
    """The batch command's language, from its last two words (-x c++-header or c-header)."""
    return "c" if arguments[-1] == "c-header" else "c++"


def scan(directory, arguments, path=None, text=None):
    """Every file the source (a path, or text) reaches, as the preprocessor lists it; None when it fails."""
    command = arguments[:-2] + ["-M"]
    command += [path] if path else ["-x", language(arguments), "-"]
    done = subprocess.run(command, cwd=directory, input=text, capture_output=True, text=True)
    if done.returncode != 0:
        return None
    words = done.stdout.replace("\\\n", " ").split()[1:]
    return frozenset(os.path.realpath(os.path.join(directory, word)) for word in words)


def outside_includes(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return OUTSIDE.findall(f.read())


class Group:
    """The batches that share one compile command, what their files reach, and the precompiled headers."""

    def __init__(self, directory, arguments, preamble):
        self.directory, self.arguments, self.preamble = directory, arguments, preamble
        self.outside = False
        self.batches, self.reached, self.brings, self.takes, self.headers = [], {}, {}, {}, []

    def files(self):
        return [path for members in self.batches for path in members]

    def outside_names(self, sources):
        folders = include_folders(self.arguments)
        names = set()
        for path in self.files():
            for mine in sources.reach(os.path.realpath(path), folders):
                names.update(name for name in OUTSIDE.findall(sources.text(mine)) if shareable(name))
        return sorted(names)

    def could_miss_outside(self, members):
        """The members whose batch (the preamble, the files before them) offers an outside header they do not reach."""
        before = self.reached.get(None) or frozenset()
        chosen = []
        for path in members:
            own = self.reached.get(path)
            if own is None or any(not header.startswith(ROOT + os.sep) for header in before - own):
                chosen.append(path)
            before |= own or frozenset()
        return chosen

    def choose_headers(self, files):
        """A few sets of outside headers to precompile, each taken by several files, the heaviest first.

        A file takes a header when everything the header brings is among what the file reaches; a
        set is worth what its headers bring, times the files that take all of them."""
        takes = {path: {name for name, brought in self.brings.items() if brought <= self.reached[path]}
                 for path in files if self.reached.get(path) is not None}
        left = set(takes)
        while len(left) > 1 and len(self.headers) < 4:
            chosen, takers, brought = [], set(left), frozenset()
            while True:
                best = None
                for name in sorted(self.brings):
                    if name in chosen:
                        continue
                    with_it = {path for path in takers if name in takes[path]}
                    if len(with_it) < 2:
                        continue
                    more = brought | self.brings[name]
                    worth = len(with_it) * len(more)
                    if worth > (best[2] if best else len(takers) * len(brought)):
                        best = (name, with_it, worth, more)
                if best is None:
                    break
                chosen.append(best[0])
                takers, brought = best[1], best[3]
            if not chosen:
                break
            self.headers.append(sorted(chosen))
            left -= takers
        self.takes = takes

    def header_for(self, path):
        """The index of the heaviest chosen set the file takes whole; None when it takes none."""
        takes = self.takes.get(path)
        if not takes:
            return None
        best, best_weight = None, 0
        for index, names in enumerate(self.headers):
            if set(names) <= takes:
                weight = len(frozenset().union(*(self.brings[n] for n in names)))
                if weight > best_weight:
                    best, best_weight = index, weight
        return best


def make_pch(build, directory, arguments, lines, what):
    """The precompiled header of these include lines; None when they do not compile together."""
    text = "".join(line + "\n" for line in lines)
    key = hashlib.sha256(("\0".join(arguments) + "\0" + text).encode()).hexdigest()[:16]
    folder = os.path.join(os.path.abspath(build), "standalone-check", key)
    header = os.path.join(folder, "outside.h")
    made = header + (".pch" if clang(arguments) else ".gch")
    if os.path.exists(made):
        return header
    os.makedirs(folder, exist_ok=True)
    with open(header, "w", encoding="utf-8") as f:
        f.write(text)
    done = subprocess.run(arguments + [header, "-o", made], cwd=directory, capture_output=True, text=True)
    if done.returncode != 0:
        print("note: %s do not compile as one header; the files that take them are checked from nothing" % what,
              file=sys.stderr)
        return None
    return header


def check(directory, arguments, pch, path):
    # Without the header's language option (the last two words), which would apply to the source too.
    taken = (["-include-pch", pch + ".pch"] if clang(arguments) else ["-include", pch]) if pch else []
    command = arguments[:-2] + ["-fsyntax-only"] + taken + [path]
    done = subprocess.run(command, cwd=directory, capture_output=True, text=True)
    return path, done.returncode, done.stdout + done.stderr


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--exact", action="store_true", help="every file from nothing, no precompiled header")
    parser.add_argument("--all", action="store_true", help="every batched file")
    parser.add_argument("--target", action="append", help="only the batches of this target")
    parser.add_argument("--outside", action="append", default=[],
                        help="the files of this target are checked for missing outside includes too")
    parser.add_argument("--outside-all", action="store_true", help="every target's files are (slower)")
    parser.add_argument("--compiler", help="check with this compiler, with the build's flags (clang++: its "
                        "precompiled headers are read as needed, which halves the check's time)")
    options = parser.parse_args()
    started = time.monotonic()
    found = batches(options.build, options.target, options.compiler)
    if not found:
        print("no unity batches in %s (configured with -DKV_UNITY=OFF, or not configured)" % options.build)
        return 0
    groups = {}
    for directory, arguments, preamble, members, target in found:
        key = (directory, tuple(arguments))
        group = groups.setdefault(key, Group(directory, list(arguments), preamble))
        group.batches.append(members)
        group.outside = options.outside_all or target in options.outside
    sources = Sources()
    with concurrent.futures.ThreadPoolExecutor(max_workers=options.jobs) as pool:
        # For the outside check: what each file, each batch preamble and each shareable outside
        # header reaches.
        scans = {}
        for key, group in groups.items():
            if not group.outside:
                continue
            scans[(key, None)] = pool.submit(scan, group.directory, group.arguments,
                                             text="".join(line + "\n" for line in group.preamble))
            for path in group.files():
                scans[(key, path)] = pool.submit(scan, group.directory, group.arguments, path)
            if not options.exact:
                for name in group.outside_names(sources):
                    scans[(key, "<%s>" % name)] = pool.submit(scan, group.directory, group.arguments,
                                                              text="#include <%s>\n" % name)
        for (key, what), job in scans.items():
            group = groups[key]
            if what is not None and what.startswith("<"):
                if job.result() is not None:
                    group.brings[what[1:-1]] = job.result()
            else:
                group.reached[what] = job.result()
        jobs = []
        header_count = 0
        for key, group in groups.items():
            chosen = []
            for members in group.batches:
                if options.all:
                    picked = set(members)
                elif group.outside:
                    picked = set(group.could_miss_outside(members)) | set(could_hide(sources, group.arguments,
                                                                                       members))
                else:
                    # From a header of all the target's outside headers and the preamble, the first
                    # file of a batch compiles as in its batch.
                    picked = set(could_hide(sources, group.arguments, members)) - {members[0]}
                chosen += [path for path in members if path in picked]
            pchs, choose = [], lambda path: None
            if options.exact:
                pass
            elif group.outside:
                group.choose_headers(chosen)
                pchs = [pool.submit(make_pch, options.build, group.directory, group.arguments,
                                    ["#include <%s>" % name for name in names], ", ".join(names))
                        for names in group.headers]
                choose = group.header_for
            else:
                names = sorted({name for path in group.files() for name in outside_includes(path)})
                pchs = [pool.submit(make_pch, options.build, group.directory, group.arguments,
                                    group.preamble + ["#include <%s>" % name for name in names],
                                    "the outside headers of %s" % os.path.relpath(group.files()[0]))]
                choose = lambda path: 0  # noqa: E731
            header_count += len(pchs)
            for path in chosen:
                index = choose(path)
                jobs.append(pool.submit(lambda g=group, p=path, i=index, h=pchs: check(
                    g.directory, g.arguments, h[i].result() if i is not None else None, p)))
        failed = []
        for job in concurrent.futures.as_completed(jobs):
            path, status, output = job.result()
            if status != 0:
                failed.append(path)
                print("FAILED on its own: %s\n%s" % (os.path.relpath(path), output), flush=True)
    took = time.monotonic() - started
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    print("%d files of %d unity batches compiled on their own (%d precompiled headers) in %.0f s "
          "(%.0f s of processor time)%s: %s" %
          (len(jobs), len(found), header_count, took, usage.ru_utime + usage.ru_stime,
           " (exact)" if options.exact else "", "%d FAILED" % len(failed) if failed else "all compile"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
