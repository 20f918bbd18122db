#!/usr/bin/env python3
"""Prints the folder graph of src/ (top layer first) from its #include lines and fails on a
cycle between folders, on an include that points to a folder above, and on a folder that is no
layer. The order is read from SIEVOMAT_LAYERS in src/CMakeLists.txt, where it is written once."""

import os
import re
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/[^"]+"')


def layer_order():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        m = re.search(r"set\(SIEVOMAT_LAYERS\s+([^)]*)\)", f.read())
    if not m:
        sys.exit("check_layers: no set(SIEVOMAT_LAYERS ...) in src/CMakeLists.txt")
    return m.group(1).split()


def folder_edges():
    """{folder: {included folder: [(file, line number), ...]}} over every file of src/."""
    edges = {}
    for folder in sorted(os.listdir(ROOT)):
        top = os.path.join(ROOT, folder)
        if not os.path.isdir(top):
            continue
        out = edges.setdefault(folder, {})
        for dirpath, _, files in os.walk(top):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(dirpath, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if m and m.group(1) != folder:
                            out.setdefault(m.group(1), []).append((os.path.relpath(path, ROOT), number))
    return edges


def find_cycle(edges):
    """One cycle as a list of folders (first == last), or None."""
    state = {}
    stack = []

    def visit(node):
        state[node] = 1
        stack.append(node)
        for nxt in sorted(edges.get(node, {})):
            if state.get(nxt) == 1:
                return stack[stack.index(nxt) :] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        stack.pop()
        state[node] = 2
        return None

    for node in sorted(edges):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def main():
    order = layer_order()
    edges = folder_edges()
    rank = {name: i for i, name in enumerate(order)}
    faults = []

    for folder in sorted(edges):
        if folder not in rank:
            faults.append(f"src/{folder}/ is not in SIEVOMAT_LAYERS (src/CMakeLists.txt)")
    print("Folder graph of src/, top layer first (folder -> the folders it includes):")
    for folder in reversed(order):
        used = sorted(edges.get(folder, {}), key=lambda f: -rank.get(f, len(order)))
        print(f"  {folder:10} -> {', '.join(used) if used else '(nothing)'}")

    for folder, targets in sorted(edges.items()):
        for target, places in sorted(targets.items()):
            if target not in edges:
                faults.append(f"src/{places[0][0]}:{places[0][1]}: includes {target}/, which is no folder of src/")
            elif folder in rank and target in rank and rank[target] > rank[folder]:
                for path, number in places:
                    faults.append(f"src/{path}:{number}: {folder}/ includes {target}/, a layer above it")

    cycle = find_cycle(edges)
    if cycle:
        faults.append("cycle between folders: " + " -> ".join(cycle))

    if faults:
        print("\ncheck_layers: the layering is broken:", file=sys.stderr)
        for fault in faults:
            print("  " + fault, file=sys.stderr)
        return 1
    print("No cycle; every include points down the order.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
