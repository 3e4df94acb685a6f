#!/bin/sh
# Installs what is missing, builds and runs every test.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh "$@"
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j"$(nproc)"
# Every fuzz target for a fixed time, two minutes in all (fuzz/README.md: longer runs).
./scripts/fuzz.sh
# The Windows tree under Wine (HARBRIN_WINDOWS=0 leaves it out).
if [ "${HARBRIN_WINDOWS:-1}" != 0 ]; then
  ./scripts/test-windows.sh "$@"
fi
