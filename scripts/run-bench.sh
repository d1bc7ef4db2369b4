#!/usr/bin/env bash
# Sets up, builds and runs the benchmarks (not part of CI).
set -euo pipefail
cd "$(dirname "$0")/.."
# The memory benchmark answers the client's failure box on a private X display.
BENCH_PACKAGES=(libbenchmark-dev xdotool)
missing=()
for p in "${BENCH_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
BUILD_DIR=build-bench BUILD_TYPE=${BUILD_TYPE:-Release} bash scripts/setup.sh -DZR_BUILD_BENCH=ON -DZR_BUILD_TESTS=OFF
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
for b in build-bench/bench/bench_*; do
  [ -f "$b" ] && [ -x "$b" ] || continue  # the *_autogen folders are executable too
  echo "== $(basename "$b")"
  "$b" "$@"
done
