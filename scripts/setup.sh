#!/usr/bin/env bash
# Sourced by the run scripts: the Debian packages each use needs, an
# installer that adds only those missing, and the build folder they share.

# Building and running the client.
CLIENT_PACKAGES=(
  cmake ninja-build g++ pkg-config ccache
  qtbase5-dev libqt5sql5-sqlite libqt5websockets5-dev qtdeclarative5-dev libqt5svg5-dev
  qttools5-dev qttools5-dev-tools qttranslations5-l10n
  libzint-dev libpoppler-qt5-dev libcups2-dev libudev-dev libssl-dev zlib1g-dev libpsl-dev
  cups cups-filters libnss3-tools ca-certificates
  fonts-dejavu-core fonts-wqy-microhei
)
# The tests besides: barcodes read back from labels, private cupsd queues
# (lpadmin), the browser that plays the shop page, network namespaces, the
# header the fuzz targets' replays take their input through, and the second
# compiler everything is built with.
TEST_PACKAGES=(libzxing-dev cups-client chromium iproute2 libclang-rt-14-dev clang)
# The benchmarks: Google Benchmark, and an X display whose failure box the
# memory benchmark answers.
BENCH_PACKAGES=(libbenchmark-dev xvfb xdotool)
# The libFuzzer targets: clang with its fuzzer and sanitizer runtimes.
FUZZ_PACKAGES=(clang libclang-rt-14-dev)

# One configuration serves the client and the tests: the tests' build
# includes the client's, so either command after the other rebuilds nothing.
BUILD_DIR=build
# The test command's build of the same with clang.
CLANG_BUILD_DIR=build-clang

install_missing() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
}

# Parallel compile jobs: ZR_BUILD_JOBS when set, else one a core (less the
# given number of spare cores on a machine of more than two), as many as the
# free memory holds (a Qt translation unit takes up to ~1.5 GiB).
build_jobs() {
  if [ -n "${ZR_BUILD_JOBS:-}" ]; then
    echo "$ZR_BUILD_JOBS"
    return
  fi
  local cores kib by_memory
  cores=$(nproc)
  ((cores <= 2)) || cores=$((cores - ${1:-0}))
  kib=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo)
  by_memory=$((kib / 1572864))
  ((by_memory >= 1)) || by_memory=1
  echo $((cores < by_memory ? cores : by_memory))
}

# Configures the build folder when it is not yet, or not with these options.
configure() {
  local cache=$BUILD_DIR/CMakeCache.txt option
  if [ -f "$cache" ]; then
    local stale=0
    for option in "$@"; do
      grep -qx -- "${option#-D}" <(sed 's/:[A-Z]*=/=/' "$cache") || stale=1
    done
    ((stale)) || return 0
  fi
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" "$@"
}
