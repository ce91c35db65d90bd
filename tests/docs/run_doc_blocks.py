#!/usr/bin/env python3
"""Runs the shell blocks of the README and docs/ that are marked as runnable.

A block is runnable when its fence's info string is `sh runnable`; the block that follows it, after
blank lines only, with the info string `output`, is what it must print on its standard output,
line by line, where an ellipsis (…) stands for any text:

    ```sh runnable
    echo "took $SECONDS s"
    ```
    ```output
    took … s
    ```

Each block runs in bash with `set -euo pipefail`, from the repository's root, with a fresh home
folder (HOME and the XDG folders point into a new temporary folder) and BIN_DIR first on PATH, so
that `quorvel` is the build's executable. With --run-set-up LIST (scripts/debian-packages.txt)
the block has only what a machine set up from that list has (tests/support/run_set_up.py): on PATH only the
programs of those packages, what they depend on and the base system, no Python module of another
package, and a program of another package named by its full path fails the block before it runs.
A block that exits non-zero, runs past its time or prints other than its output block fails the
check, which prints the block's file and line and what it printed.

Usage: run_doc_blocks.py REPO BIN_DIR [--timeout SECONDS] [--run-set-up LIST [--with PACKAGE]...
[--dpkg-admindir DIR]]. Exits 1 on a failed block, and also when no block is marked at all (a
marker lost in an edit would otherwise pass unseen).
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
from typing import NamedTuple, Optional

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from run_set_up import RunSetUp  # noqa: E402

FENCE = re.compile(r'^(\s*)(`{3,}|~{3,})\s*(.*)$')


class Block(NamedTuple):
    line: int  # of the block's first line
    body: str
    output: Optional[str] = None  # what it must print, when an output block follows


def fenced_blocks(text):
    """Yields (first line number, info string words, body, the line after) of every fenced block."""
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
        next_line = i
        while next_line < len(lines) and not lines[next_line].strip():
            next_line += 1
        yield start + 1, info.split(), '\n'.join(body) + '\n', next_line + 1


def runnable_blocks(text):
    """Yields a Block for every `sh runnable` block of a Markdown text."""
    blocks = list(fenced_blocks(text))
    for k, (line, info, body, after) in enumerate(blocks):
        if info != ['sh', 'runnable']:
            continue
        output = None
        if k + 1 < len(blocks) and blocks[k + 1][1] == ['output'] and blocks[k + 1][0] == after + 1:
            output = blocks[k + 1][2]
        yield Block(line, body, output)


def documents(repo):
    paths = [os.path.join(repo, 'README.md')]
    docs = os.path.join(repo, 'docs')
    if os.path.isdir(docs):
        paths += sorted(os.path.join(docs, n) for n in os.listdir(docs) if n.endswith('.md'))
    return [p for p in paths if os.path.isfile(p)]


def text_of(output):
    if output is None:
        return ''
    return output if isinstance(output, str) else output.decode(errors='replace')


def run_block(repo, bin_dir, body, timeout, path=None, python_path=None):
    """Runs one block; returns (exit status or None on a timeout, standard output, standard error).
    `path` replaces the caller's PATH after BIN_DIR, and `python_path` goes first on PYTHONPATH."""
    with tempfile.TemporaryDirectory(prefix='doc-block-') as home:
        env = {k: v for k, v in os.environ.items() if not k.startswith('XDG_')}
        env.update(HOME=home, XDG_DATA_HOME=os.path.join(home, '.local', 'share'),
                   XDG_STATE_HOME=os.path.join(home, '.local', 'state'),
                   XDG_CACHE_HOME=os.path.join(home, '.cache'),
                   XDG_CONFIG_HOME=os.path.join(home, '.config'),
                   PATH=bin_dir + os.pathsep + (os.environ.get('PATH', '') if path is None else path))
        if python_path:
            env['PYTHONPATH'] = os.pathsep.join(p for p in (python_path, os.environ.get('PYTHONPATH')) if p)
        try:
            done = subprocess.run(['/bin/bash', '-euo', 'pipefail', '-c', body], cwd=repo, env=env,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                  timeout=timeout, stdin=subprocess.DEVNULL)
            return done.returncode, done.stdout, done.stderr
        except subprocess.TimeoutExpired as expired:
            return None, text_of(expired.stdout), text_of(expired.stderr)


def same_output(printed, shown):
    """Whether `printed` is the output block `shown`, line by line, where an ellipsis (…) in a
    shown line stands for any text (a time, say)."""
    def lines(text):
        return [line.rstrip() for line in text.rstrip().splitlines()]
    printed_lines, shown_lines = lines(printed), lines(shown)
    return len(printed_lines) == len(shown_lines) and all(
        re.fullmatch('.*'.join(map(re.escape, want.split('\u2026'))), got)
        for got, want in zip(printed_lines, shown_lines))


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument('repo')
    parser.add_argument('bin_dir')
    parser.add_argument('--timeout', type=float, default=300)
    parser.add_argument('--run-set-up', action='append', default=[], metavar='LIST',
                        help='hold every block to a machine set up from this package list')
    parser.add_argument('--with', dest='extra', action='append', default=[], metavar='PACKAGE',
                        help='a package the set-up installs beside its list')
    parser.add_argument('--dpkg-admindir', default='/var/lib/dpkg')
    args = parser.parse_args(argv)
    repo = os.path.abspath(args.repo)
    bin_dir = os.path.abspath(args.bin_dir)
    with tempfile.TemporaryDirectory(prefix='doc-set-up-') as scratch:
        set_up = path = python_path = None
        if args.run_set_up:
            set_up = RunSetUp(args.run_set_up, args.extra, args.dpkg_admindir)
            path = set_up.program_dir(os.path.join(scratch, 'bin'), os.environ.get('PATH', '').split(os.pathsep))
            python_path = set_up.python_guard_dir(os.path.join(scratch, 'python'))
        failed = ran = 0
        for document in documents(repo):
            with open(document, encoding='utf-8') as f:
                text = f.read()
            for block in runnable_blocks(text):
                ran += 1
                where = f'{os.path.relpath(document, repo)}:{block.line}'
                foreign = set_up.programs_called_by_path(block.body) if set_up else []
                if foreign:
                    status = stdout = stderr = ''
                    reason = 'calls ' + ', '.join(foreign) + ', which the run set-up does not install'
                else:
                    status, stdout, stderr = run_block(repo, bin_dir, block.body, args.timeout, path, python_path)
                    if status is None:
                        reason = f'timed out after {args.timeout:g} s'
                    elif status != 0:
                        reason = f'exit status {status}'
                    elif block.output is not None and not same_output(stdout, block.output):
                        reason = 'printed other than its output block'
                    else:
                        print(f'ok   {where}')
                        continue
                failed += 1
                shown = '' if block.output is None else f'--- output block ---\n{block.output}'
                print(f'FAIL {where}: {reason}\n--- block ---\n{block.body}{shown}'
                      f'--- standard output ---\n{stdout}--- standard error ---\n{stderr}')
    if ran == 0:
        print('no block is marked `sh runnable` in the README or docs/')
        return 1
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
