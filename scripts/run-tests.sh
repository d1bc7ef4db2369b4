#!/usr/bin/env bash
# Sets up, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh -DZR_BUILD_TESTS=ON
cd build
export QT_QPA_PLATFORM=offscreen
# Spooler tests skip without a cupsd of their own; a full run must not.
export ZR_REQUIRE_CUPSD=1
ctest --output-on-failure --parallel "$(nproc)" --timeout 600
