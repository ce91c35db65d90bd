"""Runs scripts/select-debian-packages against fake dpkg databases and the real package lists."""

import os
import subprocess
import tempfile
import unittest

SOURCE = os.environ.get('QUORVEL_SOURCE_DIR', os.path.join(os.path.dirname(__file__), '..', '..'))
SCRIPTS = os.path.join(SOURCE, 'scripts')
RUN_LIST = os.path.join(SCRIPTS, 'debian-packages.txt')
TEST_LIST = os.path.join(SCRIPTS, 'debian-test-packages.txt')


def status_entry(package, status='install ok installed'):
    return (f'Package: {package}\nStatus: {status}\nPriority: optional\nSection: misc\nMaintainer: nobody\n'
            f'Architecture: amd64\nVersion: 1.0\nDescription: {package}\n\n')


class PackageSelection(unittest.TestCase):
    def select(self, installed, *lists, removed=()):
        """The packages picked for a machine with `installed` (and `removed`, configured files only)."""
        with tempfile.TemporaryDirectory() as admin:
            with open(os.path.join(admin, 'status'), 'w', encoding='utf-8') as f:
                f.writelines(status_entry(p) for p in installed)
                f.writelines(status_entry(p, 'deinstall ok config-files') for p in removed)
            done = subprocess.run([os.path.join(SCRIPTS, 'select-debian-packages'), *lists],
                                  env=dict(os.environ, QUORVEL_DPKG_ADMINDIR=admin), capture_output=True, text=True)
            return done.returncode, done.stdout.split(), done.stderr

    def write_list(self, directory, text):
        path = os.path.join(directory, 'packages.txt')
        with open(path, 'w', encoding='utf-8') as f:
            f.write(text)
        return path

    def test_a_pipewire_desktop_keeps_its_sound_server(self):
        cases = [  # (installed, whether pulseaudio is picked)
            ([], True),
            (['pipewire-pulse'], False),
            (['pipewire', 'pipewire-audio'], False),
            (['pipewire'], True),
        ]
        for installed, picked in cases:
            with self.subTest(installed=installed):
                code, packages, notes = self.select(installed, RUN_LIST, TEST_LIST)
                self.assertEqual(code, 0, notes)
                self.assertEqual('pulseaudio' in packages, picked)
                self.assertIn('pulseaudio-utils', packages)  # the client tools live beside PipeWire
                if not picked:
                    self.assertIn('leaving out pulseaudio', notes)

    def test_running_installs_no_test_tool_and_no_server(self):
        code, packages, notes = self.select([], RUN_LIST)
        self.assertEqual(code, 0, notes)
        for tool in ['xvfb', 'openbox', 'sway', 'xterm', 'xfce4-terminal', 'chromium', 'python3-torch', 'pulseaudio',
                     'gnome-keyring', 'dbus', 'clang']:
            self.assertNotIn(tool, packages)
        for needed in ['cmake', 'libgtk-3-dev', 'libwebkit2gtk-4.1-dev', 'libpulse-dev', 'xdg-utils']:
            self.assertIn(needed, packages)
        code, with_tests, notes = self.select([], RUN_LIST, TEST_LIST)
        self.assertEqual(code, 0, notes)
        self.assertEqual(with_tests[:len(packages)], packages)
        self.assertTrue({'xvfb', 'openbox', 'chromium', 'pulseaudio'} <= set(with_tests))

    def test_installed_and_repeated_packages_are_picked_once_or_not_at_all(self):
        with tempfile.TemporaryDirectory() as d:
            path = self.write_list(d, '# comment\n\ncmake\nsox   # trailing note\ncmake\nninja-build\ngit unless x y\n')
            cases = [  # (installed, removed with its configuration left, picked)
                ([], [], ['cmake', 'sox', 'ninja-build', 'git']),
                (['cmake', 'ninja-build'], [], ['sox', 'git']),
                ([], ['sox'], ['cmake', 'sox', 'ninja-build', 'git']),
                (['y'], [], ['cmake', 'sox', 'ninja-build']),
            ]
            for installed, removed, picked in cases:
                with self.subTest(installed=installed, removed=removed):
                    code, packages, notes = self.select(installed, path, removed=removed)
                    self.assertEqual((code, packages), (0, picked), notes)

    def test_a_line_it_cannot_read_stops_the_set_up(self):
        with tempfile.TemporaryDirectory() as d:
            for text in ['pulseaudio if pipewire\n', 'pulseaudio unless\n']:
                with self.subTest(text=text):
                    code, _, notes = self.select([], self.write_list(d, text))
                    self.assertEqual(code, 2)
                    self.assertIn('cannot read the line', notes)
            code, _, notes = self.select([], os.path.join(d, 'missing.txt'))
            self.assertEqual(code, 2)


if __name__ == '__main__':
    unittest.main()
