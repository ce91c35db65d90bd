#!/usr/bin/env python3
"""Checks that the includes of app/ run one way, from the shell at the top down to core.

Rules, over every source file that is not a test (a path with a `tests` or `testing` folder):
  - no file outside app/shell/ includes a "shell/..." header;
  - no two top-level folders of app/ include each other's headers in a circle;
  - no two modules (folders with their own CMakeLists.txt) include each other's headers in a circle.
The program's entry point (shell/main.cpp) is the one file that sees everything.

Usage: check_app_layers.py APP_DIR. Prints each breach and exits 1, or exits 0 when there is none.
"""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_ENDINGS = ('.h', '.hpp', '.cpp', '.cc', '.c')
TEST_FOLDERS = {'tests', 'testing'}
ENTRY_POINT = 'shell/main.cpp'


def source_files(app_dir):
    for folder, subfolders, files in os.walk(app_dir):
        subfolders[:] = sorted(d for d in subfolders if d not in TEST_FOLDERS)
        for name in sorted(files):
            if name.endswith(SOURCE_ENDINGS):
                yield os.path.relpath(os.path.join(folder, name), app_dir).replace(os.sep, '/')


def module_of(path, module_dirs):
    """The nearest folder above `path` that has its own CMakeLists.txt (the top folder if none)."""
    parts = path.split('/')[:-1]
    while parts:
        candidate = '/'.join(parts)
        if candidate in module_dirs:
            return candidate
        parts.pop()
    return path.split('/')[0]


def includes_of(app_dir, path):
    with open(os.path.join(app_dir, path), encoding='utf-8', errors='replace') as f:
        for line_number, line in enumerate(f, 1):
            match = INCLUDE.match(line)
            if match and os.path.isfile(os.path.join(app_dir, match.group(1))):
                yield line_number, match.group(1)


def find_cycles(edges):
    """Strongly connected components of more than one node, each sorted (Tarjan, iterative)."""
    index, low, on_stack, stack, cycles = {}, {}, set(), [], []
    counter = 0
    for root in sorted(edges):
        if root in index:
            continue
        work = [(root, iter(sorted(edges.get(root, ()))))]
        index[root] = low[root] = counter
        counter += 1
        stack.append(root)
        on_stack.add(root)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(edges.get(child, ())))))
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
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1:
                    cycles.append(sorted(component))
    return cycles


def breaches(app_dir):
    module_dirs = set()
    for folder, subfolders, files in os.walk(app_dir):
        subfolders[:] = [d for d in subfolders if d not in TEST_FOLDERS]
        rel = os.path.relpath(folder, app_dir).replace(os.sep, '/')
        if rel != '.' and 'CMakeLists.txt' in files:
            module_dirs.add(rel)

    found = []
    by_level = {'folder': ({}, {}), 'module': ({}, {})}
    for path in source_files(app_dir):
        if path == ENTRY_POINT:
            continue
        units = {'folder': path.split('/')[0], 'module': module_of(path, module_dirs)}
        for line_number, target in includes_of(app_dir, path):
            where = f'{path}:{line_number}: includes "{target}"'
            if target.startswith('shell/') and not path.startswith('shell/'):
                found.append(f'{where}: only the shell includes the shell')
            target_units = {'folder': target.split('/')[0], 'module': module_of(target, module_dirs)}
            for level, (edges, examples) in by_level.items():
                a, b = units[level], target_units[level]
                if a != b:
                    edges.setdefault(a, set()).add(b)
                    examples.setdefault((a, b), where)
    for level, (edges, examples) in by_level.items():
        for cycle in find_cycles(edges):
            lines = [f'{level}s in a circle: {", ".join(cycle)}']
            for a in cycle:
                for b in sorted(edges.get(a, ())):
                    if b in cycle:
                        lines.append(f'  {examples[(a, b)]}')
            found.append('\n'.join(lines))
    return found


def main(argv):
    if len(argv) != 2 or not os.path.isdir(argv[1]):
        print('usage: check_app_layers.py APP_DIR', file=sys.stderr)
        return 2
    found = breaches(argv[1])
    for breach in found:
        print(breach)
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
