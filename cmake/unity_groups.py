#!/usr/bin/env python3
"""Groups each target's C++ sources for a unity build.

Sources that define the same name outside any class (a helper in an unnamed
namespace, a file-local constant, a macro) never share a group, so a group
compiles as its files do alone. Names come from universal-ctags.

  unity_groups.py TARGETS OUTPUT [--size N] [--alone FILE] [--root DIR] [--ctags PATH]

TARGETS has one line per target: name, tab, its sources separated by ';'.
OUTPUT is a CMake file that sets UNITY_GROUP on the sources and turns the
unity build on for each target that has a group of two or more files.
"""
import argparse
import collections
import os
import re
import subprocess
import sys

CXX_SUFFIXES = (".cpp", ".cc", ".cxx")
NAME_KINDS = {"function", "variable", "class", "struct", "union", "enum",
              "enumerator", "typedef", "macro", "alias"}
# Macro calls at file level (TEST(...), Q_LOGGING_CATEGORY(...)) parse as
# functions; they define nothing that two files could both define.
MACRO_CALL = re.compile(r"^[A-Z][A-Z0-9_]*$")
USING_DECLARATION = re.compile(r"using\s+(?:typename\s+)?([\w:]+)::\w+\s*;")


def read_tags(paths, ctags):
    """(name, file, kind, scope, pattern) of every tag ctags finds in the files."""
    if not paths:
        return []
    proc = subprocess.run(
        [ctags, "-o", "-", "--output-format=u-ctags", "--fields=KZs", "--kinds-C++=+UN",
         "--language-force=C++", "-L", "-"],
        input="\n".join(paths), capture_output=True, text=True, check=True)
    tags = []
    for line in proc.stdout.splitlines():
        if line.startswith("!"):
            continue
        fields = line.split("\t")
        if len(fields) < 4:
            continue
        # name, file, pattern, kind, then scope:KIND:NAME when in a scope
        scope = next((f[6:] for f in fields[4:] if f.startswith("scope:")), "")
        tags.append((fields[0], fields[1], fields[3], scope, fields[2]))
    return tags


def file_level(kind, name, scope):
    if kind not in NAME_KINDS:
        return False
    if scope and not (scope.startswith("namespace:") or scope.startswith("enum:")):
        return False
    return not (kind == "function" and MACRO_CALL.match(name))


def file_names(paths, headers, ctags="ctags"):
    """What each file defines outside classes, and the (namespace, name)
    pairs its using-declarations and using-directives bring in (the latter
    from the project's headers): another file's `using` can make a name
    ambiguous."""
    defined = collections.defaultdict(set)
    imported = collections.defaultdict(set)
    by_namespace = collections.defaultdict(set)
    for name, _, kind, scope, _ in read_tags(headers, ctags):
        if file_level(kind, name, scope) and scope.startswith("namespace:"):
            by_namespace[scope[len("namespace:"):]].add(name)
    for name, path, kind, scope, pattern in read_tags(paths, ctags):
        if kind == "name":
            # `using N::name;`
            m = USING_DECLARATION.search(pattern)
            if m:
                imported[path].add((m.group(1), name))
        elif kind == "using":
            # `using namespace N` inside namespace S names S::N or N
            outer = scope[len("namespace:"):] if scope.startswith("namespace:") else ""
            for ns in ([f"{outer}::{name}"] if outer else []) + [name]:
                imported[path] |= {(ns, n) for n in by_namespace.get(ns, ())}
        elif file_level(kind, name, scope):
            defined[path].add(name)
    return defined, imported


def group(sources, defined, imported, size, max_bytes):
    """Greedy: each file joins the first group of its folder it can share."""
    by_folder = collections.OrderedDict()
    for src in sorted(sources):
        by_folder.setdefault(os.path.dirname(src), []).append(src)
    groups = []
    for files in by_folder.values():
        open_groups = []
        for src in files:
            mine, pairs = defined.get(src, set()), imported.get(src, set())
            seen = {n for _, n in pairs}
            src_bytes = os.path.getsize(src)
            for g in open_groups:
                # a clash: the same name defined twice, a defined name that
                # a using-directive also brings in, or one name brought in
                # from two namespaces
                if (len(g["files"]) < size and g["bytes"] + src_bytes <= max_bytes
                        and not (g["defined"] & (mine | seen)) and not (set(g["imported"]) & mine)
                        and all(g["imported"].get(n, {ns}) == {ns} for ns, n in pairs)):
                    break
            else:
                g = {"files": [], "defined": set(), "imported": {}, "bytes": 0}
                open_groups.append(g)
                groups.append(g)
            g["files"].append(src)
            g["defined"] |= mine
            for ns, n in pairs:
                g["imported"].setdefault(n, set()).add(ns)
            g["bytes"] += src_bytes
    return [g["files"] for g in groups]


def project_headers(root):
    found = []
    for folder, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith((".", "build")) and d != "wip"]
        found += [os.path.join(folder, f) for f in files if f.endswith((".h", ".hpp"))]
    return sorted(found)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("targets")
    parser.add_argument("output")
    parser.add_argument("--size", type=int, default=8)
    parser.add_argument("--max-bytes", type=int, default=400_000)
    parser.add_argument("--alone", default="")
    parser.add_argument("--root", default="")
    parser.add_argument("--ctags", default="ctags")
    args = parser.parse_args()

    alone = set()
    if args.alone and os.path.exists(args.alone):
        with open(args.alone) as f:
            for line in f:
                line = line.split("#", 1)[0].strip()
                if line:
                    alone.add(os.path.normpath(os.path.join(args.root, line)))

    targets = []
    with open(args.targets) as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            target, _, srcs = line.partition("\t")
            srcs = [os.path.normpath(s) for s in srcs.split(";") if s]
            srcs = [s for s in srcs if s.endswith(CXX_SUFFIXES) and os.path.isfile(s)
                    and "_autogen" not in s and s not in alone
                    and (not args.root or s.startswith(args.root + os.sep))]
            targets.append((target, list(dict.fromkeys(srcs))))

    defined, imported = file_names(sorted({s for _, srcs in targets for s in srcs}),
                                   project_headers(args.root) if args.root else [], args.ctags)

    out = ["# Written by cmake/unity_groups.py at configure time."]
    assigned = {}
    for target, srcs in targets:
        # A source shared with an earlier target of the same folder keeps
        # its group there: a part of a clean group is clean.
        fresh = [s for s in srcs if s not in assigned]
        made = [g for g in group(fresh, defined, imported, args.size, args.max_bytes) if len(g) > 1]
        if not made and not any(s in assigned for s in srcs):
            continue
        for i, files in enumerate(made):
            gid = f"{target}_{i}"
            for s in files:
                assigned[s] = gid
            quoted = " ".join(f'"{s}"' for s in files)
            out.append(f"set_source_files_properties({quoted} TARGET_DIRECTORY {target} "
                       f"PROPERTIES UNITY_GROUP {gid})")
        out.append(f"set_target_properties({target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)")

    text = "\n".join(out) + "\n"
    old = None
    if os.path.exists(args.output):
        with open(args.output) as f:
            old = f.read()
    if old != text:
        with open(args.output, "w") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
