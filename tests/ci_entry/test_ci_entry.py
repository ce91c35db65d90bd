"""Runs .ci/run in a copy of the tree's entry with scripts/test replaced by a probe."""

import os
import shutil
import subprocess
import tempfile
import unittest

SOURCE = os.environ.get('QUORVEL_SOURCE_DIR', os.path.join(os.path.dirname(__file__), '..', '..'))
PROBE = '#!/usr/bin/env bash\nprintf "CI=%s args=%s" "${CI-unset}" "$*"\n'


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
            return done.stdout

    def test_a_run_without_ci_in_its_environment_still_runs_under_ci(self):
        environment = {k: v for k, v in os.environ.items() if k != 'CI'}
        self.assertEqual(self.run_entry(environment), 'CI=true args=')

    def test_ci_false_from_outside_does_not_turn_the_checks_off(self):
        self.assertEqual(self.run_entry(dict(os.environ, CI='false')), 'CI=true args=')


if __name__ == '__main__':
    unittest.main()
