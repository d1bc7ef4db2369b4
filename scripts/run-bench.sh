#!/usr/bin/env bash
# Installs what the benchmarks need (only what is missing), builds them into
# build-bench and runs them (not part of CI). ZR_BENCHMARKS names the ones to
# build and run (bench_program_soak ...), all of them when unset; the
# arguments go to each.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
install_missing "${CLIENT_PACKAGES[@]}" "${BENCH_PACKAGES[@]}"
BUILD_DIR=build-bench
BUILD_TYPE=${BUILD_TYPE:-Release}
configure -DZR_BUILD_BENCH=ON -DZR_BUILD_TESTS=OFF
read -ra chosen <<<"${ZR_BENCHMARKS:-}"
if ((${#chosen[@]})); then
  cmake --build "$BUILD_DIR" --parallel "$(build_jobs)" --target "${chosen[@]}"
else
  cmake --build "$BUILD_DIR" --parallel "$(build_jobs)"
fi
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
for b in build-bench/bench/bench_*; do
  [ -f "$b" ] && [ -x "$b" ] || continue  # the *_autogen folders are executable too
  if ((${#chosen[@]})) && [[ " ${chosen[*]} " != *" $(basename "$b") "* ]]; then
    continue
  fi
  echo "== $(basename "$b")"
  "$b" "$@"
done
