"""What a machine set up by `scripts/run` alone has: the programs and Python modules of the Debian
packages it installs, of what they depend on, and of the base system (the essential and required
packages), and nothing of the packages installed since (the test tools, say).

Read from the dpkg database (DIR/status and the file lists DIR/info/*.list), so that a block is
held to the run set-up on a machine that has more installed.
"""

import os
import re

STANDARD_BIN_DIRS = ('/usr/local/sbin', '/usr/local/bin', '/usr/sbin', '/usr/bin', '/sbin', '/bin')
PYTHON_PACKAGE_DIRS = re.compile(r'/(?:dist|site)-packages/([^/]+)$')
MODULE_NAME = re.compile(r'^([A-Za-z_][A-Za-z0-9_]*)(?:\.py|\.pth|(?:\.[A-Za-z0-9_-]+)?\.so)?$')


def read_status(admindir):
    """The installed packages of a dpkg database: {name: fields}."""
    packages = {}
    with open(os.path.join(admindir, 'status'), encoding='utf-8', errors='replace') as f:
        for stanza in f.read().split('\n\n'):
            fields = {}
            key = None
            for line in stanza.splitlines():
                if line[:1] in (' ', '\t') and key:
                    fields[key] += ' ' + line.strip()
                elif ':' in line:
                    key, value = line.split(':', 1)
                    fields[key] = value.strip()
            if fields.get('Status', '').endswith(' installed') and 'Package' in fields:
                packages[fields['Package']] = fields
    return packages


def listed_packages(path, installed):
    """The packages a list file names (scripts/debian-packages.txt's form): "P" or "P unless Q R",
    where an installed Q or R serves instead of P."""
    chosen = []
    with open(path, encoding='utf-8') as f:
        for line in f:
            words = line.split('#', 1)[0].split()
            if not words:
                continue
            standins = [w for w in words[2:] if w in installed] if len(words) > 2 and words[1] == 'unless' else []
            chosen.append(standins[0] if standins else words[0])
    return chosen


def alternatives(relation):
    """The package names of one "a (>= 1) | b:any" relation."""
    return [re.split(r'[\s(:]', a.strip(), maxsplit=1)[0] for a in relation.split('|') if a.strip()]


class RunSetUp:
    """The files of the run set-up's packages, and what of PATH and of Python they allow."""

    def __init__(self, lists, extra=(), admindir='/var/lib/dpkg'):
        self.installed = read_status(admindir)
        providers = {}
        for name, fields in self.installed.items():
            for provided in fields.get('Provides', '').split(','):
                if provided.strip():
                    providers.setdefault(alternatives(provided)[0], []).append(name)
        roots = [n for n, fields in self.installed.items()
                 if fields.get('Essential') == 'yes' or fields.get('Priority') == 'required']
        for path in lists:
            roots += listed_packages(path, self.installed)
        roots += list(extra)
        self.packages = set()
        pending = [m[0] for r in roots if (m := [r] if r in self.installed else providers.get(r))]
        while pending:
            name = pending.pop()
            if name in self.packages:
                continue
            self.packages.add(name)
            fields = self.installed[name]
            for relation in (fields.get('Depends', '') + ',' + fields.get('Pre-Depends', '')).split(','):
                for candidate in alternatives(relation):
                    met = [candidate] if candidate in self.installed else providers.get(candidate, [])
                    if met:
                        pending.append(met[0])
                        break
        self.files = set()
        other_files = set()
        for name, fields in self.installed.items():
            owned = self.files if name in self.packages else other_files
            owned.update(self._file_list(admindir, name, fields.get('Architecture', '')))
        own_modules = {m for f in self.files if (m := _module_of(f))}
        self.foreign_modules = sorted({m for f in other_files if (m := _module_of(f))} - own_modules)

    @staticmethod
    def _file_list(admindir, name, arch):
        for stem in (name, f'{name}:{arch}'):
            path = os.path.join(admindir, 'info', stem + '.list')
            if os.path.isfile(path):
                with open(path, encoding='utf-8', errors='replace') as f:
                    return [line.rstrip('\n') for line in f if line.strip()]
        return []

    def owns(self, path):
        """Whether the run set-up installs the program at `path` (itself, or what its links lead to)."""
        return path in self.files or os.path.realpath(path) in self.files

    def program_dir(self, into, path_dirs):
        """Fills the folder `into` with links to the programs of `path_dirs` that the run set-up
        installs, the first of each name as PATH would find it; returns `into`."""
        os.makedirs(into, exist_ok=True)
        for folder in path_dirs:
            if not os.path.isdir(folder):
                continue
            for name in sorted(os.listdir(folder)):
                path = os.path.join(folder, name)
                link = os.path.join(into, name)
                if os.path.lexists(link) or not os.access(path, os.X_OK) or os.path.isdir(path):
                    continue
                if self.owns(path):
                    os.symlink(path, link)
        return into

    def python_guard_dir(self, into):
        """A folder for PYTHONPATH whose sitecustomize makes importing a module of another package
        (numpy of the test tools, say) fail as it would on the run set-up."""
        os.makedirs(into, exist_ok=True)
        with open(os.path.join(into, 'sitecustomize.py'), 'w', encoding='utf-8') as f:
            f.write(GUARD.format(names=repr(self.foreign_modules)))
        return into

    def programs_called_by_path(self, body):
        """The programs of the standard folders that `body` names by absolute path and the run
        set-up does not install."""
        dirs = '|'.join(re.escape(d) for d in STANDARD_BIN_DIRS)
        named = re.findall(rf'(?<![\w./-])((?:{dirs})/[\w.+-]+)', body)
        return sorted({p for p in named if not self.owns(p)})


def _module_of(path):
    found = PYTHON_PACKAGE_DIRS.search(path)
    if not found:
        return None
    name = MODULE_NAME.match(found.group(1))
    return name.group(1) if name and not found.group(1).endswith(('.dist-info', '.egg-info')) else None


GUARD = '''\
# Written by tests/docs/run_set_up.py: the modules of packages the run set-up does not install.
import importlib.abc
import sys

_FOREIGN = frozenset({names})


class _NotInstalled(importlib.abc.MetaPathFinder):
    def find_spec(self, name, path=None, target=None):
        if name.partition('.')[0] in _FOREIGN:
            raise ModuleNotFoundError(f"No module named '{{name}}' (its package is not part of the run set-up)",
                                      name=name)
        return None


sys.meta_path.insert(0, _NotInstalled())
'''
