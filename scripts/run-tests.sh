#!/usr/bin/env bash
# Installs what building the client and its tests needs (only what is
# missing), builds them with g++ and with clang and runs every test of the
# g++ build. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
install_missing "${CLIENT_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
configure -DZR_BUILD_TESTS=ON
cmake --build "$BUILD_DIR" --parallel "$(build_jobs)"
# The same sources again with clang, in a folder of their own, built and not
# run: what only clang rejects fails here. Without optimisation or debug
# information (its warnings do not depend on them) it costs less than the
# first build.
(
  BUILD_DIR=$CLANG_BUILD_DIR BUILD_TYPE=None
  export CC=clang CXX=clang++
  configure -DZR_BUILD_TESTS=ON
  cmake --build "$BUILD_DIR" --parallel "$(build_jobs)"
)
cd "$BUILD_DIR"
export QT_QPA_PLATFORM=offscreen
# Spooler tests skip without a cupsd of their own; a full run must not.
export ZR_REQUIRE_CUPSD=1
# Every test carries its own time limit (cmake/ZrTargets.cmake).
ctest --output-on-failure --parallel "$(nproc)"
