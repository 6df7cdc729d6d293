#!/usr/bin/env bash
# clang-tidy with the repository's .clang-tidy (bug-prone patterns, braces
# around statements) over every source of the program: the libraries, the
# viewer, the tools and the GStreamer element, with the project's headers they
# include. Tests, benchmarks and fuzzers are not checked. Any finding fails.
# Needs a configured build directory (compile_commands.json).
#
# About 3 s a file on one core: some 4 minutes on 2 cores.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
folders=(protocol platform driver requests stream bus image camera tools gst dialogs app)
mapfile -t files < <(git ls-files "${folders[@]/%//*.cpp}" | grep -v -E '^(tests|bench|fuzz)/')
# Only sources the build compiles (gst/ is skipped where GStreamer is not
# installed, the viewer where Qt is not).
mapfile -t files < <(for f in "${files[@]}"; do
  grep -q "\"file\": \"[^\"]*/$f\"" "$build/compile_commands.json" && echo "$f"
done)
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
