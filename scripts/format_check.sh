#!/usr/bin/env bash
# Fails when a C++ source is not laid out as .clang-format says. Checks the
# files given, or else the files changed since the merge base with the branch
# named by $LUMOXA_FORMAT_BASE (default origin/main); where there is no such
# branch (a fresh clone's main is its own base), every tracked source, which
# takes a few seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
base=${LUMOXA_FORMAT_BASE:-origin/main}
if [ $# -gt 0 ]; then
  files=("$@")
elif git rev-parse -q --verify "$base" >/dev/null &&
     [ "$(git merge-base HEAD "$base")" != "$(git rev-parse HEAD)" ]; then
  mapfile -t files < <(git diff --name-only --diff-filter=d "$(git merge-base HEAD "$base")" -- '*.cpp' '*.h')
else
  mapfile -t files < <(git ls-files '*.cpp' '*.h')
fi
[ ${#files[@]} -gt 0 ] || { echo "clang-format: no sources to check"; exit 0; }
bad=$(printf '%s\n' "${files[@]}" | xargs -P "$(nproc)" -n 16 clang-format --dry-run 2>&1 |
      sed -nE 's/^([^:]+):[0-9]+:[0-9]+: (warning|error):.*/\1/p' | sort -u)
if [ -n "$bad" ]; then
  echo "clang-format: these files are not formatted (clang-format -i FILE):"
  echo "$bad"
  exit 1
fi
echo "clang-format: ${#files[@]} files formatted"
