#!/usr/bin/env bash
# Installs, builds and runs every test (headless), then the package layer and the Word
# engine again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/build.sh"
export QT_QPA_PLATFORM=offscreen
cd "$root/build"
ctest --output-on-failure -j "$(nproc)" --timeout 600

# A build of its own with only those sources and their tests (no llama.cpp): about a minute,
# and a minute of the Word engine fuzzer beside the tests.
cd "$root"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTQ_WORD_ENGINE_ONLY=ON \
      -DTQ_SANITIZE=address,undefined -DTQ_FUZZ_SECONDS=60
cmake --build build-asan -j "$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-asan --output-on-failure -j "$(nproc)" --timeout 600
