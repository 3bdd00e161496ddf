#!/usr/bin/env bash
# Installs what is missing, builds what it runs (the console, the installer, the server tool
# and the shipped backups; ./test.sh builds the rest), makes sure the instance
# (local)\Lumeda exists and runs, then starts the console. Without a display the console runs
# under Xvfb and a screenshot of what came up is saved.
set -euo pipefail
cd "$(dirname "$0")"
tools/deps.sh
tools/build.sh Zaverud Brindal dbinstance shipped_backups

bin="$PWD/build/bin"
if ! "$bin/dbinstance" status Lumeda >/dev/null 2>&1; then
    echo "Creating the instance (local)\\Lumeda (login sa, mixed mode)"
    "$bin/dbinstance" create Lumeda --sa-password pelmarind --mode mixed
fi
echo "Starting the instance (local)\\Lumeda"
"$bin/dbinstance" start Lumeda

if [ ! -x "$bin/Zaverud" ]; then
    echo "The instance (local)\\Lumeda is running; the console is not built yet."
    exit 0
fi

if [ -n "${DISPLAY:-}" ]; then
    echo "Starting the console"
    exec "$bin/Zaverud"
fi

shot="$PWD/build/zaverud-screenshot.png"
display=:97
Xvfb "$display" -screen 0 1280x1024x24 >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$console" 2>/dev/null || true; kill "$xvfb" 2>/dev/null || true' EXIT
sleep 1
DISPLAY="$display" "$bin/Zaverud" &
console=$!
sleep "${ZAVERUD_SCREENSHOT_DELAY:-6}"
DISPLAY="$display" import -window root "$shot"
echo "No display: the console ran under Xvfb; screenshot of what came up: $shot"
