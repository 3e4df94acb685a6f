#!/bin/sh
# Builds the Windows tree (scripts/build-windows.sh) and runs its tests under Wine: the unit
# tests that build for Windows and the Windows outputs end to end. Extra arguments go to the
# Windows tree's configure step.
set -eu
cd "$(dirname "$0")/.."
WIN_BUILD_DIR="${WIN_BUILD_DIR:-build-win32}"
# One Wine prefix of the build tree for the whole run (the tests' own fixture makes it anew),
# and quiet logs.
mkdir -p "$WIN_BUILD_DIR"
export WINEPREFIX="${WINEPREFIX:-$(cd "$WIN_BUILD_DIR" && pwd)/wine-prefix}" WINEDEBUG=-all
./scripts/build-windows.sh "$@"
ctest --test-dir "$WIN_BUILD_DIR" --output-on-failure -j"$(nproc)"
