#!/usr/bin/env python3
"""Checks that the files of one folder and its sub-folders include each other without a circle.

A unit is a header with its source (Forms.h and Forms.cpp); unit A uses unit B when either
file of A includes B's header. Lower layers never name higher ones, so the uses must form no
circle. Prints each circle found and exits 1.
    check_includes.py FOLDER
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def uses(folder):
    paths = [os.path.join(d, n) for d, _, files in os.walk(folder) for n in files if n.endswith((".h", ".cpp"))]
    units = {os.path.splitext(os.path.basename(p))[0] for p in paths}
    graph = {u: set() for u in units}
    for p in paths:
        unit = os.path.splitext(os.path.basename(p))[0]
        with open(p, encoding="utf-8") as f:
            for included in INCLUDE.findall(f.read()):
                other = os.path.splitext(os.path.basename(included))[0]
                if other in units and other != unit:
                    graph[unit].add(other)
    return graph


def circles(graph):
    found, state, path = [], {}, []

    def visit(u):
        state[u] = "open"
        path.append(u)
        for v in sorted(graph[u]):
            if state.get(v) == "open":
                found.append(path[path.index(v):] + [v])
            elif v not in state:
                visit(v)
        path.pop()
        state[u] = "done"

    for u in sorted(graph):
        if u not in state:
            visit(u)
    return found


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    graph = uses(sys.argv[1])
    found = circles(graph)
    for c in found:
        print("include circle: " + " -> ".join(c))
    if not found:
        print(f"{len(graph)} units, no include circle")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
