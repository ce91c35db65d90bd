"""The layer check on small trees: what it accepts and each breach it reports."""

import os
import tempfile
import unittest

import check_app_layers


def tree(files):
    root = tempfile.mkdtemp()
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, 'w', encoding='utf-8') as f:
            f.write(text)
    return root


BASE = {
    'core/CMakeLists.txt': '',
    'core/log.h': '#pragma once\n',
    'ui/CMakeLists.txt': '',
    'ui/tray/CMakeLists.txt': '',
    'ui/tray/tray.h': '#include "core/log.h"\n',
    'ui/overlay/CMakeLists.txt': '',
    'ui/overlay/overlay.h': '#include "ui/tray/tray.h"\n',
    'shell/CMakeLists.txt': '',
    'shell/cli.h': '#include "ui/overlay/overlay.h"\n',
    'shell/main.cpp': '#include "shell/cli.h"\n',
}


class CheckAppLayersTest(unittest.TestCase):
    def breaches(self, extra):
        return check_app_layers.breaches(tree({**BASE, **extra}))

    def test_a_tree_whose_includes_run_down_passes(self):
        self.assertEqual(self.breaches({}), [])

    def test_each_breach_is_reported_with_the_including_line(self):
        cases = [
            ('a lower folder includes the shell', {'core/log.cpp': '// log\n#include "shell/cli.h"\n'},
             ['core/log.cpp:2: includes "shell/cli.h": only the shell includes the shell',
              'folders in a circle: core, shell, ui', 'modules in a circle: core, shell, ui/overlay, ui/tray']),
            ('two modules of one folder in a circle', {'ui/tray/tray.cpp': '#include "ui/overlay/overlay.h"\n'},
             ['modules in a circle: ui/overlay, ui/tray']),
        ]
        for name, extra, expected_starts in cases:
            with self.subTest(name):
                found = self.breaches(extra)
                self.assertEqual(len(found), len(expected_starts), found)
                for breach, start in zip(found, expected_starts):
                    self.assertTrue(breach.startswith(start), breach)

    def test_a_circle_names_an_include_of_each_step(self):
        found = self.breaches({'core/log.cpp': '#include "ui/tray/tray.h"\n'})
        folder_circle = next(b for b in found if b.startswith('folders in a circle'))
        self.assertIn('core/log.cpp:1: includes "ui/tray/tray.h"', folder_circle)
        self.assertIn('ui/tray/tray.h:1: includes "core/log.h"', folder_circle)

    def test_tests_the_entry_point_and_missing_headers_are_left_out(self):
        self.assertEqual(self.breaches({
            'core/tests/log_test.cpp': '#include "shell/cli.h"\n',
            'core/testing/fake.h': '#include "shell/cli.h"\n',
            'core/log.cpp': '#include "shell/absent.h"\n#include <vector>\n',
            'shell/main.cpp': '#include "shell/cli.h"\n#include "core/log.h"\n',
        }), [])


if __name__ == '__main__':
    unittest.main()
