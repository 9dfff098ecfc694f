#!/usr/bin/env python3
"""Holds the source tree to its layers: every #include "..." of our sources points down.

The layers, lowest first (a folder belongs to the first entry whose folder holds it):

    runtime/        run-time helpers; includes none of ours
    platform/       the OS layer, its backends in platform/<backend>/
    classlib/       the class library
    splash/         the splash rotation
    launcher/       the launcher's form, start-up job and entry
    tests/support/  what every test level shares
    tests/*, fuzz/, bench/   the test levels, the fuzzers and the benchmark: the top

A file may include a file of its own folder, of a folder above it in its own layer
(platform/win32/ includes platform/), or of a lower layer. It may not include a higher
layer (an include that points up), nor a sibling folder of its own layer (one backend
another's, one test level another's: what they share belongs in a layer below), and the
folders may form no circle. Every finding names the file and line.

Usage: check_layers.py <source root> [--graph]
    --graph  also prints the folder-to-folder edges, with how many includes each stands for.
"""

import os
import re
import sys
from collections import defaultdict

# Lowest first. A folder not held by any entry is a finding of its own, so that a new
# folder gets its place here before its includes go unchecked.
LAYERS = [
    ("runtime", ["runtime"]),
    ("platform", ["platform"]),
    ("classlib", ["classlib"]),
    ("splash", ["splash"]),
    ("launcher", ["launcher"]),
    ("test support", ["tests/support"]),
    ("tests", ["tests", "fuzz", "bench"]),
]

SOURCE_SUFFIXES = (".h", ".hpp", ".inc", ".c", ".cc", ".cpp")
# Build trees and what no compiler reads.
SKIPPED_FOLDERS = {".git", "build", "dist", "docs", "resources", "scripts", "cmake"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def layer_of(folder):
    """(rank, the layer entry's folder the given folder falls under), or None."""
    for rank, (_, roots) in enumerate(LAYERS):
        for root in roots:
            if folder == root or folder.startswith(root + "/"):
                return rank, root
    return None


def unit_of(folder, root):
    """The folder that stands for a file in the graph and the sibling rule: the layer's own
    folder and, below it, its first-level subfolders (platform/win32, tests/win32_program)."""
    if folder == root:
        return folder
    rest = folder[len(root) + 1:].split("/")
    return root + "/" + rest[0]


def sources(source_root):
    for folder, subfolders, files in os.walk(source_root):
        relative = os.path.relpath(folder, source_root).replace(os.sep, "/")
        subfolders[:] = sorted(
            s for s in subfolders
            if not (relative == "." and (s in SKIPPED_FOLDERS or s.startswith("build")))
            and not s.startswith(".")
        )
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield "" if relative == "." else relative, name


def resolve(source_root, including_folder, included):
    """The included file as a path from the source root, or None when it names no file of
    ours (a system or third-party header written with quotes)."""
    for base in (including_folder, ""):
        candidate = os.path.normpath(os.path.join(base, included)).replace(os.sep, "/")
        if not candidate.startswith("..") and os.path.isfile(os.path.join(source_root, candidate)):
            return candidate
    return None


def check(source_root):
    findings = []
    edges = defaultdict(list)  # (from unit, to unit) -> ["file:line", ...]
    for folder, name in sources(source_root):
        path = f"{folder}/{name}" if folder else name
        source_layer = layer_of(folder)
        if source_layer is None:
            findings.append(f"{path}: its folder {folder or '.'}/ belongs to no layer "
                            f"(add it to LAYERS in {os.path.basename(__file__)})")
            continue
        source_rank, source_root_folder = source_layer
        source_unit = unit_of(folder, source_root_folder)
        with open(os.path.join(source_root, path), encoding="utf-8", errors="replace") as text:
            for number, line in enumerate(text, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = resolve(source_root, folder, match.group(1))
                if target is None:
                    continue
                target_folder = os.path.dirname(target)
                where = f"{path}:{number}"
                target_layer = layer_of(target_folder)
                if target_layer is None:
                    findings.append(f"{where}: includes {target}, whose folder belongs to no layer")
                    continue
                target_rank, target_root_folder = target_layer
                target_unit = unit_of(target_folder, target_root_folder)
                if target_unit != source_unit:
                    edges[(source_unit, target_unit)].append(where)
                if target_rank > source_rank:
                    findings.append(
                        f"{where}: includes {target}, which points up a layer "
                        f"({LAYERS[source_rank][0]} -> {LAYERS[target_rank][0]})")
                elif (target_rank == source_rank and target_unit != source_unit
                      and target_unit != source_root_folder):
                    findings.append(
                        f"{where}: includes {target}, which points sideways from "
                        f"{source_unit}/ to {target_unit}/ (shared code belongs a layer below)")
    findings.extend(circles(edges))
    return findings, edges


def circles(edges):
    """One finding per circle of folders, naming an include of each of its edges."""
    graph = defaultdict(set)
    for source, target in edges:
        graph[source].add(target)
    findings, seen = [], set()
    state = {}  # unit -> "open" while on the path, "done" after

    def visit(unit, path):
        state[unit] = "open"
        path.append(unit)
        for target in sorted(graph[unit]):
            if state.get(target) == "open":
                circle = path[path.index(target):] + [target]
                key = frozenset(circle)
                if key not in seen:
                    seen.add(key)
                    steps = ", ".join(
                        f"{a}/ -> {b}/ ({edges[(a, b)][0]})" for a, b in zip(circle, circle[1:]))
                    findings.append(f"circle between folders: {steps}")
            elif target not in state:
                visit(target, path)
        path.pop()
        state[unit] = "done"

    for unit in sorted(graph):
        if unit not in state:
            visit(unit, [])
    return findings


def main(arguments):
    if len(arguments) not in (1, 2) or (len(arguments) == 2 and arguments[1] != "--graph"):
        print("usage: check_layers.py <source root> [--graph]", file=sys.stderr)
        return 2
    findings, edges = check(arguments[0])
    if len(arguments) == 2:
        for (source, target), places in sorted(edges.items()):
            plural = "" if len(places) == 1 else "s"
            print(f"{source}/ -> {target}/  ({len(places)} include{plural})")
    for finding in findings:
        print(finding)
    if findings:
        print(f"{len(findings)} finding(s): the layers are broken")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
