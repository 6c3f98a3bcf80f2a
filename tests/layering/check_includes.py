#!/usr/bin/env python3
# The layering of the source tree, checked on its `#include "..."` lines.
# Layers from the bottom: the portable runtime (utils/, utils/unix/), the task
# library (tasks/, include/horvats9.h), the IPC area that rests on it
# (utils/unix/ipc/), the streams (strm/), the request protocol (cmdseq/),
# then the upper subsystems (esql/, odbc/, odbcfront/, vostras/, launcher/).
# A file includes only its own layer and those below; the resource compiler
# (resources/) takes only the runtime. outside/, tests/, fuzz/, bench/ and
# demo/ stand apart and may include anything, but nothing else includes them.
# Inside a layer, a few directions are kept as well (RULES_WITHIN), the
# tools library keeps away from the client library's own layers (RULES_APART),
# and a few files are held to a short list of what they include (RULES_ONLY):
# the driver front, and the decimal module that other deliverables link alone.
#
#   check_includes.py SOURCE_DIR     prints file:line and the rule per break;
#                                    exit status 1 when there is one
#   check_includes.py --self-check   runs the checker over a small tree with
#                                    one break of each kind
import os
import re
import sys
import tempfile

# (group, path prefixes); the longest matching prefix decides.
GROUPS = [
    ("export", ["include/zrv_export.h"]),
    ("utils", ["utils/"]),
    ("tasks", ["tasks/", "include/horvats9.h"]),
    ("ipc", ["utils/unix/ipc/"]),
    ("strm", ["strm/"]),
    ("cmdseq", ["cmdseq/"]),
    ("upper", ["esql/", "odbc/", "odbcfront/", "vostras/", "launcher/", "include/tamso9.h", "include/vostra9.h"]),
    ("resources", ["resources/"]),
    ("apart", ["outside/", "tests/", "fuzz/", "bench/", "demo/", "scripts/"]),
]

LAYERS = ["utils", "tasks", "ipc", "strm", "cmdseq", "upper"]
NAMES = {
    "utils": "utils/",
    "tasks": "the task library (tasks/, horvats9.h)",
    "ipc": "utils/unix/ipc/",
    "strm": "strm/",
    "cmdseq": "cmdseq/",
    "upper": "the upper subsystems",
    "resources": "resources/",
}


def allowed(group):
    if group in LAYERS:
        return set(LAYERS[: LAYERS.index(group) + 1]) | {"export"}
    if group == "resources":
        return {"resources", "utils", "export"}
    return None  # anything


# Directions inside a layer: files matching the pattern must not reach (even
# through other headers) the listed headers.
RULES_WITHIN = [
    (r"^strm/strm_(tcp|shm|socket|port)[^/]*$", ["strm/strm_sconn.h", "strm/strm_pres.h"],
     "transports hand up through their sink (strm_port.h), never to the session or the presentation layer"),
    (r"^strm/strm_(sconn|compress|liveness)[^/]*$", ["strm/strm_pres.h"],
     "the session connection sits below the presentation layer"),
    (r"^cmdseq/cs_engine[^/]*$", ["cmdseq/cs_connect.h"],
     "the engine operations never call back into the connect driver"),
    (r"^cmdseq/cs_appconnect[^/]*$", ["cmdseq/cs_connect.h", "cmdseq/cs_engine.h"],
     "the server search sits below the connect driver and the engine operations"),
]

# Folders that include nothing of the system but their own files and the
# files listed.
# Folders that may not include the listed folders directly, although these
# lie below them.
RULES_APART = [
    (r"^vostras/", ["strm/", "cmdseq/", "esql/", "utils/unix/ipc/"],
     "the tools library reaches the server only through the client library's exports (tamso9.h)"),
]

# Files that include only headers under the listed prefixes, so they link
# without the rest of their layer.
RULES_ONLY = [
    (r"^odbcfront/", ["odbcfront/", "include/zrv_export.h", "utils/ut_version.h", "utils/ut_alloc.h"],
     "the driver front links nothing of the system but the version printer"),
    (r"^odbc/odbc_decimal[^/]*$", ["utils/", "odbc/odbc_decimal"],
     "the decimal module rests on the runtime alone: the tools library links it without the driver"),
]

SOURCE_EXT = (".cpp", ".h", ".c", ".hpp")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def group_of(path):
    best, best_len = None, -1
    for name, prefixes in GROUPS:
        for p in prefixes:
            if (path == p or path.startswith(p)) and len(p) > best_len:
                best, best_len = name, len(p)
    return best


def source_files(root):
    # The folders the groups name; build trees and the like are never walked.
    tops = sorted({p.split("/")[0] for _, prefixes in GROUPS for p in prefixes})
    for top in tops:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            dirnames.sort()
            for f in sorted(filenames):
                if f.endswith(SOURCE_EXT):
                    yield os.path.relpath(os.path.join(dirpath, f), root).replace(os.sep, "/")


def resolve(root, including, name):
    # As the compiler looks: beside the file, then the tree's root, then include/.
    for base in (os.path.dirname(including), "", "include"):
        candidate = os.path.normpath(os.path.join(base, name)).replace(os.sep, "/")
        if not candidate.startswith("..") and os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def includes_of(root, path):
    out = []
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m:
                target = resolve(root, path, m.group(1))
                if target is not None:
                    out.append((number, target))
    return out


def check(root):
    files = list(source_files(root))
    graph = {p: includes_of(root, p) for p in files}
    problems = []
    for path in files:
        group = group_of(path)
        ok = allowed(group)
        for number, target in graph[path]:
            tgroup = group_of(target)
            if ok is None or tgroup is None or tgroup in ok:
                continue
            if tgroup == "apart":
                rule = "no subsystem includes outside/, tests/, fuzz/, bench/ or demo/"
            else:
                rule = "%s includes only %s (a lower layer never includes an upper one)" % (
                    NAMES[group], ", ".join(NAMES[g] for g in LAYERS + ["resources"] if g in ok))
            problems.append("%s:%d: includes %s: %s" % (path, number, target, rule))
    # Direct includes against prefix lists: a banned one (RULES_APART), or
    # one outside the allowed ones (RULES_ONLY).
    for rules, breaks in ((RULES_APART, True), (RULES_ONLY, False)):
        for pattern, prefixes, why in rules:
            for path in files:
                if re.match(pattern, path):
                    for number, target in graph[path]:
                        if any(target.startswith(p) for p in prefixes) == breaks:
                            problems.append("%s:%d: includes %s: %s" % (path, number, target, why))
    for pattern, banned, why in RULES_WITHIN:
        for path in files:
            if not re.match(pattern, path):
                continue
            for number, first in graph[path]:
                # Everything reached through this one include line.
                seen, todo = set(), [first]
                while todo:
                    t = todo.pop()
                    if t in seen:
                        continue
                    seen.add(t)
                    todo.extend(x for _, x in graph.get(t, []))
                for b in banned:
                    if b in seen and b != path:
                        via = "" if first == b else " (through %s)" % first
                        problems.append("%s:%d: reaches %s%s: %s" % (path, number, b, via, why))
    return problems


def self_check():
    tree = {
        "include/horvats9.h": "",
        "include/zrv_export.h": "",
        "utils/ut_a.h": '#include "zrv_export.h"\n',
        "utils/ut_bad.cpp": '#include "utils/ut_a.h"\n#include "horvats9.h"\n',
        "utils/unix/ipc/ut_ok.cpp": '#include "horvats9.h"\n#include "utils/ut_a.h"\n',
        "tasks/t.cpp": '#include "utils/ut_a.h"\n#include "utils/unix/ipc/ut_ok.cpp"\n',
        "strm/strm_sconn.h": "",
        "strm/strm_env.h": '#include "strm/strm_sconn.h"\n',
        "strm/strm_tcp.h": '#include "strm/strm_env.h"\n',
        "strm/strm_x.cpp": '#include "cmdseq/cs_y.h"\n#include "tests/support/t.h"\n',
        "cmdseq/cs_y.h": '#include "strm/strm_env.h"\n',
        "cmdseq/cs_connect.h": "",
        "cmdseq/cs_engine.cpp": '#include "cs_connect.h"\n',
        "resources/r.cpp": '#include "tests/support/t.h"\n#include "utils/ut_a.h"\n',
        "tests/support/t.h": '#include "cmdseq/cs_y.h"\n',
        "demo/d.cpp": '#include "strm/strm_x.cpp"\n',
        "utils/ut_version.h": "",
        "odbcfront/f.cpp": '#include "cmdseq/cs_y.h"\n#include "utils/ut_version.h"\n#include "odbcfront/f.h"\n',
        "odbcfront/f.h": "",
        "vostras/v.cpp": '#include "utils/ut_a.h"\n#include "cmdseq/cs_y.h"\n',
        "odbc/odbc_decimal.h": '#include "utils/ut_a.h"\n',
        "odbc/odbc_decimal_x.cpp": '#include "odbc_decimal.h"\n#include "cmdseq/cs_y.h"\n',
    }
    want = [
        "utils/ut_bad.cpp:2: includes include/horvats9.h",
        "tasks/t.cpp:2: includes utils/unix/ipc/ut_ok.cpp",
        "strm/strm_x.cpp:1: includes cmdseq/cs_y.h",
        "strm/strm_x.cpp:2: includes tests/support/t.h",
        "resources/r.cpp:1: includes tests/support/t.h",
        "strm/strm_tcp.h:1: reaches strm/strm_sconn.h (through strm/strm_env.h)",
        "cmdseq/cs_engine.cpp:1: reaches cmdseq/cs_connect.h",
        "odbcfront/f.cpp:1: includes cmdseq/cs_y.h",
        "vostras/v.cpp:2: includes cmdseq/cs_y.h",
        "odbc/odbc_decimal_x.cpp:2: includes cmdseq/cs_y.h",
    ]
    with tempfile.TemporaryDirectory() as root:
        for path, text in tree.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as f:
                f.write(text)
        got = check(root)
    failed = False
    for w in want:
        if not any(g.startswith(w + ":") for g in got):
            print("self-check: not reported: " + w)
            failed = True
    for g in got:
        if not any(g.startswith(w + ":") for w in want):
            print("self-check: reported wrongly: " + g)
            failed = True
    print("self-check: %s (%d breaks reported)" % ("failed" if failed else "passed", len(got)))
    return 1 if failed else 0


def main(argv):
    if len(argv) == 2 and argv[1] == "--self-check":
        return self_check()
    if len(argv) != 2:
        print("usage: check_includes.py SOURCE_DIR | --self-check", file=sys.stderr)
        return 2
    problems = check(argv[1])
    for p in problems:
        print(p)
    print("%d include(s) break the layering" % len(problems) if problems else "the layering holds")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
