#!/usr/bin/env python3
"""Fails when folders of the source tree include each other's headers in a cycle.

A folder depends on another when one of its files includes a header of the other (quoted
includes, named from the source root or beside the file). The folders must form no cycle, so that
each can be read, built and tested over the ones below it. Each cycle found is printed with the
includes that close it.
"""
import os
import re
import sys
from collections import defaultdict

SKIPPED = {".git", "build", "node_modules"}
SOURCES = (".h", ".hpp", ".c", ".cpp", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def folder_edges(root):
    edges = defaultdict(lambda: defaultdict(list))  # folder -> folder -> ["file -> header"]
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = sorted(d for d in subfolders if d not in SKIPPED and not d.startswith("build"))
        here = os.path.relpath(folder, root)
        for name in files:
            if not name.endswith(SOURCES):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8", errors="replace") as source:
                for line in source:
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    header = match.group(1)
                    if not os.path.isfile(os.path.join(root, header)):
                        header = os.path.normpath(os.path.join(here, header))
                        if not os.path.isfile(os.path.join(root, header)):
                            continue  # a generated or a system header
                    there = os.path.dirname(header)
                    if there != here:
                        edges[here][there].append(f"{os.path.join(here, name)} -> {header}")
    return edges


def cycles(edges):
    """The strongly connected components of more than one folder (Tarjan, without recursion)."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    for start in sorted(edges):
        if start in index:
            continue
        work = [(start, iter(sorted(edges[start])))]
        index[start] = low[start] = len(index)
        stack.append(start)
        on_stack.add(start)
        while work:
            node, successors = work[-1]
            advanced = False
            for successor in successors:
                if successor not in index:
                    index[successor] = low[successor] = len(index)
                    stack.append(successor)
                    on_stack.add(successor)
                    work.append((successor, iter(sorted(edges.get(successor, {})))))
                    advanced = True
                    break
                if successor in on_stack:
                    low[node] = min(low[node], index[successor])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1:
                    found.append(sorted(component))
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    edges = folder_edges(os.path.abspath(root))
    found = cycles(edges)
    for component in found:
        print("folders in a cycle:", ", ".join(component))
        for a in component:
            for b in component:
                for include in edges[a].get(b, []):
                    print("   ", include)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
