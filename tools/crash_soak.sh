#!/usr/bin/env bash
# Kills the server's process at random moments of CREATE / DROP DATABASE, RESTORE and BACKUP WITH
# INIT, 100 times per operation (or $1), and prints per operation the kills, damaged databases,
# registrations without files, leftover files and failed retries found at the next logon.
# Uses the crash test program of the build: tools/build.sh (or the server_tst_crash target) first.
set -euo pipefail
cd "$(dirname "$0")/.."
trials="${1:-100}"
program=build/tests/server_tst_crash
[ -x "$program" ] || { echo "build $program first (cmake --build build --target server_tst_crash)" >&2; exit 2; }
CRASH_TRIALS="$trials" QT_QPA_PLATFORM=offscreen "$program" 2>&1 |
    sed -n 's/^QINFO[^)]*) //p; /^FAIL/p; /^Totals/p'
