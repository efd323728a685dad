#!/usr/bin/env python3
"""Fails when two folders of the program include each other, directly or through others.

Reads every #include "..." of the .h and .cpp files under the given roots (by default src/ and
crdt/), resolves each to a file under them, and draws an edge from the including file's
folder to the included file's folder. A folder and its sub-folder count as two folders. Every
cycle of folders is printed with one include that makes each of its steps, then one include for
every other step between the folders of that cycle.
usage: check_include_cycles.py [--base DIR] [ROOT...]
  ROOTs are taken relative to DIR, the checkout by default; includes are looked for beside the
  including file, then from DIR and from DIR/src, as the build's include roots do.
"""
import argparse
import pathlib
import re
import sys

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


def main(argv):
    parser = argparse.ArgumentParser(description="Fails on an include cycle between folders.")
    parser.add_argument("--base", type=pathlib.Path, default=CHECKOUT)
    parser.add_argument("roots", nargs="*", default=["src", "crdt"])
    args = parser.parse_args(argv)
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
