"""Runs scripts/select-debian-packages against fake dpkg databases and the real package lists, and
scripts/install-debian-packages against those and a fake apt-get."""

import os
import stat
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


# apt-get as the install script calls it: a dry run prints "Remv" for what installing the named
# packages would remove (FAKE_APT_REMOVES: "package:removed ..."), and fails for a package not in
# the archive (FAKE_APT_UNKNOWN); each real install and update is written to FAKE_APT_LOG.
FAKE_APT_GET = r"""#!/bin/bash
if [ "$1" = -s ]; then
  shift 4
  for p in "$@"; do
    for u in $FAKE_APT_UNKNOWN; do [ "$p" = "$u" ] && { echo "E: Unable to locate package $p" >&2; exit 100; }; done
    echo "Inst $p (1.0 Debian:12/stable [amd64])"
    for r in $FAKE_APT_REMOVES; do [ "${r%%:*}" = "$p" ] && echo "Remv ${r#*:} [1.0]"; done
  done
  exit 0
fi
echo "$*" >>"$FAKE_APT_LOG"
for u in $FAKE_APT_UNKNOWN; do [ "${!#}" = "$u" ] && exit 100; done
exit 0
"""


class DebianInstall(unittest.TestCase):
    def install(self, installed, listed, removes=(), unknown=()):
        """What the install script asks of apt-get and says, for a machine with `installed` and a list
        of `listed` packages; `removes` pairs a package with one that installing it would remove."""
        with tempfile.TemporaryDirectory() as d:
            tools = os.path.join(d, 'bin')
            os.mkdir(tools)
            for name, text in [('apt-get', FAKE_APT_GET), ('sudo', '#!/bin/sh\nexec "$@"\n'), ('npm', '#!/bin/sh\n')]:
                path = os.path.join(tools, name)
                with open(path, 'w', encoding='utf-8') as f:
                    f.write(text)
                os.chmod(path, stat.S_IRWXU)
            with open(os.path.join(d, 'status'), 'w', encoding='utf-8') as f:
                f.writelines(status_entry(p) for p in installed)
            packages = os.path.join(d, 'packages.txt')
            with open(packages, 'w', encoding='utf-8') as f:
                f.write('\n'.join(listed) + '\n')
            log = os.path.join(d, 'apt.log')
            env = dict(os.environ, PATH=tools + os.pathsep + os.environ['PATH'], QUORVEL_DPKG_ADMINDIR=d,
                       FAKE_APT_LOG=log, FAKE_APT_REMOVES=' '.join(f'{p}:{r}' for p, r in removes),
                       FAKE_APT_UNKNOWN=' '.join(unknown))
            done = subprocess.run([os.path.join(SCRIPTS, 'install-debian-packages'), packages], env=env,
                                  capture_output=True, text=True)
            asked = open(log, encoding='utf-8').read().splitlines() if os.path.exists(log) else []
            return done.returncode, asked, done.stderr

    def test_a_package_whose_install_would_remove_another_is_left_out(self):
        installed_one = '-y -qq --no-install-recommends'
        cases = [  # (removes, unknown, exit code, packages apt is asked to install, said)
            ([], [], 0, ['cmake', 'pulseaudio', 'sox'], None),
            ([('pulseaudio', 'pipewire-audio')], [], 0, ['cmake', 'sox'],
             "leaving out 'pulseaudio': installing it would remove pipewire-audio"),
            # a dry run that fails hides no removal; the install then says what failed
            ([('pulseaudio', 'pipewire-audio')], ['sox'], 1, ['cmake', 'sox'], "could not install the Debian package 'sox'"),
        ]
        for removes, unknown, code, picked, said in cases:
            with self.subTest(removes=removes, unknown=unknown):
                done, asked, notes = self.install(['pipewire-audio', 'git'], ['cmake', 'git', 'pulseaudio', 'sox'],
                                                  removes, unknown)
                self.assertEqual(done, code, notes)
                self.assertEqual(asked[0], 'update -qq')
                self.assertEqual(asked[1:], [f'install {installed_one} {p}' for p in picked])
                if said:
                    self.assertIn(said, notes)
                else:
                    self.assertNotIn('leaving out', notes)

    def test_nothing_is_asked_of_apt_when_everything_is_installed(self):
        done, asked, notes = self.install(['cmake', 'sox'], ['cmake', 'sox'])
        self.assertEqual((done, asked), (0, []), notes)


if __name__ == '__main__':
    unittest.main()
