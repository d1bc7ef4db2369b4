#!/usr/bin/env bash
# Sets up, builds and starts the client.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh -DZR_BUILD_TESTS=OFF
exec ./build/client_ui/ZRPrintClient "$@"
