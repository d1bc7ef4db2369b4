#!/usr/bin/env bash
# Builds the fuzz targets with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz and runs one of them (not part of
# CI) on its grown corpus, its seeds and its dictionary, in a program folder
# of its own. Usage: fuzz/run-fuzz.sh [target] [libFuzzer options...]
# ZR_FUZZ_NO_BUILD=1 skips the build (several targets running at once).
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:-fuzz_vpml_elements}
shift || true
if [ -z "${ZR_FUZZ_NO_BUILD:-}" ]; then
  source scripts/setup.sh
  install_missing "${CLIENT_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZR_SANITIZE=ON -DZR_BUILD_FUZZ=ON -DZR_BUILD_TESTS=OFF
  cmake --build build-fuzz --parallel "$(build_jobs)" --target "$target"
fi
name=${target#fuzz_}
corpus=fuzz/corpus/$name
dict=()
[ -f "fuzz/$name.dict" ] && dict=(-dict="fuzz/$name.dict")
mkdir -p "build-fuzz/corpus/$target" build-fuzz/artifacts
home=$PWD/build-fuzz/home/$target
mkdir -p "$home/runtime" "$home/config" "$home/data"
chmod 700 "$home/runtime"
export ZRPRINT_HOME=$home XDG_RUNTIME_DIR=$home/runtime XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data
export ZRPRINT_ROOT_STORE=$home/root-store ZRPRINT_NSS_DB=$home/nssdb
# Qt and the font libraries keep process-wide caches until exit.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
export QT_QPA_PLATFORM=offscreen
exec "build-fuzz/fuzz/$target" -timeout=20 -detect_leaks=0 -artifact_prefix="build-fuzz/artifacts/$target-" "${dict[@]}" "$@" \
  "build-fuzz/corpus/$target" "$corpus"
