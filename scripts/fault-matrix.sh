#!/bin/sh
# The whole fault matrix: every fault kind of the simulated bench at 60 positions over a 64 KiB
# program and 40 over a firmware update (CI runs 3 of each), and at every answer of a debugger's
# session through the IDE driver (CI runs 4 per kind). Prints runs, verified successes, false
# "ok" or other values (must be 0), failures, hangs and time for each. Builds the test first.
set -eu
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
cmake --build "$BUILD_DIR" --target test_faults >/dev/null
HARBRIN_FAULT_MATRIX=full "$BUILD_DIR/bin/test_faults" | grep -E "^fault matrix|FAILED|Failure|PASSED"
