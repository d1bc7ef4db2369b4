#!/usr/bin/env bash
# Builds the fuzz targets with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz and runs one of them (not part of
# CI). Usage: fuzz/run-fuzz.sh [target] [libFuzzer options...]
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:-fuzz_vpml_elements}
shift || true
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZR_SANITIZE=ON -DZR_BUILD_FUZZ=ON -DZR_BUILD_TESTS=OFF
cmake --build build-fuzz -j4 --target "$target"
corpus=fuzz/corpus/${target#fuzz_}
mkdir -p "build-fuzz/corpus/$target" build-fuzz/artifacts
# Qt and the font libraries keep process-wide caches until exit.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export QT_QPA_PLATFORM=offscreen
exec "build-fuzz/fuzz/$target" -timeout=20 -artifact_prefix=build-fuzz/artifacts/ "$@" \
  "build-fuzz/corpus/$target" "$corpus"
