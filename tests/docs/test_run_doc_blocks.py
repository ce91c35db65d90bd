"""The doc-block runner on small documents: which blocks it takes, and how it reports them."""

import io
import os
import tempfile
import unittest
from contextlib import redirect_stdout

import run_doc_blocks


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
                         [(5, 'echo one\n'), (11, 'echo indented\n'), (14, '```\nstill inside\n')])

    def test_a_failing_block_is_reported_with_its_file_and_line(self):
        root = repo_with('intro\n\n```sh runnable\ntrue\n```\n',
                         {'guide.md': 'x\n```sh runnable\necho said-this\nfalse\necho not-reached\n```\n'})
        status, out = run(root)
        self.assertEqual(status, 1)
        self.assertIn('ok   README.md:4', out)
        self.assertIn('FAIL docs/guide.md:3: exit status 1', out)
        self.assertIn('said-this', out)
        self.assertNotIn('not-reached\n--- block', out.split('--- output ---')[1])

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


if __name__ == '__main__':
    unittest.main()
