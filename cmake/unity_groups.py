#!/usr/bin/env python3
"""Puts a target's sources into unity batches whose files do not collide.

    unity_groups.py BATCH_SIZE LIST_FILE

LIST_FILE holds one source path a line. Prints "<group> <path>" for each file that joins a batch;
a file left out is compiled on its own. Each file's file-local names are read from its text: names
declared at namespace scope inside an anonymous namespace or as static, and the macros it defines.
Two files that share such a name never share a batch. A file is left out when it defines a macro
before one of its includes (it changes what a header means, which a header included earlier in the
batch would not see), or includes a kernel header that redefines the C library's network types
(<linux/tcp.h>, ...; <linux/if.h> is fine, as
cmake/Unity.cmake starts each batch with <net/if.h>). The reading is coarse on purpose: it may keep apart files that would have
fitted, never the other way round for the forms it knows (cmake/Unity.cmake says what it cannot see).
"""
import os
import re
import sys

TOKEN = re.compile(r"[A-Za-z_]\w*|::|\d[\w.']*|\S")
KEYWORDS = {"const", "constexpr", "static", "inline", "extern", "thread_local", "volatile", "mutable",
            "unsigned", "signed", "long", "short", "int", "char", "bool", "void", "float", "double", "auto",
            "typename", "template", "operator", "noexcept", "override", "final", "consteval", "constinit",
            "return", "decltype", "struct", "class", "enum", "union", "using", "typedef", "namespace"}


def strip(text):
    """The text without comments, string and character literals; preprocessor lines kept apart."""
    out, directives, i, n = [], [], 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c == "#" or (line_start and c in " \t" and text[i:].lstrip(" \t").startswith("#")):
            j = i
            while True:
                e = text.find("\n", j)
                if e < 0:
                    e = n
                if e > 0 and text[e - 1] == "\\":
                    j = e + 1
                    continue
                break
            directives.append((len(out), re.sub(r"/\*.*?\*/|//.*", "", text[i:e].replace("\\\n", " "))))
            i = e
            continue
        if text.startswith("//", i):
            e = text.find("\n", i)
            i = n if e < 0 else e
            continue
        if text.startswith("/*", i):
            e = text.find("*/", i + 2)
            i = n if e < 0 else e + 2
            out.append(" ")
            continue
        m = re.match(r'(?:u8|[uUL])?R"([^(\s]*)\(', text[i:i + 40])
        if m and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            end = text.find(")" + m.group(1) + '"', i + m.end())
            i = n if end < 0 else end + len(m.group(1)) + 2
            out.append(' "" ')
            continue
        if c == '"' or (c == "'" and not (i > 0 and text[i - 1].isalnum())):
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            i = j + 1
            out.append(' "" ')
            continue
        out.append(c)
        if c == "\n":
            line_start = True
        elif not c.isspace():
            line_start = False
        i += 1
    return "".join(out), directives


def declared_name(tokens):
    """The name a namespace-scope statement declares, or None."""
    toks = [t for t in tokens if t not in ("[[", "]]")]
    # Skip a leading template header.
    while toks and toks[0] == "template":
        depth, k = 0, 1
        while k < len(toks):
            if toks[k] == "<":
                depth += 1
            elif toks[k] == ">":
                depth -= 1
                if depth == 0:
                    break
            k += 1
        toks = toks[k + 1:]
    rest = [t for t in toks if t not in ("static", "inline", "constexpr", "const", "extern", "thread_local")]
    if not rest:
        return None
    if rest[0] in ("struct", "class", "union", "enum"):
        k = 1
        if k < len(rest) and rest[k] in ("class", "struct"):
            k += 1
        if k < len(rest) and re.match(r"[A-Za-z_]\w*$", rest[k]):
            if k + 1 >= len(rest) or rest[k + 1] in ("{}", "{", ":", "final", ";"):
                return rest[k]
            rest = rest[k:]
        else:
            return None
    if rest[0] == "using":
        if len(rest) > 2 and rest[2] == "=":
            return rest[1]
        return None
    if rest[0] == "typedef":
        idents = [t for t in rest if re.match(r"[A-Za-z_]\w*$", t)]
        return idents[-1] if idents else None
    angle, last, prev = 0, None, None
    for k, t in enumerate(rest):
        if t == "<":
            angle += 1
        elif t == ">" and angle:
            angle -= 1
        elif angle == 0 and t in ("(", "=", "{", "[", ";", ",", ":"):
            if t == "(" and last and re.match(r"[A-Z][A-Z0-9_]*$", last) and k == 1 + rest.index(last):
                # A macro at namespace scope (TEST, MATCHER, ...): the name it makes, if any.
                if last.startswith("MATCHER") and len(rest) > k + 1:
                    return rest[k + 1]
                return None
            break
        if re.match(r"[A-Za-z_]\w*$", t) and t not in KEYWORDS:
            last = t if prev != "::" else None
        elif t == "operator":
            last = None
        prev = t
    return last


ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
INCLUDE_ROOTS = [os.path.join(ROOT, d) for d in ("helper", "tests", "app", "tests/app/support", "")]
KERNEL_NET = re.compile(r"#\s*include\s*<linux/(tcp|udp|ip|in|in6)\.h>")
QUOTED = re.compile(r'#\s*include\s*"([^"]+)"')
_kernel_cache = {}


def includes_kernel_net_header(path, depth=0):
    """Whether the file, or a header of ours it includes, includes a kernel header that redefines
    the C library's network types (<linux/tcp.h>, ...; <linux/if.h> is fine, as
cmake/Unity.cmake starts each batch with <net/if.h>)."""
    path = os.path.normpath(path)
    if path in _kernel_cache:
        return _kernel_cache[path]
    _kernel_cache[path] = False
    try:
        text = open(path, encoding="utf-8", errors="replace").read()
    except OSError:
        return False
    found = bool(KERNEL_NET.search(text))
    if not found and depth < 8:
        for name in QUOTED.findall(text):
            for root in [os.path.dirname(path)] + INCLUDE_ROOTS:
                candidate = os.path.join(root, name)
                if os.path.isfile(candidate):
                    if includes_kernel_net_header(candidate, depth + 1):
                        found = True
                    break
            if found:
                break
    _kernel_cache[path] = found
    return found


def scan(code, everything):
    """Names declared at namespace scope (with everything, all of them; else the file-local ones)
    and the namespaces opened with `using namespace` there, from a stripped text."""
    names, usings = set(), set()
    tokens = TOKEN.findall(code)
    # scope stack: "ns", "anon", "block"
    stack, stmt, k = [], [], 0
    n = len(tokens)

    def at_namespace_scope():
        return all(s in ("ns", "anon") for s in stack)

    while k < n:
        t = tokens[k]
        if not at_namespace_scope():
            if t == "{":
                stack.append("block")
            elif t == "}":
                stack.pop()
            k += 1
            continue
        if t == "using" and not stmt and tokens[k + 1:k + 2] == ["namespace"]:
            j = k + 2
            while j < n and tokens[j] != ";":
                j += 1
            directive = "".join(tokens[k + 2:j])
            if not directive.endswith("_literals"):
                usings.add(directive)
            k = j + 1
            continue
        if t == "namespace" and not stmt:
            j = k + 1
            while j < n and tokens[j] not in ("{", ";", "="):
                j += 1
            if j < n and tokens[j] == "{":
                stack.append("anon" if j == k + 1 else "ns")
                k = j + 1
                continue
            k = j + 1
            continue
        if t == "extern" and tokens[k + 1:k + 4] == ['"', '"', "{"]:
            stack.append("ns")
            k += 4
            continue
        if t == "}":
            if stack:
                stack.pop()
            stmt = []
            k += 1
            continue
        if t == ";":
            record(names, stmt, stack, everything)
            stmt = []
            k += 1
            continue
        if t == "{":
            record(names, stmt, stack, everything)
            is_function = "(" in stmt and "=" not in stmt and not (stmt and stmt[0] in ("struct", "class", "enum"))
            depth, k = 1, k + 1
            while k < n and depth:
                if tokens[k] == "{":
                    depth += 1
                elif tokens[k] == "}":
                    depth -= 1
                k += 1
            if is_function:
                stmt = []
            else:
                stmt.append("{}")
            continue
        stmt.append(t)
        k += 1
    used = {t for t in tokens if t[0].isalpha() or t[0] == "_"}
    return names, usings, used


STACK_INCLUDE = re.compile(r'#\s*include\s*"(lwip/(?!StackTcp\.h)[\w/]+\.h|tcp_opts\.h)"')
TESTS = os.path.join(ROOT, "tests") + os.sep
_header_cache = {}


def test_headers(path, seen):
    """The tests' own headers the file includes, directly or through one another."""
    try:
        text = open(path, encoding="utf-8", errors="replace").read()
    except OSError:
        return
    for name in QUOTED.findall(text):
        for root in [os.path.dirname(path)] + INCLUDE_ROOTS:
            candidate = os.path.normpath(os.path.join(root, name))
            if os.path.isfile(candidate):
                if candidate.startswith(TESTS) and candidate.endswith(".h") and candidate not in seen:
                    seen.add(candidate)
                    test_headers(candidate, seen)
                break


def header_facts(header):
    if header not in _header_cache:
        text = open(header, encoding="utf-8", errors="replace").read()
        code, _ = strip(text)
        names, _, used = scan(code, True)
        _header_cache[header] = (names, used, bool(STACK_INCLUDE.search(text)))
    return _header_cache[header]


def file_names(path):
    """What decides which files the file may share a batch with: its file-local names, whether it
    must compile on its own, its key (files of one batch share it), the identifiers it and the
    tests' headers it includes use, and the names those headers declare (name: header)."""
    try:
        text = open(path, encoding="utf-8", errors="replace").read()
    except OSError:
        return set(), True, None, set(), {}
    code, directives = strip(text)
    alone = False
    seen_define = False
    macros = set()
    for _, d in directives:
        m = re.match(r"\s*#\s*(define|include|undef)\s*(\w+)?", d)
        if not m:
            continue
        if m.group(1) in ("define", "undef"):
            seen_define = True
            if m.group(2):
                macros.add("#" + m.group(2))
        elif seen_define:
            alone = True
    if includes_kernel_net_header(path):
        alone = True
    names, usings, used = scan(code, False)
    names |= macros
    # The stack core's headers define TCP_MSS, as the C library's <netinet/tcp.h> does (which Asio
    # includes): a file that includes them itself (not through lwip/StackTcp.h, which reconciles
    # the two), or through a test header, shares batches only with such files.
    stack = bool(STACK_INCLUDE.search(text))
    # The tests' own headers are not shared by the whole tree as the engine's are: a name one of them
    # declares may be declared otherwise by another, and what they use meets the batch's file-local
    # names as the file's own code does.
    headers = set()
    test_headers(path, headers)
    declared = {}
    for header in sorted(headers):
        header_names, header_used, header_stack = header_facts(header)
        used = used | header_used
        stack = stack or header_stack
        for name in header_names:
            declared.setdefault(name, header)
    return names, alone, (stack, tuple(sorted(usings))), used, declared


def record(names, stmt, stack, everything):
    if not stmt or "{}" in stmt[:1]:
        return
    if everything or "anon" in stack or "static" in stmt[:4]:
        name = declared_name([t for t in stmt if t != "{}"])
        if name:
            names.add(name)


def main():
    size = int(sys.argv[1])
    files = [line.strip() for line in open(sys.argv[2]) if line.strip()]
    # [names, count, key, identifiers used, names of the tests' headers]: files share a batch only
    # with files of the same key, which says whether they include the stack core's headers and which
    # namespaces they open with `using namespace` at namespace scope (a directive reaches the files
    # after it in the batch).
    groups = []
    for path in files:
        if not path.endswith((".cpp", ".cc", ".cxx", ".c")):
            continue
        names, alone, key, used, declared = file_names(path)
        if alone:
            continue
        chosen = None
        for index in range(len(groups) - 1, -1, -1):
            group = groups[index]
            # No file-local name of one file may be declared or even named in another: a name of
            # the same spelling from elsewhere would be hidden by it, or clash with it. A name the
            # tests' headers declare comes from the same header in every file of the batch.
            if (group[1] < size and group[2] == key and not (group[0] & used) and not (group[3] & names)
                    and all(group[4].get(name, header) == header for name, header in declared.items())):
                chosen = index
                break
        if chosen is None:
            groups.append([set(), 0, key, set(), {}])
            chosen = len(groups) - 1
        groups[chosen][0].update(names)
        groups[chosen][3].update(used)
        groups[chosen][4].update(declared)
        groups[chosen][1] += 1
        print(f"{chosen} {path}")


if __name__ == "__main__":
    main()
