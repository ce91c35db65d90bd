"""scripts/check-sources-alone on a two-source build: a source that lacks an include fails, unless
the built targets compile it already."""

import json
import os
import subprocess
import tempfile
import unittest

SOURCE = os.environ.get('QUORVEL_SOURCE_DIR', os.path.join(os.path.dirname(__file__), '..', '..'))
SOURCES = {
    'whole.cpp': '#include <string>\nstd::string whole() { return "x"; }\n',
    # Builds in a unity batch after whole.cpp, which brings <string>.
    'lacking.cpp': 'std::string lacking() { return "y"; }\n',
}
NINJA = 'rule cc\n  command = c++ -c $in -o $out\nbuild lacking.o: cc lacking.cpp\nbuild lacking: phony lacking.o\n'


class CheckSourcesAlone(unittest.TestCase):
    def run_check(self, targets):
        # The sources live inside the clone, as the check only looks at the clone's own files.
        with tempfile.TemporaryDirectory(prefix='.check-', dir=os.path.join(SOURCE, 'tests', 'ci_entry')) as root:
            build = os.path.join(root, 'build')
            os.makedirs(build)
            entries = []
            for name, text in SOURCES.items():
                path = os.path.join(root, name)
                with open(path, 'w', encoding='utf-8') as f:
                    f.write(text)
                output = name.replace('.cpp', '.o')
                entries.append({'directory': build, 'file': path,
                                'command': f'ccache c++ -Wall -c {path} -o {output}'})
            with open(os.path.join(build, 'compile_commands.json'), 'w', encoding='utf-8') as f:
                json.dump(entries, f)
            with open(os.path.join(build, 'build.ninja'), 'w', encoding='utf-8') as f:
                f.write(NINJA.replace('lacking.cpp', os.path.join(root, 'lacking.cpp')))
            done = subprocess.run([os.path.join(SOURCE, 'scripts', 'check-sources-alone'), build, *targets],
                                  capture_output=True, text=True, env=dict(os.environ, QUORVEL_CHECK_JOBS='2'))
            self.assertFalse([n for n in os.listdir(build) if n.endswith('.o')], 'a syntax check wrote an object')
            return done

    def test_a_source_lacking_an_include_fails_alone(self):
        done = self.run_check([])
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertIn('lacking.cpp does not compile alone', done.stderr)
        self.assertNotIn('whole.cpp does not compile', done.stderr)
        self.assertIn('2 of 2 sources', done.stdout)

    def test_a_source_the_targets_compile_is_left_to_them(self):
        done = self.run_check(['lacking'])
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn('1 of 2 sources', done.stdout)


if __name__ == '__main__':
    unittest.main()
