#!/usr/bin/env bash
# Configures and builds into build/ (the program folder is build/bin).
#   tools/build.sh                  everything: programs, shipped backups, tests, benchmarks
#   tools/build.sh TARGET...        only those targets (and what they need)
# Ninja is used when installed, and ccache as the compiler launcher when present.
set -euo pipefail
cd "$(dirname "$0")/.."

configure=(-S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo)
how="default generator"
if [ ! -f build/CMakeCache.txt ] && command -v ninja >/dev/null 2>&1; then
    configure+=(-G Ninja)
    how="Ninja"
elif [ -f build/CMakeCache.txt ]; then
    how="$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' build/CMakeCache.txt)"
fi
if command -v ccache >/dev/null 2>&1; then
    configure+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    how="$how, ccache"
fi
echo "Configuring build/ ($how)"
cmake "${configure[@]}" >/dev/null

if [ $# -gt 0 ]; then
    echo "Building $* with $(nproc) jobs"
    cmake --build build -j "$(nproc)" --target "$@"
else
    echo "Building everything (programs, shipped backups, tests, benchmarks) with $(nproc) jobs"
    cmake --build build -j "$(nproc)"
fi
