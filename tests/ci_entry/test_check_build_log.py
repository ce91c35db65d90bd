"""scripts/check-build-log on small logs: which lines are warnings, and the run's end."""

import importlib.machinery
import importlib.util
import os
import subprocess
import tempfile
import unittest

SOURCE = os.environ.get('QUORVEL_SOURCE_DIR', os.path.join(os.path.dirname(__file__), '..', '..'))
SCRIPT = os.path.join(SOURCE, 'scripts', 'check-build-log')


def load_checker():
    loader = importlib.machinery.SourceFileLoader('check_build_log', SCRIPT)
    spec = importlib.util.spec_from_loader('check_build_log', loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


class CheckBuildLog(unittest.TestCase):
    def test_which_lines_are_warnings(self):
        checker = load_checker()
        cases = [
            ('app/a.cpp:12:3: warning: unused variable ‘x’ [-Wunused-variable]', True),
            ('\x1b[01m\x1b[Kapp/a.cpp:12:3:\x1b[m\x1b[K \x1b[01;35m\x1b[Kwarning: \x1b[m\x1b[Kunused', True),
            ('In file included from /usr/include/boost/asio.hpp:1: warning: mismatched', True),
            ('cc1plus: warning: command-line option ‘-Wno-x’ is valid for C', True),
            ('ld.lld: warning: undefined symbol in a shared library', True),
            ('/usr/bin/ld: warning: libfoo.so.1, needed by libbar.so, not found', True),
            ('1 warning generated.', True),
            ('3 warnings generated.', True),
            ('CMake Warning at app/CMakeLists.txt:4 (message):', True),
            ('CMake Deprecation Warning at CMakeLists.txt:1 (cmake_minimum_required):', True),
            ('ninja: warning: multiple rules generate bin/x', True),
            ('[12/400] Building CXX object app/warnings/warning_banner.cpp.o', False),
            ('g++ -Wall -Wextra -Wno-error=mismatched-new-delete -c app/a.cpp', False),
            ('app/a.cpp:12:3: note: in expansion of macro', False),
            ('app/a.cpp:12:3: error: ‘LogCapture’ has not been declared', False),
            ('FAILED: app/CMakeFiles/x.dir/a.cpp.o', False),
        ]
        for line, is_warning in cases:
            with self.subTest(line=line):
                self.assertEqual(bool(checker.warnings([line + '\n'])), is_warning)

    def test_a_warning_fails_the_run_and_is_printed_once(self):
        warning = 'app/a.cpp:1:1: warning: planted [-Wunused]'
        for lines, code in ([['[1/2] Building', '[2/2] Linking'], 0],
                            [['[1/2] Building', warning, warning, '[2/2] Linking'], 1]):
            with self.subTest(lines=lines), tempfile.TemporaryDirectory() as folder:
                log = os.path.join(folder, 'build.log')
                with open(log, 'w', encoding='utf-8') as f:
                    f.write('\n'.join(lines) + '\n')
                done = subprocess.run([SCRIPT, log], capture_output=True, text=True)
                self.assertEqual(done.returncode, code, done.stdout + done.stderr)
                self.assertEqual(done.stdout.count('planted'), 1 if code else 0)


if __name__ == '__main__':
    unittest.main()
