#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs each for a
# bounded time: scripts/fuzz.sh [seconds per target, default 60] [build dir].
# Corpora are kept in <build dir>/corpus/<target>; a finding stops its target
# and is left as <build dir>/findings/<target>/crash-* (the script then fails).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${2:-build-fuzz}
targets=(fuzz_config_rom fuzz_stream_start fuzz_frame_ring fuzz_linux_input)

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DLUMOXA_BUILD_FUZZ=ON -DLUMOXA_BUILD_BENCH=OFF \
  -DLUMOXA_SANITIZE=address -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
ninja -C "$build" "${targets[@]}"

export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
failed=0
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  findings="$build/findings/$target"
  mkdir -p "$corpus" "$findings"
  echo "== $target: $seconds s"
  if ! "$build/fuzz/$target" -max_total_time="$seconds" -rss_limit_mb=4096 -timeout=10 \
       -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" 2>"$build/$target.log"; then
    failed=1
    echo "$target: finding, see $build/$target.log and $findings/"
  fi
  grep -E '^(Done|stat::number_of_executed_units|stat::new_units_added)' "$build/$target.log" || true
done
exit $failed
