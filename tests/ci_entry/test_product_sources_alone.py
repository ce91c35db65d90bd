"""The build compiles every source of the product alone: a unity batch may hold only test code,
since it hides a missing include that the release build, which scripts/run ships, would meet."""

import json
import os
import re
import tempfile
import unittest

SOURCE = os.path.realpath(os.environ.get('QUORVEL_SOURCE_DIR', os.path.join(os.path.dirname(__file__), '..', '..')))
BUILD = os.environ.get('QUORVEL_BUILD_DIR', '')
INCLUDE = re.compile(r'^#include "([^"]+)"', re.MULTILINE)


def is_test_code(relative):
    """Tests, benchmarks, tools and the test kits; a product source is anything else."""
    parts = relative.split('/')
    return (parts[0] in ('tests', 'bench', 'tools') or relative.startswith('engine/testkit/')
            or any(p == 'tests' or p.endswith('_tests') for p in parts[:-1]) or parts[-1].endswith('_test.cpp'))


def batched_product_sources(build, source):
    """Product sources of the tree that the build compiles only inside a unity batch."""
    with open(os.path.join(build, 'compile_commands.json'), encoding='utf-8') as f:
        entries = json.load(f)
    alone, batches = set(), []
    for entry in entries:
        path = os.path.realpath(os.path.join(entry['directory'], entry['file']))
        if '/Unity/unity_' in path:
            batches.append(path)
        else:
            alone.add(path)
    found = []
    for batch in batches:
        with open(batch, encoding='utf-8') as f:
            for included in INCLUDE.findall(f.read()):
                path = os.path.realpath(included)
                if not path.startswith(source + os.sep) or path in alone:
                    continue
                relative = os.path.relpath(path, source)
                if not is_test_code(relative):
                    found.append(relative)
    return sorted(found)


class ProductSourcesAlone(unittest.TestCase):
    def test_the_build_batches_no_product_source(self):
        self.assertTrue(BUILD, 'QUORVEL_BUILD_DIR names no build')
        self.assertEqual(batched_product_sources(BUILD, SOURCE), [])

    def test_a_batched_product_source_is_found_and_test_code_is_left(self):
        with tempfile.TemporaryDirectory() as root:
            source = os.path.realpath(os.path.join(root, 'src'))
            build = os.path.join(root, 'build')
            batch = os.path.join(build, 'app', 'CMakeFiles', 'lib.dir', 'Unity', 'unity_0_cxx.cxx')
            os.makedirs(os.path.dirname(batch))
            included = ['app/core/log.cpp', 'app/core/tests/log_test.cpp', 'engine/testkit/fixture.cpp',
                        'platform/x11/keys.cpp', 'bench/engine_bench.cpp', 'app/assets/web_build_tests/web_test.cpp',
                        'engine/models/whisper/whisper_load.cpp']
            with open(batch, 'w', encoding='utf-8') as f:
                f.writelines(f'#include "{os.path.join(source, name)}"\n' for name in included)
            # whisper_load.cpp is compiled alone too, as a test executable that batches it would.
            entries = [{'directory': build, 'file': batch},
                       {'directory': build, 'file': os.path.join(source, 'engine/models/whisper/whisper_load.cpp')}]
            with open(os.path.join(build, 'compile_commands.json'), 'w', encoding='utf-8') as f:
                json.dump(entries, f)
            self.assertEqual(batched_product_sources(build, source), ['app/core/log.cpp', 'platform/x11/keys.cpp'])


if __name__ == '__main__':
    unittest.main()
