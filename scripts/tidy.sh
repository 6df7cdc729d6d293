#!/usr/bin/env bash
# clang-tidy with the repository's .clang-tidy (bug-prone patterns, braces
# around statements) over the camera object and everything it names from the
# protocol map: camera/, driver/ (the backend choice) and the number parser,
# with the headers of protocol/, camera/ and driver/ they include. Any finding
# fails. Needs a configured build directory (compile_commands.json).
#
# The subset keeps CI fast: clang-tidy takes about 3 s per file here, so the
# whole tree (about 200 sources with the tests) would add 5 minutes on 2
# cores; these files take about 30 s.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
files=(camera/*.cpp driver/*.cpp platform/number_text.cpp)
report=$(mktemp)
trap 'rm -f "$report"' EXIT
printf '%s\n' "${files[@]}" |
  xargs -P "$(nproc)" -n 1 clang-tidy -p "$build" --quiet 2>&1 |
  grep -v -E '^[0-9]+ warnings? generated|^Suppressed [0-9]+ warnings|^Use -header-filter|^Use -system-headers' |
  tee "$report" || true
if grep -q -E 'error:|warning:' "$report"; then
  echo "clang-tidy: findings above"
  exit 1
fi
echo "clang-tidy: ${#files[@]} files clean"
