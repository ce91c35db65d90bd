"""Runs .ci/run in a copy of the tree's entry with scripts/test replaced by a probe."""

import os
import shutil
import subprocess
import tempfile
import unittest

SOURCE = os.environ.get('QUORVEL_SOURCE_DIR', os.path.join(os.path.dirname(__file__), '..', '..'))
# The probe prints its arguments, then its environment, one NAME=value a line.
PROBE = '#!/usr/bin/env bash\nprintf "args=%s\\n" "$*"\nenv\n'


class CiEntry(unittest.TestCase):
    def run_entry(self, environment):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, '.ci'))
            os.makedirs(os.path.join(root, 'scripts'))
            shutil.copy2(os.path.join(SOURCE, '.ci', 'run'), os.path.join(root, '.ci', 'run'))
            probe = os.path.join(root, 'scripts', 'test')
            with open(probe, 'w', encoding='utf-8') as f:
                f.write(PROBE)
            os.chmod(probe, 0o755)
            done = subprocess.run([os.path.join(root, '.ci', 'run')], env=environment, capture_output=True,
                                  text=True, check=True)
            lines = done.stdout.splitlines()
            self.assertEqual(lines[0], 'args=')
            return dict(line.split('=', 1) for line in lines[1:] if '=' in line)

    def test_a_run_without_ci_in_its_environment_still_runs_under_ci(self):
        environment = {k: v for k, v in os.environ.items() if k != 'CI'}
        self.assertEqual(self.run_entry(environment).get('CI'), 'true')

    def test_ci_false_from_outside_does_not_turn_the_checks_off(self):
        self.assertEqual(self.run_entry(dict(os.environ, CI='false')).get('CI'), 'true')

    def test_switches_from_outside_do_not_reach_the_run(self):
        switches = {
            'QUORVEL_TEST_PRESET': 'release',
            'ASAN_OPTIONS': 'detect_leaks=0',
            'LSAN_OPTIONS': 'suppressions=/dev/null:detect_leaks=0',
            'UBSAN_OPTIONS': 'halt_on_error=0',
            'QUORVEL_FUZZ_SECONDS': '0',
            'GTEST_FILTER': '-*',
            'GTEST_ALSO_RUN_DISABLED_TESTS': '1',
            'CTEST_PARALLEL_LEVEL': '1',
            'CMAKE_BUILD_TYPE': 'Debug',
            'CXXFLAGS': '-w',
            'CCACHE_DISABLE': '1',
            'LD_PRELOAD': '/nonexistent.so',
            'ZELCOR_BENCH_AVX2_ONLY': '0',
            'DISPLAY': ':99',
            'LC_ALL': 'C',
            'LANG': 'POSIX',
        }
        seen = self.run_entry(dict(os.environ, QUORVEL_DEPS_DIR='/cache/quorvel-deps', **switches))
        for name in switches:
            if name == 'LANG':
                continue
            self.assertNotIn(name, seen)
        self.assertEqual(seen.get('LANG'), 'C.UTF-8')
        # Where the dependency cache is changes no check.
        self.assertEqual(seen.get('QUORVEL_DEPS_DIR'), '/cache/quorvel-deps')
        self.assertEqual(seen.get('HOME'), os.environ.get('HOME'))


if __name__ == '__main__':
    unittest.main()
