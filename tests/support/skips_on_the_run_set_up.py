#!/usr/bin/env python3
"""Runs test binaries as on a machine set up by `scripts/run` alone, without the test tools, and
checks that each ends as the skip policy says: a pass or a skip (exit 77) outside CI, a pass or
the failure the policy makes of a skip under CI=true, and never a crash (a signal, or a
sanitizer's report, with which an instrumented binary exits 1).

Usage: skips_on_the_run_set_up.py --run-set-up LIST [--with PACKAGE]... BINARY [ARGS...]. PATH
holds only the programs that set-up installs (run_set_up.py); the binary runs with it twice, with
CI unset and with CI=true.
"""

import argparse
import os
import re
import signal
import subprocess
import sys
import tempfile

from run_set_up import RunSetUp

ENDINGS = {'unset': (0, 77), 'true': (0, 1)}
# What the skip policy writes for a missing prerequisite under CI, and for a plain skip there.
REFUSED_SKIPS = ('missing prerequisite under CI: ', 'skipped under CI, a failure')
CRASH = re.compile(r'(?:Address|Leak|UndefinedBehavior|Thread|Memory)Sanitizer|runtime error:')


def ending(code):
    return f'killed by {signal.Signals(-code).name}' if code < 0 else f'exit {code}'


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument('--run-set-up', action='append', required=True, metavar='LIST')
    parser.add_argument('--with', dest='extra', action='append', default=[], metavar='PACKAGE')
    parser.add_argument('command', nargs=argparse.REMAINDER)
    args = parser.parse_args(argv)
    if not args.command:
        parser.error('no binary to run')
    set_up = RunSetUp(args.run_set_up, args.extra)
    name = os.path.basename(args.command[0])
    failed = 0
    with tempfile.TemporaryDirectory(prefix='run-set-up-') as scratch:
        path = set_up.program_dir(os.path.join(scratch, 'bin'), os.environ.get('PATH', '').split(os.pathsep))
        for ci, accepted in ENDINGS.items():
            env = dict(os.environ, PATH=path)
            env.pop('CI', None)
            if ci != 'unset':
                env['CI'] = ci
            done = subprocess.run(args.command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  text=True, errors='replace', stdin=subprocess.DEVNULL)
            if CRASH.search(done.stdout):
                reason = 'a sanitizer reported a fault'
            elif done.returncode not in accepted:
                reason = f'expected exit {" or ".join(map(str, accepted))}'
            elif done.returncode == 1 and not any(marker in done.stdout for marker in REFUSED_SKIPS):
                reason = 'a failure that is no refused skip'
            else:
                print(f'ok   {name} with CI {ci}: {ending(done.returncode)}')
                continue
            failed += 1
            print(f'FAIL {name} with CI {ci}: {ending(done.returncode)}, {reason}\n{done.stdout[-6000:]}')
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
