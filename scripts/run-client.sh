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

# The settings file the client reads (its folders as README.md describes).
settings_file() {
  if [ -n "${ALLUSERSPROFILE:-}" ]; then
    echo "$ALLUSERSPROFILE/Orvanta/ZRPrint/zr_print.ini"
  elif [ -n "${ZRPRINT_HOME:-}" ]; then
    echo "$ZRPRINT_HOME/resources/zr_print.ini"
  elif [ -w "$BUILD_DIR/client_ui" ]; then
    echo "$BUILD_DIR/client_ui/resources/zr_print.ini"
  else
    echo "$HOME/.local/share/ZRPrint/resources/zr_print.ini"
  fi
}

# ini_value FILE GROUP KEY: the value, empty when the file or key is missing.
ini_value() {
  [ -r "$1" ] || return 0
  awk -v group="[$2]" -v key="$3" '
    { sub(/\r$/, "") }
    /^\[/ { inGroup = ($0 == group); next }
    inGroup && index($0, "=") {
      name = substr($0, 1, index($0, "=") - 1); gsub(/[ \t]/, "", name)
      if (name == key) { value = substr($0, index($0, "=") + 1); gsub(/^[ \t"]+|[ \t"]+$/, "", value); print value; exit }
    }' "$1"
}

# Where pages reach the client: its plain and secure WebSocket addresses.
page_addresses() {
  local file host plain secure
  file=$(settings_file)
  host=$(ini_value "$file" SocketInfo listenAddress)
  case "$host" in "" | 0.0.0.0 | :: | "::0") host=127.0.0.1 ;; *:*) host="[$host]" ;; esac
  # The legacy key wins while it exists; a port is its low 16 bits.
  plain=$(ini_value "$file" SocketInfo webPort)
  [ -n "$plain" ] || plain=$(ini_value "$file" SocketInfo nonSecurePort)
  [[ "$plain" =~ ^-?[0-9]+$ ]] || plain=13528
  plain=$(( plain & 0xFFFF ))
  secure=$(ini_value "$file" SocketInfo securePort)
  [[ "$secure" =~ ^-?[0-9]+$ ]] || secure=$(( plain + 1 ))
  secure=$(( secure & 0xFFFF ))
  echo "ws://$host:$plain and wss://$host:$secure"
}

# Without X or Wayland there is nothing to show windows on: the client runs
# without them, and pages use it as usual.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
  echo "No display: the client runs without windows (QT_QPA_PLATFORM=offscreen); pages reach it at $(page_addresses)"
fi
exec "./$BUILD_DIR/client_ui/ZRPrintClient" "$@"
