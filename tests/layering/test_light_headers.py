"""Headers that most of the application includes stay free of nlohmann/json and Boost.Asio's
coroutine headers, which take most of a source's compile time: they name those types through
core/json_fwd.h and core/task_fwd.h, and a source that uses the types includes them itself."""

import functools
import json
import os
import shlex
import subprocess
import tempfile
import unittest
from concurrent.futures import ThreadPoolExecutor

SOURCE = os.path.realpath(os.environ.get('QUORVEL_SOURCE_DIR', os.path.join(os.path.dirname(__file__), '..', '..')))
BUILD = os.environ.get('QUORVEL_BUILD_DIR', '')
HEAVY = ('nlohmann/json.hpp', 'boost/asio/awaitable.hpp', 'boost/asio/any_io_executor.hpp')
LIGHT = ['core/app_handle.h', 'core/clock.h', 'core/notifier.h', 'core/channel.h', 'core/cancellation.h',
         'core/async_mutex.h', 'core/json_write.h', 'settings/enums.h', 'settings/settings_store.h',
         'catalog/model_info.h', 'events/event_payloads.h', 'engine_supervisor/protocol/response.h',
         'net/http_client.h']


@functools.cache
def sources_compiled_alone(build):
    """The build's compile commands outside unity batches, each with its source's real path."""
    with open(os.path.join(build, 'compile_commands.json'), encoding='utf-8') as f:
        entries = [e for e in json.load(f) if '/Unity/' not in e['file']]
    return [(e, os.path.realpath(os.path.join(e['directory'], e['file']))) for e in entries]


def compiler_arguments(build, header):
    """The flags of the header's own source, else of a source in its folder, without its output."""
    own = os.path.join(SOURCE, 'app', os.path.splitext(header)[0] + '.cpp')
    folder = os.path.dirname(own) + os.sep
    compiled = sources_compiled_alone(build)
    chosen = ([e for e, p in compiled if p == own]
              or [e for e, p in compiled if p.startswith(folder) and '/tests/' not in p])
    if not chosen:
        raise AssertionError(f'no source of the folder of {header} is in the build\'s compile commands')
    arguments = chosen[0]['arguments'] if 'arguments' in chosen[0] else shlex.split(chosen[0]['command'])
    kept, skip = [], False
    for argument in arguments[:-1]:  # the last is the source
        if skip:
            skip = False
        elif argument in ('-o', '-MF', '-MT', '-MQ'):
            skip = True
        elif argument not in ('-c', '-MD', '-MMD'):
            kept.append(argument)
    return kept, chosen[0]['directory']


def heavy_headers(header):
    """The heavy headers that including `header` alone brings, or the compiler's error."""
    arguments, directory = compiler_arguments(BUILD, header)
    with tempfile.NamedTemporaryFile('w', suffix='.cpp', delete=False) as f:
        f.write(f'#include "{header}"\n')
    try:
        done = subprocess.run(arguments + ['-fsyntax-only', '-H', f.name], cwd=directory, capture_output=True,
                              text=True)
    finally:
        os.unlink(f.name)
    if done.returncode != 0:
        return [done.stderr.strip()]
    included = [line.lstrip('.').strip() for line in done.stderr.splitlines() if line.startswith('.')]
    return sorted({name for path in included for name in HEAVY if path.endswith('/' + name)})


class LightHeaders(unittest.TestCase):
    def test_the_widely_included_headers_bring_no_json_or_coroutine_definitions(self):
        self.assertTrue(BUILD, 'QUORVEL_BUILD_DIR names no build')
        with ThreadPoolExecutor(max_workers=4) as pool:
            found = dict(zip(LIGHT, pool.map(heavy_headers, LIGHT)))
        self.assertEqual({header: heavy for header, heavy in found.items() if heavy}, {})

    def test_a_header_that_brings_them_is_named(self):
        self.assertEqual(heavy_headers('core/json_value.h'), ['nlohmann/json.hpp'])
        self.assertEqual(heavy_headers('core/task.h'),
                         ['boost/asio/any_io_executor.hpp', 'boost/asio/awaitable.hpp'])


if __name__ == '__main__':
    unittest.main()
