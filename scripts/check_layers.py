#!/usr/bin/env python3
"""Fails when an include points up the layers or files include each other in a circle.

The product is built in layers, each using only those below it:
kinematics < net < core < recording < service < session < remote < ui <
app. The test peers in tools/ may use every layer up to session, and only
tools/ itself includes them. Tests and benchmarks may include anything and are
not looked at. The venue station in station/ is a program of its own: it
may use the layers up to service, never the session, and nothing includes
it. Every file of the layers and tools/ is read; an include that
names no file of the tree (Qt, the standard library, what the build
generates) is passed over.

    scripts/check_layers.py [SOURCE-ROOT]
"""

import os
import re
import sys

ORDER = ["kinematics", "net", "core", "recording", "service", "session", "remote", "ui", "app"]
RANK = {name: i for i, name in enumerate(ORDER)}
TOOLS = "tools"
STATION = "station"
SCANNED = ORDER + [TOOLS, STATION]
EXTENSIONS = (".h", ".hpp", ".cpp", ".cc", ".c", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def may_include(source, target):
    """Whether a file of folder `source` may include one of folder `target`."""
    if target == TOOLS:
        return source == TOOLS
    if target == STATION:
        return source == STATION
    if source == STATION:
        return target in RANK and RANK[target] <= RANK["service"]
    if target not in RANK:  # tests, bench: nothing of the product's uses them
        return False
    if source == TOOLS:
        return RANK[target] <= RANK["session"]
    return RANK[target] <= RANK[source]


def sources(root):
    for top in SCANNED:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for name in sorted(files):
                if name.endswith(EXTENSIONS):
                    yield os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")


def resolve(root, including, written):
    """The tree's file an include names, as the compiler finds it: beside
    the including file first, then from the source root."""
    for base in (os.path.dirname(including), ""):
        candidate = os.path.normpath(os.path.join(base, written)).replace(os.sep, "/")
        if not candidate.startswith("../") and os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def find_cycles(graph):
    """One cycle of each strongly connected group of files, as a path that
    ends where it starts; iterative, so a deep include chain cannot overflow."""
    index, low, on_stack, stack, groups = {}, {}, set(), [], []
    counter = 0
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph[start])))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(graph.get(child, ())))))
                    advanced = True
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                group = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    group.append(member)
                    if member == node:
                        break
                if len(group) > 1 or node in graph.get(node, ()):
                    groups.append(set(group))
    return [cycle_through(graph, group) for group in groups]


def cycle_through(graph, group):
    """The shortest way round from the group's first file back to itself."""
    first = min(group)
    previous = {first: None}
    queue = [first]
    for node in queue:
        for child in sorted(graph.get(node, ())):
            if child == first:
                path = [node]
                while previous[path[-1]] is not None:
                    path.append(previous[path[-1]])
                return list(reversed(path)) + [first]
            if child in group and child not in previous:
                previous[child] = node
                queue.append(child)
    return [first, first]


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), ".."))
    problems = []
    graph = {}
    for path in sources(root):
        layer = path.split("/", 1)[0]
        graph.setdefault(path, set())
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = resolve(root, path, match.group(1))
                if target is None:
                    continue
                folder = target.split("/", 1)[0]
                if not may_include(layer, folder):
                    problems.append(f"{path}:{number}: {layer}/ may not include {target}")
                if folder in SCANNED:
                    graph[path].add(target)
    for cycle in find_cycles(graph):
        problems.append("include cycle: " + " -> ".join(cycle))
    for p in problems:
        print(p)
    if problems:
        print(f"check_layers: {len(problems)} problem(s)", file=sys.stderr)
        return 1
    print(f"check_layers: {len(graph)} files, every include points down, no cycle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
