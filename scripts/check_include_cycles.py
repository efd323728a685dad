#!/usr/bin/env python3
"""Fails when two folders of the program include each other, directly or through others.

Reads every #include "..." of the .h and .cpp files under the given roots (by default src/ and
crdt/), resolves each to a file under them, and draws an edge from the including file's
folder to the included file's folder. A folder and its sub-folder count as two folders. Every
cycle of folders is printed with one include that makes each of its steps, then one include for
every other step between the folders of that cycle.
usage: check_include_cycles.py [--base DIR] [ROOT...]
       check_include_cycles.py --self-test
  ROOTs are taken relative to DIR, the checkout by default; includes are looked for beside the
  including file, then from DIR and from DIR/src, as the build's include roots do.
  --self-test runs the check on small trees written to a scratch folder, each of which must give
  its own exit code and output.
"""
import argparse
import contextlib
import io
import pathlib
import re
import sys
import tempfile

CHECKOUT = pathlib.Path(__file__).resolve().parent.parent
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"', re.MULTILINE)


def resolve(source, name, base):
    for folder in (source.parent, base, base / "src"):
        candidate = (folder / name).resolve()
        if candidate.is_file():
            return candidate
    return None


def folder_edges(roots, base):
    """Maps (from folder, to folder) to one include line that makes the edge."""
    edges = {}
    for root in roots:
        for source in sorted(root.rglob("*")):
            if source.suffix not in (".h", ".cpp") or "node_modules" in source.parts:
                continue
            text = source.read_text(encoding="utf-8", errors="replace")
            for match in INCLUDE.finditer(text):
                target = resolve(source, match.group(1), base)
                if target is None or not any(target.is_relative_to(r) for r in roots):
                    continue
                here = source.parent.relative_to(base).as_posix()
                there = target.parent.relative_to(base).as_posix()
                if here != there:
                    line = text.count("\n", 0, match.start()) + 1
                    where = f"{source.relative_to(base).as_posix()}:{line}"
                    edges.setdefault((here, there), f'{where} includes "{match.group(1)}"')
    return edges


def components(nodes, graph):
    """Strongly connected components (Tarjan), each as a sorted list."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for nxt in sorted(graph.get(node, ())):
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            members = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                members.append(member)
                if member == node:
                    break
            found.append(sorted(members))

    for node in sorted(nodes):
        if node not in index:
            visit(node)
    return found


def shortest_cycle(start, members, graph):
    """A shortest path from start back to itself inside one component."""
    previous = {start: None}
    queue = [start]
    for node in queue:
        for nxt in sorted(graph.get(node, ())):
            if nxt == start:
                path = [node]
                while previous[path[-1]] is not None:
                    path.append(previous[path[-1]])
                return list(reversed(path)) + [start]
            if nxt in members and nxt not in previous:
                previous[nxt] = node
                queue.append(nxt)
    return [start]


# The self-test's trees: a name, the root to check, the files (path under the base folder,
# then its text), the exit code and the whole output the check must give.
SELF_TEST_CASES = [
    ("a line of three folders", "src",
     {"src/a/x.h": '#include "b/y.h"\n',
      "src/b/y.h": '#include "c/z.h"\n',
      "src/c/z.h": '#include <vector>\n#include "c/w.h"\n',
      "src/c/w.h": ""},
     0,
     "no include cycle between the 3 folders of src\n"),
    ("two folders, one way in a source file", "src",
     {"src/a/x.h": '#include "b/y.h"\n',
      "src/b/y.h": "",
      "src/b/y.cpp": '#include "b/y.h"\n\n#include "a/x.h"\n'},
     1,
     "include cycle between folders: src/a -> src/b -> src/a\n"
     '  src/a/x.h:1 includes "b/y.h"\n'
     '  src/b/y.cpp:3 includes "a/x.h"\n'),
    ("three folders around", "src",
     {"src/a/x.h": '#include "b/y.h"\n',
      "src/b/y.h": '#include "c/z.h"\n',
      "src/c/z.h": '#include "a/x.h"\n'},
     1,
     "include cycle between folders: src/a -> src/b -> src/c -> src/a\n"
     '  src/a/x.h:1 includes "b/y.h"\n'
     '  src/b/y.h:1 includes "c/z.h"\n'
     '  src/c/z.h:1 includes "a/x.h"\n'),
    ("a folder and its sub-folder, the include beside the file", "src",
     {"src/a/x.h": '#include "a/sub/y.h"\n',
      "src/a/sub/y.h": '  #  include "../x.h"\n'},
     1,
     "include cycle between folders: src/a -> src/a/sub -> src/a\n"
     '  src/a/x.h:1 includes "a/sub/y.h"\n'
     '  src/a/sub/y.h:1 includes "../x.h"\n'),
    ("a cycle reached through a third folder names the other step", "src",
     {"src/a/x.h": '#include "b/y.h"\n',
      "src/b/y.h": '#include "a/w.h"\n#include "c/z.h"\n',
      "src/a/w.h": "",
      "src/c/z.h": '#include "a/w.h"\n'},
     1,
     "include cycle between folders: src/a -> src/b -> src/a\n"
     '  src/a/x.h:1 includes "b/y.h"\n'
     '  src/b/y.h:1 includes "a/w.h"\n'
     "  and the other includes between src/a, src/b, src/c:\n"
     '  src/b -> src/c: src/b/y.h:2 includes "c/z.h"\n'
     '  src/c -> src/a: src/c/z.h:1 includes "a/w.h"\n'),
    ("a root from the base folder, as the engine's are", "crdt",
     {"crdt/x.h": '#include "crdt/sub/y.h"\n',
      "crdt/sub/y.h": '#include "crdt/x.h"\n'},
     1,
     "include cycle between folders: crdt -> crdt/sub -> crdt\n"
     '  crdt/x.h:1 includes "crdt/sub/y.h"\n'
     '  crdt/sub/y.h:1 includes "crdt/x.h"\n'),
]


def self_test():
    failed = 0
    for name, root, tree, want_code, want_output in SELF_TEST_CASES:
        with tempfile.TemporaryDirectory(prefix="cycles-") as scratch:
            for path, text in tree.items():
                file = pathlib.Path(scratch, path)
                file.parent.mkdir(parents=True, exist_ok=True)
                file.write_text(text, encoding="utf-8")
            output = io.StringIO()
            with contextlib.redirect_stdout(output), contextlib.redirect_stderr(output):
                code = main(["--base", scratch, root])
        if (code, output.getvalue()) == (want_code, want_output):
            print(f"ok: {name}")
            continue
        failed += 1
        print(f"FAILED: {name}\n  exit code {code}, wanted {want_code}\n"
              f"  output:\n{output.getvalue()}  wanted:\n{want_output}")
    print(f"self-test: {len(SELF_TEST_CASES) - failed} of {len(SELF_TEST_CASES)} trees as wanted")
    return 1 if failed else 0


def main(argv):
    parser = argparse.ArgumentParser(description="Fails on an include cycle between folders.")
    parser.add_argument("--base", type=pathlib.Path, default=CHECKOUT)
    parser.add_argument("--self-test", action="store_true", help="check the check on small trees")
    parser.add_argument("roots", nargs="*", default=["src", "crdt"])
    args = parser.parse_args(argv)
    if args.self_test:
        return self_test()
    base = args.base.resolve()
    roots = [(base / r).resolve() for r in args.roots]
    missing = [str(r) for r in roots if not r.is_dir() or not r.is_relative_to(base)]
    if missing:
        print(f"not a folder under {base}: {', '.join(missing)}", file=sys.stderr)
        return 2
    edges = folder_edges(roots, base)
    graph = {}
    for here, there in edges:
        graph.setdefault(here, set()).add(there)
    nodes = set(graph) | {there for targets in graph.values() for there in targets}
    cycles = [c for c in components(nodes, graph) if len(c) > 1]
    for members in cycles:
        path = shortest_cycle(members[0], set(members), graph)
        print(f"include cycle between folders: {' -> '.join(path)}")
        for here, there in zip(path, path[1:]):
            print(f"  {edges[(here, there)]}")
        others = sorted(e for e in edges if e[0] in members and e[1] in members
                        and e not in zip(path, path[1:]))
        if others:
            print(f"  and the other includes between {', '.join(members)}:")
            for here, there in others:
                print(f"  {here} -> {there}: {edges[(here, there)]}")
    if cycles:
        return 1
    print(f"no include cycle between the {len(nodes)} folders of {', '.join(args.roots)}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
