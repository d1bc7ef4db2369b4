#!/usr/bin/env bash
# Installs what building and running the client needs (only what is
# missing), builds it and starts it. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
install_missing "${CLIENT_PACKAGES[@]}"
# A folder the tests configured already holds the client: build only that.
[ -f "$BUILD_DIR/CMakeCache.txt" ] || configure -DZR_BUILD_TESTS=OFF
# A core is left to the desktop the client starts on.
cmake --build "$BUILD_DIR" --parallel "$(build_jobs 1)" --target ZRPrintClient
exec "./$BUILD_DIR/client_ui/ZRPrintClient" "$@"
