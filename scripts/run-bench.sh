#!/usr/bin/env bash
# Sets up, builds and runs the benchmarks (not part of CI).
set -euo pipefail
cd "$(dirname "$0")/.."
if ! dpkg-query -W -f='${Status}' libbenchmark-dev 2>/dev/null | grep -q "install ok installed"; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends libbenchmark-dev
fi
BUILD_DIR=build-bench BUILD_TYPE=${BUILD_TYPE:-Release} bash scripts/setup.sh -DZR_BUILD_BENCH=ON -DZR_BUILD_TESTS=OFF
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
for b in build-bench/bench/bench_*; do
  [ -f "$b" ] && [ -x "$b" ] || continue  # the *_autogen folders are executable too
  echo "== $(basename "$b")"
  "$b" "$@"
done
