#!/usr/bin/env python3
"""Runs the shell blocks of the README and docs/ that are marked as runnable.

A block is runnable when its fence's info string is `sh runnable`:

    ```sh runnable
    quorvel --help
    ```

Each block runs in bash with `set -euo pipefail`, from the repository's root, with a fresh home
folder (HOME and the XDG folders point into a new temporary folder) and BIN_DIR first on PATH, so
that `quorvel` is the build's executable. A block that exits non-zero or runs past its time fails
the check, which prints the block's file and line and what it printed.

Usage: run_doc_blocks.py REPO BIN_DIR [--timeout SECONDS]. Exits 1 on a failed block, and also when
no block is marked at all (a marker lost in an edit would otherwise pass unseen).
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

FENCE = re.compile(r'^(\s*)(`{3,}|~{3,})\s*(.*)$')


def runnable_blocks(text):
    """Yields (first line number, body) of every `sh runnable` block of a Markdown text."""
    lines = text.splitlines()
    i = 0
    while i < len(lines):
        opened = FENCE.match(lines[i])
        if not opened:
            i += 1
            continue
        indent, fence, info = opened.groups()
        start = i + 1
        i += 1
        body = []
        while i < len(lines):
            closing = FENCE.match(lines[i])
            if closing and closing.group(2).startswith(fence[0]) and len(closing.group(2)) >= len(fence) \
                    and not closing.group(3).strip():
                break
            line = lines[i]
            body.append(line[len(indent):] if line.startswith(indent) else line.lstrip())
            i += 1
        i += 1
        if info.split() == ['sh', 'runnable']:
            yield start + 1, '\n'.join(body) + '\n'


def documents(repo):
    paths = [os.path.join(repo, 'README.md')]
    docs = os.path.join(repo, 'docs')
    if os.path.isdir(docs):
        paths += sorted(os.path.join(docs, n) for n in os.listdir(docs) if n.endswith('.md'))
    return [p for p in paths if os.path.isfile(p)]


def run_block(repo, bin_dir, body, timeout):
    """Runs one block; returns (exit status or None on a timeout, what it printed)."""
    with tempfile.TemporaryDirectory(prefix='doc-block-') as home:
        env = {k: v for k, v in os.environ.items() if not k.startswith('XDG_')}
        env.update(HOME=home, XDG_DATA_HOME=os.path.join(home, '.local', 'share'),
                   XDG_STATE_HOME=os.path.join(home, '.local', 'state'),
                   XDG_CACHE_HOME=os.path.join(home, '.cache'),
                   XDG_CONFIG_HOME=os.path.join(home, '.config'),
                   PATH=bin_dir + os.pathsep + os.environ.get('PATH', ''))
        try:
            done = subprocess.run(['bash', '-euo', 'pipefail', '-c', body], cwd=repo, env=env,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                  timeout=timeout, stdin=subprocess.DEVNULL)
            return done.returncode, done.stdout
        except subprocess.TimeoutExpired as expired:
            output = expired.stdout or ''
            return None, output if isinstance(output, str) else output.decode(errors='replace')


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument('repo')
    parser.add_argument('bin_dir')
    parser.add_argument('--timeout', type=float, default=300)
    args = parser.parse_args(argv)
    repo = os.path.abspath(args.repo)
    bin_dir = os.path.abspath(args.bin_dir)
    failed = ran = 0
    for path in documents(repo):
        with open(path, encoding='utf-8') as f:
            text = f.read()
        for line, body in runnable_blocks(text):
            ran += 1
            where = f'{os.path.relpath(path, repo)}:{line}'
            status, output = run_block(repo, bin_dir, body, args.timeout)
            if status == 0:
                print(f'ok   {where}')
                continue
            failed += 1
            reason = f'timed out after {args.timeout:g} s' if status is None else f'exit status {status}'
            print(f'FAIL {where}: {reason}\n--- block ---\n{body}--- output ---\n{output}')
    if ran == 0:
        print('no block is marked `sh runnable` in the README or docs/')
        return 1
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
