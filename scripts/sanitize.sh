#!/usr/bin/env bash
# Builds and runs the test suite under AddressSanitizer + UndefinedBehaviorSanitizer
# (leaks checked), then the threaded tests under ThreadSanitizer. Any report fails.
# Arguments are passed on to CMake for both builds.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
CC=clang CXX=clang++ bash scripts/setup.sh build-asan -DLUMOXA_SANITIZE=address -DLUMOXA_BUILD_BENCH=OFF "$@"
# The X display checks turn the strict string check off for themselves (tests/app,
# tests/dialogs).
ctest --test-dir build-asan --output-on-failure -j "$jobs"

export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
CC=clang CXX=clang++ bash scripts/setup.sh build-tsan -DLUMOXA_SANITIZE=thread -DLUMOXA_BUILD_BENCH=OFF "$@" \
  -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON
# The threaded tests, by their CTest label (cmake/LumoxaLibrary.cmake): every test
# program but the image code's. The viewer is left out of this build (Qt itself is
# not built for TSan); its tests run under ASan.
ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L threaded
