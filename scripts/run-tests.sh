#!/usr/bin/env bash
# Installs what building the client and its tests needs (only what is
# missing), builds them and runs every test. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
install_missing "${CLIENT_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
configure -DZR_BUILD_TESTS=ON
cmake --build "$BUILD_DIR" --parallel "$(build_jobs)"
cd "$BUILD_DIR"
export QT_QPA_PLATFORM=offscreen
# Spooler tests skip without a cupsd of their own; a full run must not.
export ZR_REQUIRE_CUPSD=1
# Every test carries its own time limit (cmake/ZrTargets.cmake).
ctest --output-on-failure --parallel "$(nproc)"
