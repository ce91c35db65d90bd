#!/usr/bin/env bash
# check_bindings_module.sh BINDGEN MODULE TYPESCRIPT_DIR NODE FIXTURES WORK
# The committed bindings module is the generated one, type-checks with its usage fixture,
# refuses the misuse fixture, and behaves as the pages expect once compiled.
set -uo pipefail
bindgen=$1 module=$2 typescript=$3 node=$4 fixtures=$5 work=$6

missing() {
  if [ "${CI:-}" = "true" ]; then echo "FAIL: $1" >&2; exit 1; fi
  echo "SKIP: $1" >&2; exit 77
}
[ -n "$node" ] && [ -x "$node" ] || missing "node is not installed (scripts/setup installs it)"
[ -f "$typescript/.complete" ] || missing "the TypeScript compiler is not in $typescript (run scripts/setup)"
tsc=("$node" "$typescript/lib/tsc.js")

"$bindgen" --check "$module" || exit 1

rm -rf "$work" && mkdir -p "$work/out"
cp "$module" "$work/bindings.ts"
# A module that drifted from the description is caught.
sed 's/"change_binding"/"change_bindings"/' "$module" >"$work/drifted.ts"
if "$bindgen" --check "$work/drifted.ts" 2>/dev/null; then echo "FAIL: --check accepted a drifted module" >&2; exit 1; fi
rm "$work/drifted.ts"
cp "$fixtures"/*.ts "$fixtures"/*.mjs "$work/"
options=(--strict --noEmit --target es2020 --module es2020 --moduleResolution node --lib es2020,dom --skipLibCheck)

"${tsc[@]}" "${options[@]}" "$work/bindings.ts" "$work/usage.ts" || { echo "FAIL: the module or its usage does not type-check" >&2; exit 1; }

if misuse=$("${tsc[@]}" "${options[@]}" "$work/misuse.ts" 2>&1); then
  echo "FAIL: the misuse fixture type-checked" >&2; exit 1
fi
grep -q "misuse.ts(.*error TS2345" <<<"$misuse" || { echo "FAIL: unexpected type errors: $misuse" >&2; exit 1; }

"${tsc[@]}" --strict --target es2020 --module es2020 --lib es2020,dom --outDir "$work/out" "$work/bindings.ts" \
  || { echo "FAIL: the module does not compile" >&2; exit 1; }
mv "$work/out/bindings.js" "$work/out/bindings.mjs"
BINDINGS_MODULE="$work/out/bindings.mjs" "$node" --test "$work/bindings_behaviour.test.mjs"
