#!/usr/bin/env bash
# Runs one of the web project's test commands from web/. Without node or the installed packages
# the test fails under CI and is skipped (77) otherwise.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
missing=
command -v node >/dev/null || missing="node is not installed"
[ -n "$missing" ] || [ -d node_modules/vitest ] || missing="web/node_modules is missing: run scripts/setup"
if [ -n "$missing" ]; then
  echo "$missing" >&2
  [ "${CI:-}" = true ] && exit 1
  exit 77
fi
exec "$@"
