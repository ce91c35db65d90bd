"""The doc-block runner on small documents: which blocks it takes, and how it reports them."""

import io
import os
import shlex
import stat
import sys
import tempfile
import unittest
from contextlib import redirect_stdout

import run_doc_blocks
from run_doc_blocks import Block


def repo_with(readme, docs=None):
    root = tempfile.mkdtemp()
    with open(os.path.join(root, 'README.md'), 'w', encoding='utf-8') as f:
        f.write(readme)
    for name, text in (docs or {}).items():
        os.makedirs(os.path.join(root, 'docs'), exist_ok=True)
        with open(os.path.join(root, 'docs', name), 'w', encoding='utf-8') as f:
            f.write(text)
    return root


def run(root, *extra):
    out = io.StringIO()
    with redirect_stdout(out):
        status = run_doc_blocks.main([root, root, *extra])
    return status, out.getvalue()


class RunnableBlocks(unittest.TestCase):
    def test_only_blocks_marked_runnable_are_taken(self):
        text = ('```sh\nnot me\n```\n'
                '```sh runnable\necho one\n```\n'
                '```python runnable\nnot me either\n```\n'
                '   ```sh runnable\n   echo indented\n   ```\n'
                '````sh runnable\n```\nstill inside\n````\n')
        self.assertEqual(list(run_doc_blocks.runnable_blocks(text)),
                         [Block(5, 'echo one\n'), Block(11, 'echo indented\n'), Block(14, '```\nstill inside\n')])

    def test_an_output_block_right_after_a_runnable_block_is_what_it_must_print(self):
        text = ('```sh runnable\necho one\n```\n\n```output\none\n```\n'
                '```sh runnable\necho two\n```\nsome words\n```output\nnot its output\n```\n'
                '```sh runnable\necho three\n```\n```text\nnot an output block\n```\n')
        self.assertEqual(list(run_doc_blocks.runnable_blocks(text)),
                         [Block(2, 'echo one\n', 'one\n'), Block(9, 'echo two\n'), Block(16, 'echo three\n')])

    def test_a_block_must_print_its_output_block(self):
        shown = '```output\nthe call one\n```\n'
        for body, expected in (('echo the call one', 0), ('echo "the call one  "; echo log >&2', 0),
                               ('echo the call', 1), ('echo the call one; echo more', 1), ('true', 1)):
            with self.subTest(body=body):
                status, out = run(repo_with(f'```sh runnable\n{body}\n```\n{shown}'))
                self.assertEqual(status, expected, out)
                if expected:
                    self.assertIn('printed other than its output block', out)

    def test_an_ellipsis_in_the_output_block_stands_for_any_text_of_its_line(self):
        shown = '```output\nload=\u2026ms (x)\ntext: hello\n```\n'
        for printed, expected in (('load=12ms (x)\ntext: hello\n', 0), ('load=ms (x)\ntext: hello\n', 0),
                                  ('load=12ms (y)\ntext: hello\n', 1), ('load=12ms (x)\ntext: hello world\n', 1),
                                  ('load=1\nms (x)\ntext: hello\n', 1)):
            with self.subTest(printed=printed):
                status, out = run(repo_with(f'```sh runnable\nprintf %s {shlex.quote(printed)}\n```\n{shown}'))
                self.assertEqual(status, expected, out)

    def test_a_failing_block_is_reported_with_its_file_and_line(self):
        root = repo_with('intro\n\n```sh runnable\ntrue\n```\n',
                         {'guide.md': 'x\n```sh runnable\necho said-this\nfalse\necho not-reached\n```\n'})
        status, out = run(root)
        self.assertEqual(status, 1)
        self.assertIn('ok   README.md:4', out)
        self.assertIn('FAIL docs/guide.md:3: exit status 1', out)
        self.assertIn('said-this', out)
        self.assertNotIn('not-reached', out.split('--- standard output ---')[1])

    def test_a_failure_inside_a_pipe_or_an_unset_variable_fails_the_block(self):
        for body in ('false | cat', 'echo "$NOT_SET_ANYWHERE"'):
            with self.subTest(body=body):
                status, _ = run(repo_with(f'```sh runnable\n{body}\n```\n'))
                self.assertEqual(status, 1)

    def test_blocks_run_in_the_repository_with_a_fresh_home(self):
        body = ('test "$PWD" = "$(cd "$(dirname README.md)" && pwd)"\n'
                'test "$HOME" != "' + os.path.expanduser('~') + '"\n'
                'test -z "$(ls -A "$HOME")"\n'
                'case "$XDG_DATA_HOME" in "$HOME"/*) ;; *) exit 1;; esac\n')
        status, out = run(repo_with(f'```sh runnable\n{body}```\n'))
        self.assertEqual(status, 0, out)

    def test_a_block_that_hangs_fails_after_its_time(self):
        status, out = run(repo_with('```sh runnable\nsleep 30\n```\n'), '--timeout', '0.5')
        self.assertEqual(status, 1)
        self.assertIn('timed out after 0.5 s', out)

    def test_documents_without_a_runnable_block_fail(self):
        status, out = run(repo_with('```sh\necho hi\n```\n'))
        self.assertEqual(status, 1)
        self.assertIn('no block is marked', out)


def executable(path, text='#!/bin/sh\necho "$0"\n'):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


class PlantedMachine:
    """A dpkg database of a machine with a base package (the Python that runs the tests and
    /usr/bin/env), a package `runtool` that the run list names and whose `helper` it depends on,
    and `testtool`, installed but not listed: each owns a program on a folder of PATH, and
    `testtool` also a Python module."""

    def __init__(self):
        self.root = tempfile.mkdtemp()
        self.bin = os.path.join(self.root, 'bin')
        self.site = os.path.join(self.root, 'lib', 'dist-packages')
        for name in ('run-tool', 'helper-tool', 'test-tool'):
            executable(os.path.join(self.bin, name))
        os.makedirs(self.site)
        with open(os.path.join(self.site, 'plantedmodule.py'), 'w', encoding='utf-8') as f:
            f.write('VALUE = 1\n')
        self.admin = os.path.join(self.root, 'dpkg')
        os.makedirs(os.path.join(self.admin, 'info'))
        python = os.path.realpath(sys.executable)
        owned = {'base': [python, os.path.realpath('/usr/bin/env')],
                 'runtool': [os.path.join(self.bin, 'run-tool')],
                 'helper': [os.path.join(self.bin, 'helper-tool')],
                 'testtool': [os.path.join(self.bin, 'test-tool'), os.path.join(self.site, 'plantedmodule.py')]}
        fields = {'base': 'Essential: yes\n', 'runtool': 'Depends: missing-one | helper (>= 1.0)\n',
                  'helper': '', 'testtool': ''}
        with open(os.path.join(self.admin, 'status'), 'w', encoding='utf-8') as f:
            for name, extra in fields.items():
                f.write(f'Package: {name}\nStatus: install ok installed\nArchitecture: amd64\n{extra}\n')
        for name, files in owned.items():
            with open(os.path.join(self.admin, 'info', name + '.list'), 'w', encoding='utf-8') as f:
                f.write(''.join(p + '\n' for p in files))
        self.run_list = os.path.join(self.root, 'run-packages.txt')
        with open(self.run_list, 'w', encoding='utf-8') as f:
            f.write('# the run set-up\nruntool\n')


class RunSetUpOnly(unittest.TestCase):
    def setUp(self):
        self.machine = PlantedMachine()
        self.old_path = os.environ['PATH']
        self.old_python_path = os.environ.get('PYTHONPATH')
        os.environ['PATH'] = self.machine.bin + os.pathsep + os.path.dirname(sys.executable) + os.pathsep + self.old_path
        os.environ['PYTHONPATH'] = self.machine.site

    def tearDown(self):
        os.environ['PATH'] = self.old_path
        if self.old_python_path is None:
            os.environ.pop('PYTHONPATH', None)
        else:
            os.environ['PYTHONPATH'] = self.old_python_path

    def run_held(self, body, *extra):
        return run(repo_with(f'```sh runnable\n{body}\n```\n'), '--run-set-up', self.machine.run_list,
                   '--dpkg-admindir', self.machine.admin, *extra)

    def test_a_block_finds_the_listed_programs_and_what_they_depend_on(self):
        status, out = self.run_held('run-tool\nhelper-tool')
        self.assertEqual(status, 0, out)

    def test_a_program_of_another_package_is_not_found(self):
        status, out = self.run_held('test-tool')
        self.assertEqual(status, 1)
        self.assertIn('exit status 127', out)
        self.assertIn('test-tool: command not found', out)
        status, out = self.run_held('test-tool', '--with', 'testtool')
        self.assertEqual(status, 0, out)

    def test_a_module_of_another_package_cannot_be_imported(self):
        python = os.path.basename(sys.executable)
        status, out = self.run_held(f'{python} -c "import json"\n{python} -c "import plantedmodule"')
        self.assertEqual(status, 1)
        self.assertIn("No module named 'plantedmodule'", out)
        status, out = self.run_held(f'{python} -c "import plantedmodule"', '--with', 'testtool')
        self.assertEqual(status, 0, out)

    def test_a_program_of_another_package_named_by_its_path_fails_before_the_block_runs(self):
        status, out = self.run_held('echo ran\n/usr/bin/env >/dev/null\n/usr/bin/quorvel-not-installed')
        self.assertEqual(status, 1)
        self.assertIn('calls /usr/bin/quorvel-not-installed, which the run set-up does not install', out)
        self.assertNotIn('/usr/bin/env', out.split('--- block ---')[0])
        self.assertNotIn('ran', out.split('--- standard output ---')[1])
        status, out = self.run_held('/usr/bin/env >/dev/null')
        self.assertEqual(status, 0, out)


if __name__ == '__main__':
    unittest.main()
