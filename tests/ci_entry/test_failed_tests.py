"""scripts/failed-tests on small CTest logs: what it repeats of a failed run, and silence on a good one."""

import os
import subprocess
import tempfile
import unittest

SOURCE = os.environ.get('QUORVEL_SOURCE_DIR', os.path.join(os.path.dirname(__file__), '..', '..'))
SCRIPT = os.path.join(SOURCE, 'scripts', 'failed-tests')

# As CTest writes it with -j and --output-on-failure: a failed test's output follows its result
# line, among other tests' start lines; a skip is not a failure.
FAILED_RUN = '''\
          Start 1: Good.One
          Start 2: Bad.Assertion
1/4 Test #1: Good.One ......................   Passed    0.10 sec
          Start 3: Slow.Hang
2/4 Test #2: Bad.Assertion .................***Failed    1.00 sec
[ RUN      ] Bad.Assertion
early line
foo.cpp:3: Failure
[  FAILED  ] Bad.Assertion
          Start 4: Good.Two
3/4 Test #4: Good.Two ......................***Skipped   0.20 sec
4/4 Test #3: Slow.Hang .....................***Timeout 900.00 sec
waiting for the window

50% tests passed, 2 tests failed out of 4

Label Time Summary:
e2e    =   1.00 sec*proc (1 test)

Total Test time (real) = 901.00 sec

The following tests FAILED:
\t  2 - Bad.Assertion (Failed)
\t  3 - Slow.Hang (Timeout)
Errors while running CTest
'''

GOOD_RUN = '''\
          Start 1: Good.One
1/1 Test #1: Good.One ......................   Passed    0.10 sec

100% tests passed, 0 tests failed out of 1

Label Time Summary:
e2e    =   0.10 sec*proc (1 test)
'''


def run(log_text, *args):
    with tempfile.TemporaryDirectory() as folder:
        log = os.path.join(folder, 'tests.log')
        with open(log, 'w', encoding='utf-8') as f:
            f.write(log_text)
        return subprocess.run([SCRIPT, log, *args], capture_output=True, text=True)


class FailedTests(unittest.TestCase):
    def test_each_failure_is_repeated_with_its_output_and_no_pass_is(self):
        done = run(FAILED_RUN)
        self.assertEqual(done.returncode, 0, done.stderr)
        out = done.stdout
        for expected in ('2 test(s) did not pass', 'Test #2: Bad.Assertion', 'foo.cpp:3: Failure',
                         'Test #3: Slow.Hang', 'waiting for the window', 'The following tests FAILED:',
                         '3 - Slow.Hang (Timeout)'):
            with self.subTest(expected=expected):
                self.assertIn(expected, out)
        for unexpected in ('Good.One', 'Good.Two', 'Start 4', 'Label Time Summary', 'e2e'):
            with self.subTest(unexpected=unexpected):
                self.assertNotIn(unexpected, out)
        self.assertLess(out.index('foo.cpp:3: Failure'), out.index('Slow.Hang'))

    def test_only_the_last_lines_of_a_long_output_are_kept(self):
        out = run(FAILED_RUN, '2').stdout
        self.assertNotIn('early line', out)
        self.assertIn('[... 2 earlier lines of its output]', out)
        self.assertIn('[  FAILED  ] Bad.Assertion', out)

    def test_a_run_without_a_failure_prints_nothing(self):
        done = run(GOOD_RUN)
        self.assertEqual((done.returncode, done.stdout), (0, ''))


if __name__ == '__main__':
    unittest.main()
